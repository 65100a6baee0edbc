/*
 * A dialog that edits four serial parameter sets side by side, one grid column per set, together
 * with the active set and the device each COM port maps to. The constructor copies the sets,
 * builds the widgets and then loads the values into them. Device edits are kept per port in
 * pendingDevice_, indexed 1 … 99; an empty entry means Pelka's current mapping is shown. A device
 * edit in one column updates every column on the same port and relabels all port lists. accept()
 * copies the widgets back into the sets, rebuilds their short forms and records usable port
 * mappings in choice_.Devices.
 */
#include "config/qt/CComParameterDlg.h"

#include "config/ComActivation.h"
#include "config/qt/CommitSpinBox.h"
#include "config/qt/SettingsPath.h"
#include "pelka/Pelka.h"
#include "widgets/qt/WindowHelp.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <unistd.h>

using quarn::CommitSpinBox;
using quarn::ComParameterSet;

// The combo index is the shared key: item i shows kBaudRates[i], and BaudIndex and BaudFromIndex
// convert between the two.
const char* const CComParameterDlg::kBaudItems[13] = {
    "300 Bd",   "600 Bd",   "1200 Bd",   "2400 Bd",   "4800 Bd",   "9600 Bd",  "19200 Bd",
    "38400 Bd", "57600 Bd", "115200 Bd", "230400 Bd", "460800 Bd", "921600 Bd"};
const int CComParameterDlg::kBaudRates[13] = {300,   600,   1200,   2400,   4800,   9600,  19200,
                                              38400, 57600, 115200, 230400, 460800, 921600};
// Item i stands for i + 5 data bits, the mapping showSets and accept use.
const char* const CComParameterDlg::kDataBitItems[4] = {"5 Databits", "6 Databits", "7 Databits",
                                                        "8 Databits"};
// The items are in the order 1, 1.5, 2 stop bits, and the stored values are 1, -1 and 2, so a
// stored -1 selects the middle item.
const char* const CComParameterDlg::kStopBitItems[3] = {"     1  Stopbit", "  1.5  Stopbits",
                                                        "     2  Stopbits"};
// For parity, RTS, DTR and the wait mode, the item index is the stored value itself.
const char* const CComParameterDlg::kParityItems[3] = {"Parity Off", "Parity Even", "Parity Odd"};
const char* const CComParameterDlg::kRtsItems[4] = {"RTS Reset", "RTS Set", "RTS Handsh.",
                                                    "RTS Toggle"};
const char* const CComParameterDlg::kDtrItems[3] = {"DTR Reset", "DTR Set", "DTR Handsh."};
const char* const CComParameterDlg::kWaitItems[3] = {"NoWait", "FullWait", "PartWait"};

namespace {

// The kernel makes a ttyS node for every UART it might have; only those with
// a UART behind them open.
bool OpensAsTerminal(const QString& path) {
    // O_NONBLOCK keeps the open from hanging on a line without carrier, and O_NOCTTY keeps the
    // port from becoming the program's controlling terminal; a failed open counts as no UART.
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    const bool terminal = isatty(fd) != 0;
    ::close(fd);
    return terminal;
}

} // namespace

// The list holds the /dev/serial/by-id links first, sorted by name, then ttyUSB, ttyACM and ttyS
// nodes in that order; only ttyS nodes are probed, the others are listed as found.
QStringList CComParameterDlg::SerialDevices(const QString& devRoot) {
    QStringList devices;
    const QDir byId(devRoot + QStringLiteral("/serial/by-id"));
    for (const QString& name : byId.entryList(QDir::System | QDir::Files, QDir::Name))
        devices << byId.filePath(name);
    const QDir dev(devRoot);
    for (const QString& pattern :
         {QStringLiteral("ttyUSB*"), QStringLiteral("ttyACM*"), QStringLiteral("ttyS*")}) {
        QStringList names = dev.entryList({pattern}, QDir::System | QDir::Files);
        // ttyS2 before ttyS10.
        std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
            // Shorter names come first, so ttyS2 (5 characters) comes before ttyS10 (6); plain
            // string order would put ttyS10 first, since '1' sorts before '2'.
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
        for (const QString& name : names)
            if (pattern != QStringLiteral("ttyS*") || OpensAsTerminal(dev.filePath(name)))
                devices << dev.filePath(name);
    }
    return devices;
}

