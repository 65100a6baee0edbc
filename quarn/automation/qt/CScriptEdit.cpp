/*
 * A dialog that builds an M-Bus script step by step. Each button turns the current values of the
 * controls into one step, which addStep inserts into script_ after the selected rows, and
 * showSteps then redraws the step list from script_.Rows(). The SND_UD data area composes bytes
 * through ComposeDataArea from a command list entry, the CI text, a format and the data text.
 * Choosing a command locks the CI field, and choosing no command or "<Data record dialog>"
 * restores it. The COM group turns a parameter set into controls in showCom and back in
 * comFromControls. Line edits are normalised when they lose focus, and commitEdits repeats that,
 * along with committing the spin boxes, before most steps are added. saveScript writes script_ to
 * a chosen .MBS file.
 */
#include "automation/qt/CScriptEdit.h"
#include "automation/qt/ScriptIcons.h"

#include "base/HexInput.h"
#include "config/qt/CComParameterDlg.h"
#include "config/qt/CommitSpinBox.h"
#include "export/qt/ExportActions.h"
#include "recordedit/qt/CDataRecord.h"
#include "request/DataFieldFormat.h"
#include "widgets/qt/WindowHelp.h"

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <ctime>

using quarn::CommitSpinBox;
using quarn::StepKind;

namespace {

// Used both as the shown name of a new script and as the marker that nothing is loaded.
constexpr const char* kUnnamed = "Unnamed";
// The record set the editor's "<Data record dialog>" composes with.
constexpr int kEditorRecordSet = 2;

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

std::string S(const QString& s) {
    return s.toStdString();
}

// The minimum width holds digits + 1 zeros, plus the size hint's height as room for the arrow
// buttons.
CommitSpinBox* MakeSpin(QWidget* parent, int lower, int upper, int step, int start, int digits) {
    auto* box = new CommitSpinBox(parent);
    box->setRange(lower, upper);
    box->setSingleStep(step);
    box->setValue(start);
    box->setMinimumWidth(
        box->fontMetrics().horizontalAdvance(QString(digits + 1, QLatin1Char('0'))) +
        box->sizeHint().height());
    return box;
}

// The field holds at most chars characters, and is wide enough for chars + 1 of the broad letter D
// in the fixed font.
QLineEdit* MakeHexEdit(QWidget* parent, int chars, const char* start) {
    auto* edit = new QLineEdit(QString::fromLatin1(start), parent);
    edit->setMaxLength(chars);
    edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const QFontMetrics fm(edit->font());
    edit->setMinimumWidth(fm.horizontalAdvance(QString(chars + 1, QLatin1Char('D'))));
    return edit;
}

// Reads exactly count entries from items, so count must not exceed the array's length.
QComboBox* MakeCombo(QWidget* parent, const char* const* items, int count) {
    auto* combo = new QComboBox(parent);
    for (int i = 0; i < count; ++i)
        combo->addItem(QString::fromLatin1(items[i]));
    return combo;
}

} // namespace

CScriptEdit::CScriptEdit(const std::string& name, const quarn::ScriptEditorContext& context,
                         QWidget* parent)
    : QDialog(parent), name_(name.empty() ? std::string(kUnnamed) : name), context_(context) {
    setWindowTitle(tr("Edit M-Bus Scripts"));
    buildUi();
    // A script actually named kUnnamed is also opened empty, without reading a file.
    if (name_ != kUnnamed) {
        // Load fills script_ and returns the report that the label shows. The label stays hidden
        // when the report text is empty.
        loadReport_ = script_.Load(context_.Folder, name_);
        const std::string text = loadReport_.Text();
        c_.report->setText(Q(text));
        c_.report->setVisible(!text.empty());
    } else {
        // A new script counts as loaded without problems, so its report reads as ok.
        loadReport_.ok = true;
    }
    // The COM controls start from the active parameter set, which is also the base for every COM
    // step.
    showCom(context_.Com);
    // Selects the first step, if there is one.
    showSteps(0);
}

CScriptEdit::~CScriptEdit() = default;

