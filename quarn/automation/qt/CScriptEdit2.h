// "Edit, Activate or Deactivate M-Bus Scripts / Assign Program Functions to
// Buttons": puts scripts of the program's directory and program functions
// into the main window's eighteen slots, with their repetitions, delays and
// export targets, and opens the script editor for a new or existing script.
//
// Use (the main window's "&M-Bus Scripts..."):
//   quarn::ScriptEditorContext context = ...;   // folder, COM set, commands, record sets
//   CScriptEdit2 dlg(settings.Scripts, context, this);
//   if (dlg.exec() == QDialog::Accepted) {
//       std::copy(std::begin(dlg.Slots()), std::end(dlg.Slots()), settings.Scripts);
//   }
//   settings.DataRecords[2] = dlg.Context().DataRecords[2]; // the editor's record set
//   ... then reload the slots (OK or Cancel alike: scripts may have been saved) ...
// The dialog edits a copy; Cancel leaves Slots() as the table came in.
#pragma once

#include "automation/AssignmentEdit.h"
#include "automation/ScriptEditing.h"

#include <QDialog>

#include <memory>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMimeData;
class QPushButton;
class QRadioButton;
class QSlider;

namespace quarn {
class CommitSpinBox;
}

class CScriptEdit2 : public QDialog {
    Q_OBJECT
  public:
    CScriptEdit2(const quarn::ScriptSlot (&table)[quarn::kScriptSlotCount],
                 const quarn::ScriptEditorContext& context, QWidget* parent = nullptr);
    ~CScriptEdit2() override;

    // After OK: the slot table to store (Settings::Scripts).
    const quarn::ScriptSlot (&Slots() const)[quarn::kScriptSlotCount] { return slots_; }
    // The context as the script editors left it (record set 2 of the data
    // record dialog may have changed).
    const quarn::ScriptEditorContext& Context() const { return context_; }

    // One group of the dialog: "Button 1" … "Button 6", the two user groups.
    struct Group {
        QGroupBox* box = nullptr;
        QLineEdit* name = nullptr;
        QLabel* rLabel = nullptr;
        quarn::CommitSpinBox* r = nullptr;
        QLabel* dLabel = nullptr;
        quarn::CommitSpinBox* d = nullptr;
        QRadioButton* exportRadio[3] = {}; // "Clipboard", "Excel …", "File"; none for Buttons 1, 2
        QButtonGroup* exportGroup = nullptr;
    };
    // The controls, for tests and the help.
    struct Controls {
        QListWidget* items = nullptr;
        Group groups[8]; // "Button 1" … "Button 6", "User Button" left, right
        QSlider* slider = nullptr;
        QPushButton* activate = nullptr;
        QPushButton* deactivate = nullptr;
        QPushButton* edit = nullptr;
        QPushButton* newScript = nullptr;
        QPushButton* ok = nullptr;
        QPushButton* cancel = nullptr;
        QPushButton* help = nullptr;
    };
    const Controls& controls() const { return c_; }

    // The slot a group stands for now (the user groups follow the slider).
    int SlotOfGroup(int group) const;
    // The slot that the last focused control made current (-1 none).
    int CurrentSlot() const { return currentSlot_; }
    // What a drop of the list's item on group does (the drop handler's work).
    bool DropItem(int item, int group);
    // The data a drag of list item carries (the caller owns it).
    static QMimeData* ItemMime(int item);

  public slots:
    void accept() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Opens the script editor on name ("" for a new script); the dialog then
    // rebuilds its list. Virtual so that tests can stand in for the user.
    virtual void OpenEditor(const std::string& name);

  private:
    void buildUi();
    void fillItems();
    void showGroup(int group);
    void showAll();
    void updateButtons();
    void forgetCurrent();
    void commitUserPair();
    void sliderMoved(int position);
    int groupOf(QObject* watched) const;
    void rebuildList();

    quarn::ScriptSlot slots_[quarn::kScriptSlotCount];
    quarn::ScriptEditorContext context_;
    std::unique_ptr<quarn::AssignmentEdit> edit_;
    Controls c_;
    int currentSlot_ = -1;
    int pairOnView_ = 0; // slider position whose user pair the groups show
    bool showing_ = false;
};