// The found devices come first, then the virtual bus, then Pelka's non-default port mappings. add
// keeps the first entry for a device, so a device that is both found and mapped keeps its plain
// label.
std::vector<CComParameterDlg::DeviceItem> CComParameterDlg::DeviceItems(const QString& devRoot,
                                                                        const QString& virtualBus) {
    std::vector<DeviceItem> items;
    const auto add = [&items](const QString& label, const QString& device) {
        for (const DeviceItem& i : items)
            if (i.device == device) return;
        items.push_back({label, device});
    };
    for (const QString& device : SerialDevices(devRoot))
        add(device, device);
    // A link left behind by a virtual bus that has ended leads nowhere.
    if (!virtualBus.isEmpty() && QFileInfo(virtualBus).exists())
        add(QStringLiteral("virtual bus: ") + virtualBus, virtualBus);
    // A port whose mapping is just its default adds nothing: COM3 mapped to /dev/ttyS2 is skipped,
    // while COM3 mapped to /dev/ttyUSB0 is added unless already listed.
    for (int port = 1; port <= 99; ++port) {
        char device[4096];
        if (MBGetPortDevice(port, device, sizeof device) == 0) continue;
        const QString mapped = QString::fromUtf8(device);
        if (mapped != QStringLiteral("/dev/ttyS%1").arg(port - 1)) add(mapped, mapped);
    }
    return items;
}

// An unlisted rate falls back to index 3, which is 2400 Bd, the same rate BaudFromIndex falls back
// to. For example, 14400 shows as 2400 and is stored as 2400 on accept.
int CComParameterDlg::BaudIndex(int baudrate) {
    for (int i = 0; i < 13; ++i)
        if (kBaudRates[i] == baudrate) return i;
    return 3;
}

int CComParameterDlg::BaudFromIndex(int index) {
    return (index >= 0 && index < 13) ? kBaudRates[index] : 2400;
}

namespace {

// Taking the table by array reference lets the template deduce the item count from the table's own
// length.
template <std::size_t N> QComboBox* MakeCombo(QWidget* parent, const char* const (&items)[N]) {
    auto* box = new QComboBox(parent);
    for (const char* item : items)
        box->addItem(QString::fromUtf8(item));
    return box;
}

// The range is set before the start value, so the start is checked against the intended bounds.
CommitSpinBox* MakeSpin(QWidget* parent, int lower, int upper, int start, int step) {
    auto* spin = new CommitSpinBox(parent);
    spin->setRange(lower, upper);
    spin->setSingleStep(step);
    spin->setValue(start);
    return spin;
}

// Port n's default device is /dev/ttyS(n-1); for example, COM1 is /dev/ttyS0.
QString DefaultDevice(int port) {
    return QStringLiteral("/dev/ttyS%1").arg(port - 1);
}

// A port for which MBGetPortDevice returns 0 falls back to its default device.
QString PelkaDevice(int port) {
    char device[4096];
    if (MBGetPortDevice(port, device, sizeof device) == 0) return DefaultDevice(port);
    return QString::fromUtf8(device);
}

// "COMn", followed by the device when it is not the port's default. The
// list shows a long device (a /dev/serial/by-id link easily has 70
// characters) shortened at its start, so that four columns still fit a
// small screen: the end of such a name is what tells two converters apart.
// The item's tooltip names it whole.
constexpr int kDeviceChars = 16; // width of the device field, in average characters
// Shown of a device in the port list: enough for the serial number before a
// by-id link's "-if00-port0".
constexpr int kPortDeviceChars = 24;

// The item for port p is at index p - 1. A default device shows as plain "COMn" and clears any
// earlier tooltip, while any other device is shortened from the left to 24 average characters.
void SetPortItem(QComboBox* box, int port, const QString& device) {
    const int index = port - 1;
    if (device == DefaultDevice(port)) {
        box->setItemText(index, QStringLiteral("COM%1").arg(port));
        box->setItemData(index, QVariant(), Qt::ToolTipRole);
        return;
    }
    const QFontMetrics metrics(box->font());
    const QString shown =
        metrics.elidedText(device, Qt::ElideLeft, metrics.averageCharWidth() * kPortDeviceChars);
    box->setItemText(index, QStringLiteral("COM%1  (%2)").arg(port).arg(shown));
    box->setItemData(index, QStringLiteral("COM%1  (%2)").arg(port).arg(device), Qt::ToolTipRole);
}

} // namespace