void CScriptEdit::buildUi() {
    auto button = [this](const char* caption) { return new QPushButton(tr(caption), this); };

    auto* nameLabel = new QLabel(tr("Script: %1").arg(Q(name_)), this);
    c_.report = quarn::FileReportLabel(this);

    c_.steps = new QTreeWidget(this);
    c_.steps->setRootIsDecorated(false);
    c_.steps->setUniformRowHeights(true);
    // Several rows can be selected: Remove deletes them all, and new steps go after the selection.
    c_.steps->setSelectionMode(QAbstractItemView::ExtendedSelection);
    c_.steps->setSelectionBehavior(QAbstractItemView::SelectRows);
    c_.steps->setContextMenuPolicy(Qt::DefaultContextMenu);
    // The filter opens the popup with the export entries and "Assign to 'Again'".
    c_.steps->installEventFilter(this);
    QStringList headers;
    for (const char* h : quarn::kScriptListColumns)
        headers << QString::fromLatin1(h);
    c_.steps->setHeaderLabels(headers);
    // The address column is right-aligned, in the header as well as in each row set by showSteps.
    c_.steps->headerItem()->setTextAlignment(2, Qt::AlignRight);
    c_.steps->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const QFontMetrics lfm(c_.steps->font());
    // Only the first four samples set a width. The fifth column, the data, is left to the header,
    // which by default stretches its last section.
    const char* samples[5] = {"            99 ", "Wait until ", "All(SE) ",
                              "Secondary Address (Customer) ", ""};
    for (int i = 0; i < 4; ++i)
        c_.steps->setColumnWidth(i, lfm.horizontalAdvance(QString::fromLatin1(samples[i])) + 12);
    c_.steps->setMinimumHeight(lfm.height() * 10);

    // Address and delay: what most buttons store with their step.
    auto* values = new QGroupBox(tr("Values"), this);
    // The address starts at 254, and the delay at 5, which the label shows as 0.5 s.
    c_.address = MakeSpin(values, 0, quarn::kEditorAddressMax, 1, 254, 3);
    c_.delay = MakeSpin(values, quarn::kEditorDelayMin, quarn::kEditorDelayMax, 1, 5, 5);
    auto* valuesLayout = new QGridLayout(values);
    valuesLayout->addWidget(new QLabel(tr("Addr."), values), 0, 0);
    valuesLayout->addWidget(c_.address, 0, 1);
    valuesLayout->addWidget(new QLabel(tr("Delay"), values), 1, 0);
    valuesLayout->addWidget(c_.delay, 1, 1);
    valuesLayout->addWidget(new QLabel(tr("x 0.1 s"), values), 1, 2);

    auto* requests = new QGroupBox(tr("Requests"), this);
    c_.sndNke = button("SND_NK&E");
    c_.reqUd1 = button("REQ_UD&1");
    c_.reqUd2 = button("REQ_UD&2");
    c_.listen = button("Listen Onl&y");
    c_.sndUd = button("&SND_UD");
    c_.sendHex = button("Send He&x");
    auto* requestsLayout = new QGridLayout(requests);
    // Two rows of three buttons: i / 3 is the row and i % 3 the column. For example, SND_UD (i =
    // 4) lands in row 1, column 1.
    QPushButton* requestButtons[6] = {c_.sndNke, c_.reqUd1, c_.reqUd2,
                                      c_.listen, c_.sndUd,  c_.sendHex};
    for (int i = 0; i < 6; ++i)
        requestsLayout->addWidget(requestButtons[i], i / 3, i % 3);

    auto* recording = new QGroupBox(tr("Recording"), this);
    c_.recStart = button("Sta&rt");
    c_.recStop = button("Sto&p");
    auto* recordingLayout = new QVBoxLayout(recording);
    recordingLayout->addWidget(c_.recStart);
    recordingLayout->addWidget(c_.recStop);

    auto* delays = new QGroupBox(tr("Delays"), this);
    c_.insertDelay = button("&Insert");
    auto* delaysLayout = new QVBoxLayout(delays);
    delaysLayout->addWidget(c_.insertDelay);
    delaysLayout->addStretch(1);

    auto* waitBox = new QGroupBox(tr("Wait until next"), this);
    // Each item of this combo maps to a period in kWaitPeriodMinutes, which the Insert button
    // stores as the step's count.
    c_.waitPeriod = MakeCombo(waitBox, quarn::kWaitPeriodItems, quarn::kWaitPeriodCount);
    c_.insertWait = button("I&nsert");
    auto* waitLayout = new QVBoxLayout(waitBox);
    waitLayout->addWidget(c_.waitPeriod);
    waitLayout->addWidget(c_.insertWait);

    auto* rowA = new QHBoxLayout;
    rowA->addWidget(values);
    rowA->addWidget(requests, 1);
    rowA->addWidget(recording);
    rowA->addWidget(delays);
    rowA->addWidget(waitBox);

    // The data area: composed as for the main window's SND_UD.
    auto* dataBox = new QGroupBox(tr("SND_UD Data"), this);
    c_.command = new QComboBox(dataBox);
    // The items come from the loaded command lists. commandChosen treats an index with no entry as
    // "no command", and index 1 opens the data record dialog.
    for (const std::string& item : context_.Commands.ComboItems())
        c_.command->addItem(Q(item));
    c_.ci = MakeHexEdit(dataBox, 2, "51");
    // The CI field holds two hex digits and is kept at its minimum width.
    c_.ci->setMaximumWidth(c_.ci->minimumWidth());
    c_.format = MakeCombo(dataBox, quarn::kDataFieldFormatNames, quarn::kDataFieldFormatCount);
    c_.data = new QLineEdit(dataBox);
    c_.data->setMaxLength(1000);
    c_.data->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* dataLayout = new QGridLayout(dataBox);
    dataLayout->addWidget(c_.command, 0, 0, 1, 4);
    dataLayout->addWidget(new QLabel(tr("CI"), dataBox), 1, 0);
    dataLayout->addWidget(c_.ci, 1, 1);
    dataLayout->addWidget(c_.format, 1, 2);
    dataLayout->addWidget(c_.data, 1, 3);
    dataLayout->setColumnStretch(3, 1);

    auto* slaveBox = new QGroupBox(tr("Slave"), this);
    c_.customer = new QCheckBox(tr("C&ustomer"), slaveBox);
    // Three states select the address mode: unchecked is primary, partly checked is secondary, and
    // checked is customer.
    c_.customer->setTristate(true);
    // Only in the secondary mode are these fields visible. setAddressMode switches them, and those
    // of customerFields_.
    standardFields_ = new QGroupBox(slaveBox);
    standardFields_->setFlat(true);
    c_.id = MakeHexEdit(standardFields_, 8, "FFFFFFFF");
    c_.manufacturer = MakeHexEdit(standardFields_, 4, "FFFF");
    c_.generation = MakeHexEdit(standardFields_, 2, "FF");
    c_.medium = MakeHexEdit(standardFields_, 2, "FF");
    auto* standardLayout = new QGridLayout(standardFields_);
    standardLayout->setContentsMargins(0, 0, 0, 0);
    const char* standardLabels[4] = {"ID", "Man.", "Gen.", "Med."};
    QLineEdit* standardEdits[4] = {c_.id, c_.manufacturer, c_.generation, c_.medium};
    for (int i = 0; i < 4; ++i) {
        standardLayout->addWidget(new QLabel(tr(standardLabels[i]), standardFields_), 0, i);
        standardLayout->addWidget(standardEdits[i], 1, i);
    }
    customerFields_ = new QGroupBox(slaveBox);
    customerFields_->setFlat(true);
    c_.customerNumber = MakeHexEdit(customerFields_, 12, "FFFFFFFFFFFF");
    c_.customerAddress = MakeHexEdit(customerFields_, 12, "FFFFFFFFFFFF");
    auto* customerLayout = new QGridLayout(customerFields_);
    customerLayout->setContentsMargins(0, 0, 0, 0);
    customerLayout->addWidget(new QLabel(tr("Customer No."), customerFields_), 0, 0);
    customerLayout->addWidget(c_.customerNumber, 1, 0);
    customerLayout->addWidget(new QLabel(tr("Customer Addr."), customerFields_), 0, 1);
    customerLayout->addWidget(c_.customerAddress, 1, 1);
    c_.slaveSelect = button("Sla&ve Select");
    c_.slaveSearch = button("S&lave Search");
    auto* slaveLayout = new QGridLayout(slaveBox);
    slaveLayout->addWidget(c_.customer, 0, 0);
    slaveLayout->addWidget(c_.slaveSelect, 0, 1);
    slaveLayout->addWidget(c_.slaveSearch, 0, 2);
    slaveLayout->addWidget(standardFields_, 1, 0, 1, 3);
    slaveLayout->addWidget(customerFields_, 2, 0, 1, 3);

    auto* rowB = new QHBoxLayout;
    rowB->addWidget(dataBox, 1);
    rowB->addWidget(slaveBox);

    // COM parameters of a "COM" step.
    auto* comBox = new QGroupBox(tr("COM Parameters"), this);
    c_.port = new QComboBox(comBox);
    for (int p = 1; p <= quarn::kEditorPortCount; ++p)
        c_.port->addItem(QStringLiteral("COM%1").arg(p));
    // The counts must not exceed the lengths of the CComParameterDlg arrays, since MakeCombo reads
    // that many items.
    c_.baud = MakeCombo(comBox, CComParameterDlg::kBaudItems, 13);
    c_.dataBits = MakeCombo(comBox, CComParameterDlg::kDataBitItems, 4);
    c_.stopBits = MakeCombo(comBox, CComParameterDlg::kStopBitItems, 3);
    c_.parity = MakeCombo(comBox, CComParameterDlg::kParityItems, 3);
    c_.rts = MakeCombo(comBox, CComParameterDlg::kRtsItems, 4);
    c_.dtr = MakeCombo(comBox, CComParameterDlg::kDtrItems, 3);
    c_.wait = MakeCombo(comBox, CComParameterDlg::kWaitItems, 3);
    // Start values and ranges for the timing spin boxes. showCom then overwrites them with the
    // active set's values.
    c_.ta = MakeSpin(comBox, 1, 9999, 1, 330, 4);
    c_.to = MakeSpin(comBox, 0, 32760, 10, 50, 5);
    c_.tb = MakeSpin(comBox, 0, 999, 1, 4, 3);
    c_.dt = MakeSpin(comBox, 0, 999, 1, 11, 3);
    c_.retries = MakeSpin(comBox, 1, 50, 1, 3, 2);
    c_.highSpeed = new QCheckBox(tr("High Speed"), comBox);
    c_.setCom = button("Se&t");
    auto* comLayout = new QGridLayout(comBox);
    // The eight combos fill two rows of four, again by i / 4 and i % 4.
    QWidget* comLists[8] = {c_.port,   c_.baud, c_.dataBits, c_.stopBits,
                            c_.parity, c_.rts,  c_.dtr,      c_.wait};
    for (int i = 0; i < 8; ++i)
        comLayout->addWidget(comLists[i], i / 4, i % 4);
    struct {
        const char* label;
        CommitSpinBox* box;
    } comSpins[5] = {
        {"TA", c_.ta}, {"TO", c_.to}, {"TB", c_.tb}, {"DT", c_.dt}, {"Retries", c_.retries}};
    auto* spins = new QHBoxLayout;
    for (const auto& s : comSpins) {
        spins->addWidget(new QLabel(tr(s.label), comBox));
        spins->addWidget(s.box);
    }
    spins->addWidget(c_.highSpeed);
    spins->addStretch(1);
    comLayout->addLayout(spins, 2, 0, 1, 4);
    // Set spans all three rows of the group in a fifth column.
    comLayout->addWidget(c_.setCom, 0, 4, 3, 1);

    c_.remove = button("Re&move");
    c_.again = button("A&gain");
    // Again stays disabled until a step is assigned through the popup.
    c_.again->setEnabled(false);
    c_.save = button("S&ave");
    c_.cancel = button("&Cancel");
    c_.help = button("&Help");
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(c_.remove);
    bottom->addWidget(c_.again);
    bottom->addStretch(1);
    bottom->addWidget(c_.save);
    bottom->addWidget(c_.cancel);
    bottom->addWidget(c_.help);

    // Enter in a field must not add or change anything by itself.
    for (QPushButton* b : findChildren<QPushButton*>())
        b->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(nameLabel);
    layout->addWidget(c_.report);
    layout->addWidget(c_.steps, 1);
    layout->addLayout(rowA);
    layout->addLayout(rowB);
    layout->addWidget(comBox);
    layout->addLayout(bottom);

    // Leaving a field shows what it will give, as in the main window.
    for (QLineEdit* e : {c_.ci, c_.data, c_.id, c_.manufacturer, c_.generation, c_.medium,
                         c_.customerAddress, c_.customerNumber})
        e->installEventFilter(this);

    // The tristate check box switches the caption and the visible fields. Selection and search
    // steps read the same state when they are added.
    connect(c_.customer, &QCheckBox::stateChanged, this, [this](int state) {
        setAddressMode(state == Qt::Unchecked          ? Primary
                       : state == Qt::PartiallyChecked ? Secondary
                                                       : Custom);
    });
    // stateChanged does not fire for the initial unchecked state, so the primary mode is set here.
    setAddressMode(Primary);
    // activated fires only for the user's choices, so the setCurrentIndex calls in commandChosen
    // do not call it again.
    connect(c_.command, &QComboBox::activated, this, &CScriptEdit::commandChosen);
    connect(c_.format, &QComboBox::activated, this, &CScriptEdit::formatChosen);

    // These steps store the delay as their count and the address as their value. addStep commits
    // the fields first.
    auto simple = [this](StepKind kind) {
        return [this, kind] { addStep(kind, c_.delay->value(), c_.address->value()); };
    };
    connect(c_.recStart, &QPushButton::clicked, this, simple(StepKind::RecStart));
    connect(c_.recStop, &QPushButton::clicked, this, simple(StepKind::RecStop));
    connect(c_.sndNke, &QPushButton::clicked, this, simple(StepKind::SndNke));
    connect(c_.reqUd1, &QPushButton::clicked, this, simple(StepKind::ReqUd1));
    connect(c_.reqUd2, &QPushButton::clicked, this, simple(StepKind::ReqUd2));
    connect(c_.listen, &QPushButton::clicked, this, simple(StepKind::Listen));
    connect(c_.insertDelay, &QPushButton::clicked, this, simple(StepKind::Delay));
    connect(c_.insertWait, &QPushButton::clicked, this, [this] {
        // The edits are committed before the address is read, and again inside addStep.
        commitEdits();
        // The clamp keeps an index of -1 from an empty choice inside the table.
        const int i = std::clamp(c_.waitPeriod->currentIndex(), 0, quarn::kWaitPeriodCount - 1);
        // A wait step stores its period in minutes as the count, in place of a delay.
        addStep(StepKind::WaitUntil, quarn::kWaitPeriodMinutes[i], c_.address->value());
    });
    connect(c_.setCom, &QPushButton::clicked, this, [this] {
        commitEdits();
        // Built from the controls on top of the active set, so the fields not shown here keep
        // their values.
        const quarn::ComParameterSet com = comFromControls();
        addStep(StepKind::Com, c_.delay->value(), c_.address->value(), nullptr, nullptr, &com);
    });
    connect(c_.sndUd, &QPushButton::clicked, this, [this] {
        // composeData runs before addStep's commitEdits, so the step gets the bytes as composed
        // from the fields right now.
        const quarn::ComposedData d = composeData();
        // A SND_UD step counts its user data bytes and keeps the shown text. Send Hex counts the
        // raw bytes and stores no text.
        addStep(StepKind::SndUd, static_cast<int>(d.userData.size()), c_.address->value(), &d.text,
                &d.userData);
    });
    connect(c_.sendHex, &QPushButton::clicked, this, [this] {
        const quarn::ComposedData d = composeData();
        addStep(StepKind::SendHex, static_cast<int>(d.rawData.size()), c_.address->value(), nullptr,
                &d.rawData);
    });
    connect(c_.slaveSelect, &QPushButton::clicked, this, [this] {
        commitEdits();
        // In the primary mode, Slave Select adds no step.
        if (c_.customer->checkState() == Qt::Unchecked) return;
        if (c_.customer->checkState() == Qt::PartiallyChecked) {
            // The fields were padded and normalised by commitEdits just before, so the selection
            // text is built from full-length hex.
            const std::string text =
                quarn::StandardSelectionText(S(c_.id->text()), S(c_.manufacturer->text()),
                                             S(c_.generation->text()), S(c_.medium->text()));
            addStep(StepKind::SelectStandard, c_.delay->value(), c_.address->value(), &text);
        } else {
            const std::string text = quarn::CustomerSelectionText(S(c_.customerAddress->text()),
                                                                  S(c_.customerNumber->text()));
            addStep(StepKind::SelectCustomer, c_.delay->value(), c_.address->value(), &text);
        }
    });
    connect(c_.slaveSearch, &QPushButton::clicked, this, [this] {
        const Qt::CheckState mode = c_.customer->checkState();
        // The kind of search follows the address mode, which uses the same mapping as the check
        // box.
        addStep(mode == Qt::Unchecked          ? StepKind::SearchPrimary
                : mode == Qt::PartiallyChecked ? StepKind::SearchSecondary
                                               : StepKind::SearchCustomer,
                c_.delay->value(), c_.address->value());
    });
    connect(c_.remove, &QPushButton::clicked, this, &CScriptEdit::removeSelected);
    connect(c_.again, &QPushButton::clicked, this, &CScriptEdit::insertAgain);
    connect(c_.save, &QPushButton::clicked, this, &CScriptEdit::saveScript);
    connect(c_.cancel, &QPushButton::clicked, this, &QDialog::reject);
    quarn::GiveHelp(*this, QStringLiteral("scripts.html#editor"), c_.help);
    setWhatsThis(tr("<b>Edit M-Bus Scripts</b><p>Each button adds one step after the first "
                    "selected step (or at the end) with the address and delay shown. "
                    "<i>S&amp;ave</i> writes the script as an .MBS file in the program's "
                    "directory. See the help page on scripts.</p>"));
}

