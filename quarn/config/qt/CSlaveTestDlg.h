// "M-Bus Slave Test Options": the faults the frames of this program carry on
// purpose (a wrong or doubled byte, a UART break), to test how a slave copes.
//
// Use: CPelkaTestOption dlg(quarn::TakeSlaveTestOptions(), this);
//      if (dlg.exec() == QDialog::Accepted)
//          quarn::ApplySlaveTestOptions(dlg.Values(), settings);
//      then, OK or Cancel: the "Enable Slave Test Options" check from
//      quarn::SlaveTestOptionsEnabled() and the window title.
#pragma once

#include "pelka/Pelka.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QPushButton;

class CPelkaTestOption : public QDialog {
    Q_OBJECT
  public:
    explicit CPelkaTestOption(const PelkaTestOptionStruct& values, QWidget* parent = nullptr);
    ~CPelkaTestOption() override;
    // After OK: all 26 fields as the controls left them.
    const PelkaTestOptionStruct& Values() const { return values_; }

    static const char* const kBreakItems[3];

    // One row of boxes: its caption and the two fields it sets.
    struct Row {
        const char* caption;
        int32_t PelkaTestOptionStruct::*wrong;
        int32_t PelkaTestOptionStruct::*twice;
    };
    static const Row kSndUdRows[8];
    static const Row kReqUdRows[4];

    struct Controls {
        QCheckBox* sndUdWrong[8] = {};
        QCheckBox* sndUdTwice[8] = {};
        QCheckBox* reqUdWrong[4] = {};
        QCheckBox* reqUdTwice[4] = {};
        QComboBox* breakOption = nullptr;
        QPushButton* enable = nullptr;
        QPushButton* disable = nullptr;
        QPushButton* reset = nullptr;
        QPushButton* ok = nullptr;
        QPushButton* cancel = nullptr;
        QPushButton* help = nullptr;
    };
    const Controls& controls() const { return c_; }

  public slots:
    void accept() override;

  private:
    void buildUi();
    void showValues();
    void resetFaults();
    PelkaTestOptionStruct values_;
    Controls c_;
};