CComParameterDlg::CComParameterDlg(const ComParameterSet (&sets)[4], int whichSetting,
                                   QWidget* parent)
    : QDialog(parent) {
    std::copy(std::begin(sets), std::end(sets), std::begin(choice_.Sets));
    choice_.WhichSetting = whichSetting;
    setWindowTitle(tr("Parameters for serial communication"));
    buildUi();
    showSets();
}

CComParameterDlg::~CComParameterDlg() = default;

void CComParameterDlg::buildUi() {
    auto* grid = new QGridLayout;
    activeGroup_ = new QButtonGroup(this);
    const std::vector<DeviceItem> deviceItems =
        DeviceItems(QStringLiteral("/dev"), QString::fromStdString(quarn::VirtualBusLink()));
    // Rows with an empty label hold the radio button, the device-use line and the two check boxes.
    const char* rowLabels[] = {"",         "Port",     "Device", "",        "Baudrate", "Databits",
                               "Stopbits", "Parity",   "RTS",    "DTR",     "TA [Bit]", "TO [ms]",
                               "TB [Bit]", "DT [Bit]", "Wait",   "Retries", "",         ""};
    constexpr int kRows = static_cast<int>(std::size(rowLabels));
    for (int r = 0; r < kRows; ++r)
        if (rowLabels[r][0] != '\0') grid->addWidget(new QLabel(tr(rowLabels[r]), this), r, 0);

    for (int s = 0; s < 4; ++s) {
        Column& c = columns_[s];
        const int col = s + 1;
        // The caption "&0 Active" gives an Alt+digit shortcut. The button's id in the group is the
        // set index, which accept reads back through checkedId().
        c.active = new QRadioButton(QStringLiteral("&%1 Active").arg(s), this);
        activeGroup_->addButton(c.active, s);
        c.port = new QComboBox(this);
        c.port->view()->setTextElideMode(Qt::ElideLeft);
        // Each item carries its port number; SetPortItem writes its text.
        for (int p = 1; p <= 99; ++p) {
            c.port->addItem(QString(), p);
            SetPortItem(c.port, p, PelkaDevice(p));
        }
        // The device is edited whole; only the field's width is bounded, the
        // popup shortens long names at their start and the tooltips show them.
        c.device = new QComboBox(this);
        c.device->setEditable(true);
        // With NoInsert, a typed device stays in the edit field and is never added to the list.
        c.device->setInsertPolicy(QComboBox::NoInsert);
        c.device->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        c.device->setMinimumContentsLength(kDeviceChars);
        c.device->view()->setTextElideMode(Qt::ElideLeft);
        for (const DeviceItem& item : deviceItems) {
            c.device->addItem(item.label, item.device);
            c.device->setItemData(c.device->count() - 1, item.device, Qt::ToolTipRole);
        }
        // A labelled item ("virtual bus: ...") puts its device into the field.
        connect(c.device, &QComboBox::activated, this, [this, s](int index) {
            const QString device = columns_[s].device->itemData(index).toString();
            if (!device.isEmpty() && device != columns_[s].device->currentText())
                columns_[s].device->setEditText(device);
        });
        c.deviceUse = new QLabel(this);
        c.deviceUse->setObjectName(QStringLiteral("deviceUse%1").arg(s));
        // The device-use line is drawn at 85 % of the normal font size.
        QFont small = c.deviceUse->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        c.deviceUse->setFont(small);
        c.baud = MakeCombo(this, kBaudItems);
        c.dataBits = MakeCombo(this, kDataBitItems);
        c.stopBits = MakeCombo(this, kStopBitItems);
        c.parity = MakeCombo(this, kParityItems);
        c.rts = MakeCombo(this, kRtsItems);
        c.dtr = MakeCombo(this, kDtrItems);
        // These bounds match the ranges given in the help texts; the start values are replaced by
        // showSets.
        c.ta = MakeSpin(this, 1, 9999, 330, 1);
        c.to = MakeSpin(this, 0, 32767, 50, 10);
        c.tb = MakeSpin(this, 0, 9999, 1, 1);
        c.dt = MakeSpin(this, 0, 999, 11, 1);
        c.wait = MakeCombo(this, kWaitItems);
        c.retries = MakeSpin(this, 1, 50, 3, 1);
        c.fifo = new QCheckBox(tr("UART FIFO"), this);
        c.highSpeed = new QCheckBox(tr("HighSpeed (x8)"), this);

        QWidget* cells[] = {c.active,   c.port,   c.device, c.deviceUse, c.baud, c.dataBits,
                            c.stopBits, c.parity, c.rts,    c.dtr,       c.ta,   c.to,
                            c.tb,       c.dt,     c.wait,   c.retries,   c.fifo, c.highSpeed};
        static_assert(std::size(cells) == std::size(rowLabels));
        for (int r = 0; r < kRows; ++r)
            grid->addWidget(cells[r], r, col);

        // After a port change, the column shows that port's device and every column's use line is
        // recounted.
        connect(c.port, &QComboBox::currentIndexChanged, this, [this, s] {
            showDevice(s);
            refreshDeviceUse();
        });
        // The device belongs to the port, not to the set: what is typed or
        // picked here is at once the device of every set on that port.
        connect(c.device, &QComboBox::currentTextChanged, this, [this, s](const QString& text) {
            const int port = columns_[s].port->currentIndex() + 1;
            // Text that showDevice sets under a signal blocker is not taken as an edit, and a
            // column with no port selected stores nothing.
            if (port < 1 || columns_[s].device->signalsBlocked()) return;
            // A picked list label is turned back into its device before it is stored, and
            // surrounding blanks are dropped.
            pendingDevice_[port] = deviceOfText(s, text).trimmed();
            refreshPortItems();
            for (int other = 0; other < 4; ++other)
                if (other != s && columns_[other].port->currentIndex() + 1 == port)
                    showDevice(other);
            refreshDeviceUse();
        });

        c.port->setWhatsThis(tr("Serial port of the set. COM ports map to the devices listed in "
                                "the settings section \"SerialPorts\"; without an entry COMn "
                                "is /dev/ttyS(n-1)."));
        c.device->setWhatsThis(tr("Device of the port chosen above, for example /dev/ttyUSB0, "
                                  "a link in /dev/serial/by-id, or tcp:HOST:PORT for a level "
                                  "converter behind a TCP gateway. The device belongs to the "
                                  "port, not to the set: every set on the same port uses it. "
                                  "The choice is saved with the settings."));
        c.ta->setWhatsThis(tr("TA: answer time-out in bit times (1 … 9999)."));
        c.to->setWhatsThis(tr("TO: additional answer time-out in milliseconds (0 … 32767, "
                              "steps of 10)."));
        c.tb->setWhatsThis(tr("TB: inter-byte time-out in bit times (0 … 9999)."));
        c.dt->setWhatsThis(tr("DT: dead time after sending in bit times (0 … 999)."));
        c.retries->setWhatsThis(tr("Number of attempts of a request (1 … 50)."));
        c.wait->setWhatsThis(tr("How the answer window is waited for: NoWait, FullWait or "
                                "PartWait."));
        c.highSpeed->setWhatsThis(tr("High-speed mode of the level converter: the port runs "
                                     "at one eighth of the baud rate."));
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CComParameterDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CComParameterDlg::reject);
    quarn::GiveHelp(*this, QStringLiteral("com.html"), *buttons);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);
}