void CScriptEdit::showCom(const quarn::ComParameterSet& com) {
    const int port = com.COMPort;
    // A port outside 1 to kEditorPortCount leaves the combo with no selection, and comFromControls
    // then keeps the active set's port.
    c_.port->setCurrentIndex(port >= 1 && port <= quarn::kEditorPortCount ? port - 1 : -1);
    c_.baud->setCurrentIndex(CComParameterDlg::BaudIndex(com.Baudrate));
    // Data bits 5 to 8 map to indices 0 to 3. Any other value shows 8 bits (index 3).
    c_.dataBits->setCurrentIndex(com.Databits >= 5 && com.Databits <= 8 ? com.Databits - 5 : 3);
    // A stored -1 shows as index 1 and 2 as index 2; anything else shows index 0. The stop[] table
    // in comFromControls maps back the same way.
    c_.stopBits->setCurrentIndex(com.Stopbits == -1 ? 1 : com.Stopbits == 2 ? 2 : 0);
    // Parity, RTS, DTR and the timeout choice show their value as the index when it is in range,
    // and otherwise a fixed default index.
    c_.parity->setCurrentIndex(com.Parity == 1 || com.Parity == 2 ? com.Parity : 0);
    c_.rts->setCurrentIndex(com.RTS >= 1 && com.RTS <= 3 ? com.RTS : 0);
    c_.dtr->setCurrentIndex(com.DTR == 1 || com.DTR == 2 ? com.DTR : 0);
    c_.wait->setCurrentIndex(com.TimeoutParam == 0 || com.TimeoutParam == 1 ? com.TimeoutParam : 2);
    c_.ta->setValue(com.TimeoutAnswer);
    c_.to->setValue(com.TimeoutAnswerOffset);
    c_.tb->setValue(com.TimeoutByte);
    c_.dt->setValue(com.DeadTime);
    c_.retries->setValue(com.Retries);
    // Any nonzero HighSpeed shows as checked. comFromControls writes it back as 1 or 0.
    c_.highSpeed->setChecked(com.HighSpeed != 0);
}

