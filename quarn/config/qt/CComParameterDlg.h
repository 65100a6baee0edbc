// "Parameters for serial communication": edits the four COM parameter sets
// side by side and chooses the active one.
//
// Use: CComParameterDlg dlg(sets, whichSetting, this);
//      connect(&dlg, &CComParameterDlg::aboutToApply, ... destroy/recreate the
//              protocol object so the port is closed ...);
//      dlg.exec();
//      then, OK or Cancel alike: select the radio button of whichSetting,
//      refresh the four captions and run the activation.
// OK writes every set and whichSetting, and maps each set's port to the device
// chosen under it in Pelka's port table (the exit save stores the table);
// Cancel changes nothing.
#pragma once

#include "config/ComParameterChoice.h"

#include <QDialog>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QRadioButton;

namespace quarn {
class CommitSpinBox;
}

class CComParameterDlg : public QDialog {
    Q_OBJECT
  public:
    // Shows a copy of the sets; on OK Choice() holds what the user chose.
    CComParameterDlg(const quarn::ComParameterSet (&sets)[4], int whichSetting,
                     QWidget* parent = nullptr);
    const quarn::ComParameterChoice& Choice() const { return choice_; }
    ~CComParameterDlg() override;

    // Item texts of the lists (index = the encoded value).
    static const char* const kBaudItems[13];
    static const int kBaudRates[13];
    static const char* const kDataBitItems[4];
    static const char* const kStopBitItems[3];
    static const char* const kParityItems[3];
    static const char* const kRtsItems[4];
    static const char* const kDtrItems[3];
    static const char* const kWaitItems[3];

    // The system's serial devices: the links in /dev/serial/by-id, ttyUSB*,
    // ttyACM* and the ttyS* that open as a terminal (most of the ttyS have
    // no UART behind them); devRoot is "/dev" except in tests.
    static QStringList SerialDevices(const QString& devRoot = QStringLiteral("/dev"));
    // What the device list offers: the system's serial devices, the virtual
    // bus's link when it leads to a device ("virtual bus: PATH"), and the
    // devices already mapped to a port (gateways), each once.
    struct DeviceItem {
        QString label;
        QString device;
    };
    static std::vector<DeviceItem> DeviceItems(const QString& devRoot, const QString& virtualBus);

    // Baud list index of a rate (unknown rates show 2400, index 3), and back.
    static int BaudIndex(int baudrate);
    static int BaudFromIndex(int index);

    // The controls of one set's column, for the main window's tests and help.
    struct Column {
        QRadioButton* active = nullptr;
        QComboBox* port = nullptr;
        QComboBox* device = nullptr; // editable: the system's serial devices
        QLabel* deviceUse = nullptr; // "COM2 for sets 0, 1, 2, 3"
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
        QCheckBox* fifo = nullptr;
        QCheckBox* highSpeed = nullptr;
    };
    const Column& column(int set) const { return columns_[set]; }

  public slots:
    void accept() override;

  private:
    void buildUi();
    void showSets();
    void showDevice(int set);
    void refreshPortItems();
    void refreshDeviceUse();
    QString deviceOfText(int set, const QString& text) const;
    quarn::ComParameterChoice choice_;
    quarn::ComParameterSet (&sets_)[4] = choice_.Sets;
    int& whichSetting_ = choice_.WhichSetting;
    Column columns_[4];
    QButtonGroup* activeGroup_ = nullptr;
    // Device per port as edited in this dialog (index 1 … 99; empty = not
    // edited, keep Pelka's entry).
    QString pendingDevice_[100];
};
