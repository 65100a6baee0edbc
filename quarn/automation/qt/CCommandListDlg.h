// "Activate or Deactivate M-Bus Command Lists": which .MBL lists of the
// program's directory the main window loads, and in which order; opens the
// list editor for a new or an existing list.
//
// Use (the main window's "&Command Lists..."):
//   CCommandListDlg dlg(settings.CommandLists, folder, settings.DataRecords, this);
//   if (dlg.exec() == QDialog::Accepted) {
//       settings.CommandLists = dlg.Choice().Active;        // load order
//       commands.LoadAll(folder, settings.CommandLists);    // then refill the combo
//   }
//   settings.DataRecords[1] = dlg.RecordSets()[1];  // as the list editor left it (optional)
#pragma once

#include "config/StoredDataRecord.h"

#include <QDialog>

#include <string>
#include <vector>

class QListWidget;
class QPushButton;

// What OK hands back.
struct CommandListChoice {
    std::vector<std::string> Active;    // the active lists, in load order
    std::vector<std::string> Available; // the other lists of the directory
};

class CCommandListDlg : public QDialog {
    Q_OBJECT
  public:
    CCommandListDlg(const std::vector<std::string>& active, const std::string& folder,
                    const quarn::DataRecordSet (&recordSets)[quarn::kDataRecordSetCount],
                    QWidget* parent = nullptr);
    ~CCommandListDlg() override;

    const CommandListChoice& Choice() const { return choice_; }
    const quarn::DataRecordSet (&RecordSets() const)[quarn::kDataRecordSetCount] {
        return recordSets_;
    }

    struct Controls {
        QListWidget* active = nullptr;   // "Active Command Lists"
        QListWidget* inactive = nullptr; // "Inactive Command Lists"
        QPushButton* activate = nullptr;
        QPushButton* deactivate = nullptr;
        QPushButton* edit = nullptr;
        QPushButton* newList = nullptr;
        QPushButton* ok = nullptr;
        QPushButton* cancel = nullptr;
        QPushButton* help = nullptr;
    };
    const Controls& controls() const { return c_; }

  public slots:
    void accept() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Opens the list editor on name ("" for a new list), then the lists are
    // rebuilt from the directory. Virtual so that tests can stand in for
    // the user.
    virtual void OpenEditor(const std::string& name);

  private:
    void buildUi();
    void rebuild(const std::vector<std::string>& active);
    static std::vector<std::string> Names(const QListWidget* list);
    void move(QListWidget* from, QListWidget* to);

    std::string folder_;
    quarn::DataRecordSet recordSets_[quarn::kDataRecordSetCount];
    CommandListChoice choice_;
    Controls c_;
    QListWidget* lastFocused_ = nullptr;
};