quarn::ComParameterSet CScriptEdit::comFromControls() const {
    // The active set's record is the base: its FIFO choice is not edited here.
    quarn::ComParameterSet com = context_.Com;
    // A combo without a selection (index -1) keeps the base value for that field.
    if (c_.port->currentIndex() >= 0) com.COMPort = c_.port->currentIndex() + 1;
    // The baud rate is written back for any index, even one without a selection.
    com.Baudrate = CComParameterDlg::BaudFromIndex(c_.baud->currentIndex());
    if (c_.dataBits->currentIndex() >= 0) com.Databits = c_.dataBits->currentIndex() + 5;
    // Indices 0, 1 and 2 stand for the stored values 1, -1 and 2, which is the reverse of
    // showCom's mapping.
    const int stop[3] = {1, -1, 2};
    if (c_.stopBits->currentIndex() >= 0) com.Stopbits = stop[c_.stopBits->currentIndex()];
    if (c_.parity->currentIndex() >= 0) com.Parity = c_.parity->currentIndex();
    if (c_.rts->currentIndex() >= 0) com.RTS = c_.rts->currentIndex();
    if (c_.dtr->currentIndex() >= 0) com.DTR = c_.dtr->currentIndex();
    if (c_.wait->currentIndex() >= 0) com.TimeoutParam = c_.wait->currentIndex();
    com.TimeoutAnswer = c_.ta->value();
    com.TimeoutAnswerOffset = c_.to->value();
    com.TimeoutByte = c_.tb->value();
    com.DeadTime = c_.dt->value();
    com.Retries = c_.retries->value();
    com.HighSpeed = c_.highSpeed->isChecked() ? 1 : 0;
    // The short forms are rebuilt after all the fields are set, so they match the edited values.
    quarn::RebuildShortForms(com);
    return com;
}