// If the text matches an item's label, that item's device is returned; otherwise the typed text is
// returned as it is. For example, "virtual bus: /tmp/vb" gives "/tmp/vb".
QString CComParameterDlg::deviceOfText(int set, const QString& text) const {
    const QComboBox* box = columns_[set].device;
    const int index = box->findText(text);
    return index >= 0 ? box->itemData(index).toString() : text;
}

// The column shows the port's pending device when there is one, otherwise Pelka's mapping. With no
// port selected (index -1), the field is emptied and disabled.
void CComParameterDlg::showDevice(int set) {
    Column& c = columns_[set];
    const int port = c.port->currentIndex() + 1;
    const QString device = port < 1                         ? QString()
                           : pendingDevice_[port].isEmpty() ? PelkaDevice(port)
                                                            : pendingDevice_[port];
    c.device->setEnabled(port >= 1);
    if (c.device->currentText() != device) {
        // The blocker keeps this programmatic change from reaching the text handler, which would
        // otherwise record it in pendingDevice_ as if the user had typed it.
        const QSignalBlocker block(c.device);
        c.device->setEditText(device);
    }
    // The end of a long path is what names it.
    if (!c.device->lineEdit()->hasFocus()) c.device->lineEdit()->setCursorPosition(device.size());
}

// Each column lists every set on its own port. For example, sets 0 and 2 on COM3 both read "COM3
// for sets 0, 2", and the device tooltip repeats this list.
void CComParameterDlg::refreshDeviceUse() {
    for (int s = 0; s < 4; ++s) {
        Column& c = columns_[s];
        const int port = c.port->currentIndex() + 1;
        if (port < 1) {
            c.deviceUse->clear();
            c.device->setToolTip(QString());
            continue;
        }
        QStringList sets;
        for (int other = 0; other < 4; ++other)
            if (columns_[other].port->currentIndex() + 1 == port) sets << QString::number(other);
        c.deviceUse->setText(tr("COM%1 for set%2 %3")
                                 .arg(port)
                                 .arg(sets.size() > 1 ? QStringLiteral("s") : QString())
                                 .arg(sets.join(QStringLiteral(", "))));
        c.device->setToolTip(tr("%1\nThe device of COM%2: every set on COM%2 uses it (set%3 "
                                "%4).")
                                 .arg(c.device->currentText())
                                 .arg(port)
                                 .arg(sets.size() > 1 ? QStringLiteral("s") : QString())
                                 .arg(sets.join(QStringLiteral(", "))));
    }
}

