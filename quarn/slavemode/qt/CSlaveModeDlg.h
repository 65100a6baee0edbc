// "M-Bus Slave Mode Properties": what the emulated slave is (addresses, the
// identity of its answer) and the data it answers REQ_UD2 with, one answer
// for C-field 7Bh and, when wanted, another one for 5Bh.
//
// Use: quarn::SlaveModeSettings values;
//      quarn::LoadSlaveModeSettings(path, values);
//      CPelkaSlaveValues dlg(values, this);
//      dlg.SetDataRecordEditor(
//          CPelkaSlaveValues::RecordSetEditor(settings.DataRecords, &dlg));
//      if (dlg.exec() == QDialog::Accepted) quarn::SaveSlaveModeSettings(path, dlg.Values());
#pragma once

#include "config/OptionValues.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace quarn {
class CommitSpinBox;
}

class CPelkaSlaveValues : public QDialog {
    Q_OBJECT
  public:
    explicit CPelkaSlaveValues(const quarn::SlaveModeSettings& values, QWidget* parent = nullptr);
    ~CPelkaSlaveValues() override;
    // After OK: the values to store in the settings.
    const quarn::SlaveModeSettings& Values() const { return values_; }

    // Opens the data record editor on a record set (3: first answer, 4:
    // second) and gives the set's text after OK, nothing after Cancel.
    // Without an editor the two "Datarecord" buttons stay disabled.
    using DataRecordEditor = std::function<std::optional<std::string>(int set)>;
    void SetDataRecordEditor(DataRecordEditor editor);
    // The data record editor on the program's record sets: a set confirmed
    // with OK is stored back into sets at once (whatever becomes of this
    // dialog), and its text is appended here.
    static DataRecordEditor
    RecordSetEditor(quarn::DataRecordSet (&sets)[quarn::kDataRecordSetCount], QWidget* parent);

    static const char* const kSelectionItems[4];

    struct Controls {
        QLineEdit* cField = nullptr;
        QLineEdit* ciField = nullptr;
        QComboBox* selection = nullptr;
        quarn::CommitSpinBox* primaryAddress = nullptr;
        QLineEdit* status = nullptr;
        QLineEdit* signature = nullptr;
        QLineEdit* deviceId = nullptr;
        QLineEdit* manufacturer = nullptr;
        QLineEdit* generation = nullptr;
        QLineEdit* medium = nullptr;
        QLineEdit* fabrication = nullptr;
        QLineEdit* customerA = nullptr;
        QLineEdit* customerN = nullptr;
        QPlainTextEdit* firstData = nullptr;
        QPushButton* firstRecord = nullptr;
        QCheckBox* sameAsFirst = nullptr;
        QPlainTextEdit* secondData = nullptr;
        QPushButton* secondRecord = nullptr;
        QPushButton* help = nullptr;
    };
    const Controls& controls() const { return c_; }

  public slots:
    void accept() override;
    void done(int result) override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildUi();
    void readControls();
    void showTexts();
    void sameAsClicked();
    void leaveField(QWidget* field);
    void appendRecords(int set);
    quarn::SlaveModeSettings values_;
    quarn::SlaveModeTexts texts_;
    Controls c_;
    DataRecordEditor editor_;
    bool closing_ = false;
};