void CScriptEdit::setAddressMode(int mode) {
    const char* captions[3] = {"Primary", "Secondary", "Custom"};
    // mode indexes captions, so it must lie in 0 to 2.
    c_.customer->setText(tr(captions[mode]));
    standardFields_->setVisible(mode == Secondary);
    customerFields_->setVisible(mode == Custom);
}

void CScriptEdit::commitEdits() {
    // Takes values typed into the spin boxes but not yet committed, so that the steps use what is
    // shown.
    for (CommitSpinBox* box : {c_.address, c_.delay, c_.ta, c_.to, c_.tb, c_.dt, c_.retries})
        box->commit();
    struct {
        QLineEdit* edit;
        int pad;
    } fields[] = {{c_.id, 8},     {c_.manufacturer, 4},     {c_.generation, 2},
                  {c_.medium, 2}, {c_.customerAddress, 12}, {c_.customerNumber, 12}};
    for (const auto& f : fields)
        f.edit->setText(Q(quarn::NormalizeHexField(S(f.edit->text()), f.pad)));
    // Called for its side effect of normalising the CI and data fields; its result is not used
    // here.
    composeData();
}

quarn::ComposedData CScriptEdit::composeData() {
    for (CommitSpinBox* box : {c_.address, c_.delay})
        box->commit();
    quarn::DataArea area;
    // EntryAt gives no entry for an index that is not a command, and then the area is composed
    // from the CI and data texts alone.
    area.command = context_.Commands.EntryAt(c_.command->currentIndex());
    area.ciText = S(c_.ci->text());
    area.format = c_.format->currentIndex();
    area.dataText = S(c_.data->text());
    quarn::ComposedData d = quarn::ComposeDataArea(area);
    // The normalised CI is always shown. The data field is rewritten only with no command or with
    // a command that has a data format, so the user's text stays under a command without one.
    c_.ci->setText(Q(d.shownCi));
    if (!area.command || area.command->HasDataFormat()) c_.data->setText(Q(d.shownData));
    return d;
}

