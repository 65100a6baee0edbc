// "Edit M-Bus Scripts": builds a script step by step from the same fields the
// main window sends with (address, data area with CI, format and predefined
// commands, selection fields, COM parameters, delays) and saves it as an
// .MBS file in the program's directory.
//
// Use (from the assignment dialog, or any caller with a context):
//   CScriptEdit editor(name, context, this);   // "" or "Unnamed": a new script
//   editor.exec();
//   editor.SavedPath();   // the file written, "" when nothing was saved
//   editor.Context();     // record set 2 as the data record dialog left it
// A file that cannot be read, or lines that were skipped, are named with
// their line numbers in the editor; a file that cannot be written is
// reported with its path and reason and the editor stays open.
#pragma once

#include "automation/ScriptEditing.h"

#include <QDialog>

#include <optional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTreeWidget;

namespace quarn {
class CommitSpinBox;
}

class CScriptEdit : public QDialog {
    Q_OBJECT
  public:
    CScriptEdit(const std::string& name, const quarn::ScriptEditorContext& context,
                QWidget* parent = nullptr);
    ~CScriptEdit() override;

    // The script as edited, its name ("Unnamed" for a new one), the report
    // of reading it, and the file it was saved to ("" when it was not).
    const quarn::PelkaScript& Script() const { return script_; }
    const std::string& Name() const { return name_; }
    const quarn::FileReport& LoadReport() const { return loadReport_; }
    const std::string& SavedPath() const { return savedPath_; }
    const quarn::ScriptEditorContext& Context() const { return context_; }

    // Address modes of "C&ustomer".
    enum AddressMode { Primary = 0, Secondary = 1, Custom = 2 };

    // The controls, for tests and the help.
    struct Controls {
        QTreeWidget* steps = nullptr;
        QLabel* report = nullptr; // what reading the file found; hidden when nothing
        quarn::CommitSpinBox* address = nullptr;
        quarn::CommitSpinBox* delay = nullptr;
        // COM parameters
        QComboBox* port = nullptr;
        QComboBox* baud = nullptr;
        QComboBox* dataBits = nullptr;
        QComboBox* stopBits = nullptr;
        QComboBox* parity = nullptr;
        QComboBox* rts = nullptr;
        QComboBox* dtr = nullptr;
        QComboBox* wait = nullptr;
        quarn::CommitSpinBox* ta = nullptr;
        quarn::CommitSpinBox* to = nullptr;
        quarn::CommitSpinBox* tb = nullptr;
        quarn::CommitSpinBox* dt = nullptr;
        quarn::CommitSpinBox* retries = nullptr;
        QCheckBox* highSpeed = nullptr;
        QPushButton* setCom = nullptr; // "Se&t"
        // Recording
        QPushButton* recStart = nullptr; // "Sta&rt"
        QPushButton* recStop = nullptr;  // "Sto&p"
        // Requests
        QPushButton* sndNke = nullptr;
        QPushButton* reqUd1 = nullptr;
        QPushButton* reqUd2 = nullptr;
        QPushButton* listen = nullptr;
        QPushButton* sndUd = nullptr;
        QPushButton* sendHex = nullptr;
        // Data area
        QComboBox* command = nullptr;
        QLineEdit* ci = nullptr;
        QComboBox* format = nullptr;
        QLineEdit* data = nullptr;
        // Slave selection
        QCheckBox* customer = nullptr; // three states: "Primary", "Secondary", "Custom"
        QLineEdit* id = nullptr;
        QLineEdit* manufacturer = nullptr;
        QLineEdit* generation = nullptr;
        QLineEdit* medium = nullptr;
        QLineEdit* customerAddress = nullptr;
        QLineEdit* customerNumber = nullptr;
        QPushButton* slaveSelect = nullptr;
        QPushButton* slaveSearch = nullptr;
        // Delays
        QPushButton* insertDelay = nullptr; // "&Insert"
        QComboBox* waitPeriod = nullptr;
        QPushButton* insertWait = nullptr; // "I&nsert"
        QPushButton* remove = nullptr;
        QPushButton* again = nullptr;
        QPushButton* save = nullptr;
        QPushButton* cancel = nullptr;
        QPushButton* help = nullptr;
    };
    const Controls& controls() const { return c_; }

    // "Assign to 'A&gain'" of the list's popup.
    void AssignToAgain();
    // The list popup (built fresh each time, for tests and the help).
    void FillPopup(QMenu& menu);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildUi();
    void showCom(const quarn::ComParameterSet& com);
    quarn::ComParameterSet comFromControls() const;
    void setAddressMode(int mode);
    void commitEdits();
    void commandChosen(int index);
    void formatChosen(int index);
    quarn::ComposedData composeData();
    void addStep(quarn::StepKind kind, int count, int value, const std::string* text = nullptr,
                 const std::vector<uint8_t>* bytes = nullptr,
                 const quarn::ComParameterSet* com = nullptr);
    void removeSelected();
    void insertAgain();
    std::vector<int> selectedRows() const;
    void showSteps(int select);
    void saveScript();

    std::string name_;
    quarn::ScriptEditorContext context_;
    quarn::PelkaScript script_;
    quarn::FileReport loadReport_;
    std::string savedPath_;
    std::optional<quarn::ScriptStep> againStep_;
    int commandActive_ = 0; // combo item of the active predefined command, 0 none
    QString savedCiText_;   // CI text before a command took the field
    Controls c_;
    QGroupBox* standardFields_ = nullptr;
    QGroupBox* customerFields_ = nullptr;
};
