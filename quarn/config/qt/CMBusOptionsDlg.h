// "M-Bus Options": the protocol options, the language of the decoded texts,
// the height of the data-record list and the decryption keys.
//
// Use: CPelkaOptions dlg(quarn::TakeMBusOptions(answerListSize), this);
//      if (dlg.exec() == QDialog::Accepted) ApplyMBusOptions(dlg.Values(), ...)
// (config/OptionValues.h). The dialog edits its copy only, except that
// leaving the PRIOS key field sets Pelka's PRIOS key length at once.
#pragma once

#include "config/OptionValues.h"

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace quarn {
class CommitSpinBox;
}

class CPelkaOptions : public QDialog {
    Q_OBJECT
  public:
    explicit CPelkaOptions(const quarn::MBusOptionValues& values, QWidget* parent = nullptr);
    ~CPelkaOptions() override;
    // After OK: every field as the controls left it.
    const quarn::MBusOptionValues& Values() const { return values_; }

    static const char* const kSearchByteItems[4];
    static const char* const kFcbItems[5];

    // The controls, for tests and the help.
    struct Controls {
        QCheckBox* valueAfterErrorVife = nullptr;
        QRadioButton* language[2] = {};
        QCheckBox* primarySearch = nullptr;
        QCheckBox* secondarySearch = nullptr;
        QComboBox* searchByte = nullptr;
        QCheckBox* resetSlaveList = nullptr;
        QCheckBox* autoReqUd1 = nullptr;
        QCheckBox* autoReqUd2 = nullptr;
        QCheckBox* unitsWithoutMultiplier = nullptr;
        QCheckBox* vif7c = nullptr;
        QRadioButton* fcbSndUd[5] = {};
        QRadioButton* fcbReqUd[5] = {};
        QCheckBox* fcbOffAt255 = nullptr;
        quarn::CommitSpinBox* listSize = nullptr;
        QPushButton* listSizeReset = nullptr;
        QRadioButton* prios[3] = {}; // "No PRIOS", "PRIOS standard", "PRIOS key:"
        QLineEdit* priosKey = nullptr;
        QLineEdit* desKey = nullptr;
        QCheckBox* aesEnable = nullptr;
        QCheckBox* aesVerify = nullptr;
        QLineEdit* aesKey = nullptr;
        QLineEdit* wrapKey = nullptr;
        QLineEdit* wrapIv = nullptr;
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
    void showValues();
    void leaveField(QLineEdit* edit);
    quarn::MBusOptionValues values_;
    Controls c_;
    bool closing_ = false;
    QButtonGroup* languageGroup_ = nullptr;
    QButtonGroup* sndGroup_ = nullptr;
    QButtonGroup* reqGroup_ = nullptr;
    QButtonGroup* priosGroup_ = nullptr;
};