void CScriptEdit::commandChosen(int index) {
    const quarn::CommandListEntry* entry = context_.Commands.EntryAt(index);
    if (entry) {
        // The user's CI text is saved only when leaving the "no command" state, so switching from
        // one command to another keeps the first saved text.
        if (!commandActive_) savedCiText_ = c_.ci->text();
        const quarn::CommandChoice choice = quarn::ChooseCommand(*entry);
        if (choice.dataFormat >= 0) c_.format->setCurrentIndex(choice.dataFormat);
        c_.ci->setText(Q(choice.ciText));
        // While a command is chosen, its CI is fixed. The field is enabled again only when the
        // choice goes back to no command.
        c_.ci->setEnabled(false);
        commandActive_ = index;
    } else {
        bool composed = false;
        if (index == 1) {
            CDataRecord dlg(context_.DataRecords, kEditorRecordSet, this);
            if (dlg.exec() == QDialog::Accepted) {
                // The record sets are changed in the editor's own context_, at the index the
                // dialog ended on.
                context_.DataRecords[dlg.Choice().SetIndex] = dlg.Choice().Set;
                c_.data->setText(Q(dlg.Choice().Set.Text));
                composed = true;
            }
        }
        // Leaving a command resets the format to hex and restores the CI text the user had before.
        if (commandActive_) {
            c_.format->setCurrentIndex(quarn::kFormatHex);
            c_.ci->setText(savedCiText_);
            c_.ci->setEnabled(true);
            commandActive_ = 0;
        }
        // The composed records are hexadecimal bytes.
        if (composed) c_.format->setCurrentIndex(quarn::kFormatHex);
        // The combo returns to item 0, so "<Data record dialog>" acts as a one-time action and is
        // never left showing.
        c_.command->setCurrentIndex(0);
    }
    // Run with the current format, so that a date format fills in the current time after any
    // command choice.
    formatChosen(c_.format->currentIndex());
}