// All 99 entries of every column's port list are relabelled, and each port without a pending
// device asks Pelka for its mapping again.
void CComParameterDlg::refreshPortItems() {
    for (Column& c : columns_) {
        for (int p = 1; p <= 99; ++p) {
            const QString device = pendingDevice_[p].isEmpty() ? PelkaDevice(p) : pendingDevice_[p];
            SetPortItem(c.port, p, device);
        }
    }
}

void CComParameterDlg::showSets() {
    for (int s = 0; s < 4; ++s) {
        const ComParameterSet& set = sets_[s];
        Column& c = columns_[s];
        // Stored values outside a combo's items give no selection for the port and data bits. Stop
        // bits other than -1 and 2 show 1, and unknown parity, RTS and DTR values show the first
        // item. A wait mode other than 0 or 1 shows PartWait.
        c.port->setCurrentIndex(set.COMPort >= 1 && set.COMPort <= 99 ? set.COMPort - 1 : -1);
        c.baud->setCurrentIndex(BaudIndex(set.Baudrate));
        c.dataBits->setCurrentIndex(set.Databits >= 5 && set.Databits <= 8 ? set.Databits - 5 : -1);
        c.stopBits->setCurrentIndex(set.Stopbits == -1 ? 1 : set.Stopbits == 2 ? 2 : 0);
        c.parity->setCurrentIndex(set.Parity == 1 || set.Parity == 2 ? set.Parity : 0);
        c.rts->setCurrentIndex(set.RTS >= 1 && set.RTS <= 3 ? set.RTS : 0);
        c.dtr->setCurrentIndex(set.DTR == 1 || set.DTR == 2 ? set.DTR : 0);
        c.wait->setCurrentIndex(set.TimeoutParam == 0 ? 0 : set.TimeoutParam == 1 ? 1 : 2);
        c.ta->setValue(set.TimeoutAnswer);
        c.to->setValue(set.TimeoutAnswerOffset);
        c.tb->setValue(set.TimeoutByte);
        c.dt->setValue(set.DeadTime);
        c.retries->setValue(set.Retries);
        c.fifo->setChecked(set.FIFOOn != 0);
        c.highSpeed->setChecked(set.HighSpeed != 0);
        showDevice(s);
    }
    refreshDeviceUse();
    // In an exclusive group a checked button cannot be unchecked, so exclusivity is lifted while
    // setting the buttons. That lets a whichSetting outside 0 … 3, such as 4 for COM off, leave
    // every button unchecked.
    activeGroup_->setExclusive(false);
    for (int s = 0; s < 4; ++s)
        columns_[s].active->setChecked(s == whichSetting_);
    activeGroup_->setExclusive(true);
}