void CScriptEdit::formatChosen(int index) {
    // Both date formats replace the data text with the local time at this moment. Other formats
    // leave the text alone.
    if (index == quarn::kFormatDateTime || index == quarn::kFormatDate) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        c_.data->setText(Q(quarn::DataFieldTextForFormat(index, local)));
    }
}

std::vector<int> CScriptEdit::selectedRows() const {
    std::vector<int> rows;
    for (QTreeWidgetItem* item : c_.steps->selectedItems())
        rows.push_back(c_.steps->indexOfTopLevelItem(item));
    // selectedItems comes in the order of selection. Sorting gives row order, which
    // InsertAfterRow, removeSelected and AssignToAgain depend on.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void CScriptEdit::addStep(StepKind kind, int count, int value, const std::string* text,
                          const std::vector<uint8_t>* bytes, const quarn::ComParameterSet* com) {
    commitEdits();
    // When the delay or address does not pass StepInputsValid, no step is added.
    if (!quarn::StepInputsValid(c_.delay->value(), c_.address->value())) return;
    // The new step goes after the row that InsertAfterRow picks from the sorted selection, and
    // InsertedRow gives the row it landed in, so that this row becomes current.
    const int after = quarn::InsertAfterRow(selectedRows());
    const int sizeBefore = script_.Size();
    // A refused insert leaves both the script and the list unchanged.
    if (!script_.InsertStepAfter(after, kind, count, value, text, bytes, com)) return;
    showSteps(quarn::InsertedRow(after, sizeBefore));
}

void CScriptEdit::removeSelected() {
    const std::vector<int> rows = selectedRows();
    if (rows.empty()) return;
    // The rows are removed from the last to the first, so each index still points to the intended
    // step.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        script_.RemoveStep(*it);
    // The row before the first removed one becomes current. Removing row 0 gives -1, which
    // showSteps turns into 0.
    showSteps(rows.front() - 1);
}

void CScriptEdit::AssignToAgain() {
    const std::vector<int> rows = selectedRows();
    if (rows.empty()) return;
    // The last selected row, in row order, becomes the step that Again inserts.
    againStep_ = script_.Steps()[static_cast<size_t>(rows.back())];
    c_.again->setEnabled(true);
}

void CScriptEdit::insertAgain() {
    // Again is enabled only after an assignment, and this check covers a call before one.
    if (!againStep_) return;
    const int after = quarn::InsertAfterRow(selectedRows());
    const int sizeBefore = script_.Size();
    // A refused copy leaves the list as it was.
    if (script_.InsertCopyAfter(after, *againStep_))
        showSteps(quarn::InsertedRow(after, sizeBefore));
}

void CScriptEdit::showSteps(int select) {
    c_.steps->clear();
    QList<QTreeWidgetItem*> items;
    for (const quarn::ScriptStepRow& row : script_.Rows()) {
        auto* item = new QTreeWidgetItem(
            QStringList{Q(row.count), Q(row.type), Q(row.addr), Q(row.description), Q(row.data)});
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        items << item;
    }
    // All rows are added in one call, after the clear, so the list always mirrors script_.Rows().
    c_.steps->addTopLevelItems(items);
    if (items.isEmpty()) return;
    // An out-of-range select, including -1, falls back to the first row.
    if (select < 0 || select >= items.size()) select = 0;
    c_.steps->setCurrentItem(items[select]);
    c_.steps->scrollToItem(items[select]);
}

void CScriptEdit::FillPopup(QMenu& menu) {
    // 5 is the number of columns the export entries take from the step list.
    quarn::AddListExportEntries(menu, this, c_.steps, 5);
    menu.addSeparator();
    QAction* again = menu.addAction(tr("Assign to 'A&gain'"));
    // Enabled only when at least one step is selected, because AssignToAgain needs a selection.
    again->setEnabled(!c_.steps->selectedItems().isEmpty());
    connect(again, &QAction::triggered, this, &CScriptEdit::AssignToAgain);
}

bool CScriptEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == c_.steps && event->type() == QEvent::ContextMenu) {
        QMenu menu(this);
        FillPopup(menu);
        // The menu always has at least the Again entry, so it is shown without an emptiness check.
        menu.exec(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    if (event->type() == QEvent::FocusOut) {
        if (watched == c_.ci || watched == c_.data) {
            // The CI and data fields are composed together, because each shapes how the other is
            // shown.
            composeData();
        } else if (auto* edit = qobject_cast<QLineEdit*>(watched)) {
            // The other watched line edits are the hex slave fields, which are normalised and
            // padded to their maximum length.
            edit->setText(Q(quarn::NormalizeHexField(S(edit->text()), edit->maxLength())));
        }
    } else if (event->type() == QEvent::FocusIn && watched == c_.data) {
        // A command that takes no data leaves the field to the user again.
        const quarn::CommandListEntry* entry =
            context_.Commands.EntryAt(c_.command->currentIndex());
        // commandChosen(0) leaves the command, restores the CI field and resets the format to hex.
        if (entry && !entry->HasDataFormat()) commandChosen(0);
    }
    return QDialog::eventFilter(watched, event);
}

void CScriptEdit::saveScript() {
    // Saving an empty script closes the editor as if cancelled, so SavedPath() stays empty.
    if (script_.Empty()) {
        reject();
        return;
    }
    QFileDialog dialog(this, tr("Save M-Bus Script"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(tr("M-Bus Scripts (*.MBS)"));
    dialog.setDefaultSuffix(QStringLiteral("MBS"));
    dialog.setDirectory(Q(context_.Folder));
    // The file dialog proposes the script's current name in the folder.
    dialog.selectFile(Q(quarn::ScriptPath(context_.Folder, name_)));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString path = dialog.selectedFiles().front();
    const quarn::FileReport report = script_.Save(S(path));
    // On a write error, the error is shown and nothing else changes.
    if (!report.ok) {
        // The editor stays open so that the steps can go to another file.
        quarn::ShowFileError(this, path, report.error);
        return;
    }
    savedPath_ = S(path);
    // completeBaseName drops only the last suffix: for example, Plant.A.MBS gives Plant.A.
    name_ = S(QFileInfo(path).completeBaseName());
    accept();
}