void CComParameterDlg::accept() {
    for (Column& c : columns_) {
        // commit() runs on every spin box before any value() is read below.
        for (CommitSpinBox* spin : {c.ta, c.to, c.tb, c.dt, c.retries})
            spin->commit();
    }
    for (int s = 0; s < 4; ++s) {
        ComParameterSet& set = sets_[s];
        const Column& c = columns_[s];
        quarn::SetSlotText(set.Description, "", quarn::kComDescriptionChars);
        // A combo with no selection leaves the stored field as it was, so a value that showSets
        // could not display survives unless the user picks an item.
        if (c.port->currentIndex() >= 0) set.COMPort = c.port->currentIndex() + 1;
        set.Baudrate = BaudFromIndex(c.baud->currentIndex());
        if (int i = c.dataBits->currentIndex(); i >= 0 && i <= 3) set.Databits = i + 5;
        // This is the inverse of showSets' stop-bit mapping: index 1 is stored as -1, meaning 1.5
        // stop bits.
        static constexpr int kStop[3] = {1, -1, 2};
        if (int i = c.stopBits->currentIndex(); i >= 0 && i <= 2) set.Stopbits = kStop[i];
        if (int i = c.parity->currentIndex(); i >= 0 && i <= 2) set.Parity = i;
        if (int i = c.rts->currentIndex(); i >= 0 && i <= 3) set.RTS = i;
        if (int i = c.dtr->currentIndex(); i >= 0 && i <= 2) set.DTR = i;
        if (int i = c.wait->currentIndex(); i >= 0 && i <= 2) set.TimeoutParam = i;
        set.TimeoutAnswer = c.ta->value();
        set.TimeoutAnswerOffset = c.to->value();
        set.TimeoutByte = c.tb->value();
        set.DeadTime = c.dt->value();
        if (c.retries->value() > 0) set.Retries = c.retries->value();
        set.FIFOOn = c.fifo->isChecked() ? 1 : 0;
        set.HighSpeed = c.highSpeed->isChecked() ? 1 : 0;
    }
    // With no button checked, whichSetting_ keeps its old value, for example 4.
    if (int active = activeGroup_->checkedId(); active >= 0 && active <= 3) whichSetting_ = active;
    // The short forms are rebuilt here because the fields they are built from have just changed.
    for (ComParameterSet& set : sets_)
        quarn::RebuildShortForms(set);
    // Only absolute paths and TCP gateways become mappings; the port's
    // default removes one.
    for (int p = 1; p <= 99; ++p) {
        const QString& device = pendingDevice_[p];
        // Only ports the user edited are considered; an edit that UsablePortDevice rejects is
        // dropped. Choosing the default device, for example /dev/ttyS1 on COM2, is stored as "-"
        // rather than as the path.
        if (device.isEmpty() || !quarn::UsablePortDevice(device.toStdString())) continue;
        choice_.Devices[p] = device == DefaultDevice(p) ? "-" : device.toStdString();
    }
    QDialog::accept();
}
