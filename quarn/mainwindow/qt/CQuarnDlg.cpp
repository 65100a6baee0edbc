/*
 * Main window of the M-Bus workbench. The constructor builds the controls, menus and lists, and
 * InitDialog then loads the settings file into them and arms the engine timer for the startup
 * step. ReadForm and NormalizeField carry typed fields into the shared form_, and ShowForm writes
 * form_ back with the widgets' signals blocked. Requests, scripts and slave mode run through
 * engine_ over line_. UpdateEnabledStates runs on each change of the line's holder and around busy
 * phases, and decides what the user may touch. closeEvent, reject and accept all end in
 * ExitProgram, which saves fields, window and library state before closing.
 */
#include "mainwindow/qt/CQuarnDlg.h"
#include "mainwindow/qt/EngineTicks.h"

#include "base/HexInput.h"
#include "base/Version.h"
#include "buffers/qt/CQuarShow.h"
#include "config/ComActivation.h"
#include "config/OptionValues.h"
#include "config/SlaveTestSwitch.h"
#include "config/qt/CComParameterDlg.h"
#include "config/qt/CMBusOptionsDlg.h"
#include "config/qt/CSlaveTestDlg.h"
#include "config/qt/SettingsPath.h"
#include "export/qt/CDataExportDlg.h"
#include "export/qt/ClipboardExport.h"
#include "export/qt/ExportActions.h"
#include "pelka/MBLayer7.h"
#include "pelka/MBTelegram.h"
#include "pelka/Pelka.h"
#include "plot/qt/CPlotWindow.h"
#include "presentation/ExportFormat.h"
#include "presentation/ReadableValue.h"
#include "recordedit/qt/CDataRecord.h"
#include "remote/RemoteConnection.h"
#include "request/DataFieldFormat.h"
#include "slavemode/qt/CSlaveModeDlg.h"
#include "slaves/qt/CSlaveList.h"
#include "widgets/qt/InputMarks.h"
#include "widgets/qt/ListModels.h"
#include "widgets/qt/MainWindowParts.h"
#include "widgets/qt/StatusArt.h"
#include "widgets/qt/WindowHelp.h"

#include <QAbstractItemView>
#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWhatsThis>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>

using namespace quarn;

namespace {

// Fills the single row the transmission list keeps while transactions go straight to a log file;
// see StartLogFile.
const char* const kLogDisabledText = "List is disabled, log is directly written to file";

// Light yellow of the status lines, blue of the active COM set.
const QColor kStatusYellow(0xFF, 0xFF, 0xBF);
const QColor kActiveBlue(0, 0, 0xFF);
// Colour of a set that is open but whose device was lost; UpdateComColours uses it.
const QColor kLostRed(0xC0, 0, 0);

// Gives a field a fixed width of chars 'D' glyphs plus 14 pixels of frame, so the device ID field
// fits 8 characters. maxLength caps what can be typed.
QLineEdit* HexEdit(QWidget* parent, const char* name, int maxLength, int chars) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setMaxLength(maxLength);
    QFontMetrics fm(e->font());
    e->setFixedWidth(fm.horizontalAdvance(QString(chars, QLatin1Char('D'))) + 14);
    return e;
}

// autoDefault is off, so Enter in a field does not press the first push button of the dialog.
QPushButton* Button(QWidget* parent, const char* name, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setAutoDefault(false);
    return b;
}

// Base colours the edit's background and Window its surround, so a read-only line edit is yellow
// all over.
void SetYellow(QWidget* w) {
    QPalette p = w->palette();
    p.setColor(QPalette::Base, kStatusYellow);
    p.setColor(QPalette::Window, kStatusYellow);
    w->setPalette(p);
}

} // namespace

// The order below matters: the Build steps create the widgets that SetHelpTopics and InitDialog
// use, and InitDialog comes last because it fills them from the settings.
CQuarnDlg::CQuarnDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CQuarnDlg"));
    setWindowTitle(QStringLiteral("M-Bus"));
    setWindowIcon(ProgramIcon());
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    // Single-shot, so the period of each run is set anew where StartEngineTimer arms it, as
    // InitDialog does with kStartupPeriod.
    engineTimer_.setSingleShot(true);
    // Every step is due to the millisecond (a coarse timer may be 5 % late).
    engineTimer_.setTimerType(Qt::PreciseTimer);
    connect(&engineTimer_, &QTimer::timeout, this, &CQuarnDlg::OnTimer);
    // A negative handle means the line offers nothing to watch, and then no notifier is made and
    // OnLineJobEnded is never triggered this way.
    if (line_.WakeHandle() >= 0) {
        lineWake_ = new QSocketNotifier(line_.WakeHandle(), QSocketNotifier::Read, this);
        connect(lineWake_, &QSocketNotifier::activated, this, &CQuarnDlg::OnLineJobEnded);
    }
    BuildControls();
    BuildMenus();
    BuildLists();
    BuildScriptSignals();
    SetHelpTopics();
    // Whoever takes or gives back the line, the buttons and menus that
    // would use it follow.
    lineListener_ = line_.AddHolderListener([this] { UpdateEnabledStates(); });
    InitDialog();
}

// The timer stops first so that no tick runs during teardown. The holder listener goes before the
// line closes, so closing calls no UpdateEnabledStates.
CQuarnDlg::~CQuarnDlg() {
    engineTimer_.stop();
    line_.RemoveHolderListener(lineListener_);
    login_.reset();
    // The tools windows give the line back before it closes.
    delete repeaterWindow_.data();
    delete remoteWindow_.data();
    line_.Close();
}

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

void CQuarnDlg::BuildControls() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(6, 4, 6, 6);
    outer->setSpacing(4);
    menuBar_ = new QMenuBar(this);
    // setMenuBar places the bar above the layout's contents, across the dialog's top.
    outer->setMenuBar(menuBar_);

    topPanel_ = new QWidget(this);
    auto* top = new QHBoxLayout(topPanel_);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(6);

    // Request fields.
    auto* reqBox = new QGroupBox(QStringLiteral("Request"), topPanel_);
    reqBox->setObjectName(QStringLiteral("requestGroup"));
    auto* rq = new QGridLayout(reqBox);
    rq->setVerticalSpacing(3);
    auto* addrLabel = new QLabel(QStringLiteral("Addr."), reqBox);
    addressSpin_ = new QSpinBox(reqBox);
    addressSpin_->setObjectName(QStringLiteral("addressSpin"));
    // The tooltip below spells out what the values in this range select.
    addressSpin_->setRange(0, 255);
    addressSpin_->setValue(254);
    addressSpin_->setToolTip(QStringLiteral("Primary address 0 … 255: 0 … 250 a meter, 253 the "
                                            "slave selected by secondary address, 254 any one "
                                            "meter, 255 broadcast"));
    addrLabel->setBuddy(addressSpin_);
    ciLabel_ = new QLabel(QStringLiteral("CI"), reqBox);
    // The CI field holds one byte: two hex characters.
    ciEdit_ = HexEdit(reqBox, "ciEdit", 2, 2);
    difCheck_ = new QCheckBox(QStringLiteral("D&IF"), reqBox);
    difCheck_->setObjectName(QStringLiteral("difCheck"));
    difEdit_ = HexEdit(reqBox, "difEdit", 2, 2);
    formatCombo_ = new QComboBox(reqBox);
    formatCombo_->setObjectName(QStringLiteral("formatCombo"));
    dataEdit_ = new QLineEdit(reqBox);
    dataEdit_->setObjectName(QStringLiteral("dataEdit"));
    // A full record set of the editor is up to 1999 characters.
    dataEdit_->setMaxLength(2000);
    dataEdit_->setPlaceholderText(QStringLiteral("data bytes"));
    commandCombo_ = new QComboBox(reqBox);
    commandCombo_->setObjectName(QStringLiteral("commandCombo"));
    auto* addrRow = new QHBoxLayout;
    addrRow->addWidget(addrLabel);
    addrRow->addWidget(addressSpin_);
    addrRow->addSpacing(8);
    addrRow->addWidget(ciLabel_);
    addrRow->addWidget(ciEdit_);
    addrRow->addSpacing(8);
    addrRow->addWidget(difCheck_);
    addrRow->addWidget(difEdit_);
    addrRow->addStretch(1);
    rq->addLayout(addrRow, 0, 0, 1, 2);
    rq->addWidget(formatCombo_, 1, 0);
    rq->addWidget(dataEdit_, 1, 1);
    rq->addWidget(commandCombo_, 2, 0, 1, 2);
    rq->setColumnStretch(1, 1);

    // Secondary address.
    auto* secBox = new QGroupBox(QStringLiteral("Secondary address"), topPanel_);
    secBox->setObjectName(QStringLiteral("secondaryGroup"));
    auto* sg = new QGridLayout(secBox);
    sg->setVerticalSpacing(3);
    idLabel_ = new QLabel(QStringLiteral("Device ID"), secBox);
    idEdit_ = HexEdit(secBox, "idEdit", 8, 8);
    manLabel_ = new QLabel(QStringLiteral("Man"), secBox);
    manEdit_ = HexEdit(secBox, "manEdit", 4, 4);
    genLabel_ = new QLabel(QStringLiteral("Ge"), secBox);
    genEdit_ = HexEdit(secBox, "genEdit", 2, 2);
    medLabel_ = new QLabel(QStringLiteral("Me"), secBox);
    medEdit_ = HexEdit(secBox, "medEdit", 2, 2);
    fabCheck_ = new QCheckBox(QStringLiteral("Fa&brication"), secBox);
    fabCheck_->setObjectName(QStringLiteral("fabCheck"));
    fabEdit_ = HexEdit(secBox, "fabEdit", 8, 8);
    custAddrCheck_ = new QCheckBox(QStringLiteral("Customer&A"), secBox);
    custAddrCheck_->setObjectName(QStringLiteral("custAddrCheck"));
    custAddrEdit_ = HexEdit(secBox, "custAddrEdit", 12, 12);
    custNoCheck_ = new QCheckBox(QStringLiteral("Customer&N"), secBox);
    custNoCheck_->setObjectName(QStringLiteral("custNoCheck"));
    custNoEdit_ = HexEdit(secBox, "custNoEdit", 12, 12);
    slaveCombo_ = new QComboBox(secBox);
    slaveCombo_->setObjectName(QStringLiteral("slaveCombo"));
    // The right-click menu of the slave list comes from ShowSlaveMenu; see the connection at the
    // end of this method.
    slaveCombo_->setContextMenuPolicy(Qt::CustomContextMenu);
    // What the lists hold must not decide the layout: a slave list restored
    // at start would otherwise widen its group and squeeze the request
    // group beside it. The popups still show the entries whole.
    for (QComboBox* box : {slaveCombo_, commandCombo_}) {
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(24);
    }
    auto* idRow = new QHBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{idLabel_, idEdit_, manLabel_, manEdit_,
                                                      genLabel_, genEdit_, medLabel_, medEdit_})
        idRow->addWidget(w);
    idRow->addStretch(1);
    auto* fabRow = new QHBoxLayout;
    fabRow->addWidget(fabCheck_);
    fabRow->addWidget(fabEdit_);
    fabRow->addStretch(1);
    auto* custRow = new QHBoxLayout;
    custRow->addWidget(custAddrCheck_);
    custRow->addWidget(custAddrEdit_);
    custRow->addWidget(custNoCheck_);
    custRow->addWidget(custNoEdit_);
    custRow->addStretch(1);
    sg->addLayout(idRow, 0, 0);
    sg->addLayout(fabRow, 1, 0);
    sg->addLayout(custRow, 2, 0);
    sg->addWidget(slaveCombo_, 3, 0);

    // COM sets.
    auto* comBox = new QGroupBox(QStringLiteral("COM"), topPanel_);
    comBox->setObjectName(QStringLiteral("comGroup"));
    auto* cg = new QGridLayout(comBox);
    cg->setVerticalSpacing(1);
    // The button ids equal the set numbers 0 to 3, and id 4 is COM off, so idClicked hands
    // SelectComSet the set directly.
    comGroup_ = new QButtonGroup(this);
    for (int i = 0; i < 4; ++i) {
        comRadio_[i] = new QRadioButton(QStringLiteral("&%1").arg(i), comBox);
        comRadio_[i]->setObjectName(QStringLiteral("comRadio%1").arg(i));
        comText_[i] = new QLabel(comBox);
        comText_[i]->setObjectName(QStringLiteral("comText%1").arg(i));
        comGroup_->addButton(comRadio_[i], i);
        cg->addWidget(comRadio_[i], i, 0);
        cg->addWidget(comText_[i], i, 1);
    }
    // COM off has no description label; the Parameter button takes that cell of its row.
    comRadio_[4] = new QRadioButton(QStringLiteral("&4 COM Off"), comBox);
    comRadio_[4]->setObjectName(QStringLiteral("comRadio4"));
    comGroup_->addButton(comRadio_[4], 4);
    paramButton_ = Button(comBox, "paramButton", QStringLiteral("&Parameter"));
    cg->addWidget(comRadio_[4], 4, 0);
    cg->addWidget(paramButton_, 4, 1);

    // Requests and sequences.
    auto* btnBox = new QGroupBox(QStringLiteral("Requests"), topPanel_);
    btnBox->setObjectName(QStringLiteral("requestButtons"));
    auto* bg = new QGridLayout(btnBox);
    bg->setVerticalSpacing(3);
    sndNkeButton_ = Button(btnBox, "sndNkeButton", QStringLiteral("SND_NK&E"));
    sndUdButton_ = Button(btnBox, "sndUdButton", QStringLiteral("&SND_UD"));
    reqUd1Button_ = Button(btnBox, "reqUd1Button", QStringLiteral("REQ_U&D1"));
    reqUd2Button_ = Button(btnBox, "reqUd2Button", QStringLiteral("&REQ_UD2"));
    slaveSelectButton_ = Button(btnBox, "slaveSelectButton", QStringLiteral("Sla&ve Select"));
    slaveSearchButton_ = Button(btnBox, "slaveSearchButton", QStringLiteral("Slave Sear&ch"));
    repeat5Button_ = Button(btnBox, "repeat5Button", QStringLiteral("&5 REQ_UD2"));
    repeat6Button_ = Button(btnBox, "repeat6Button", QStringLiteral("&6 SND_UDL"));
    // Placeholder captions; all four script buttons share one object name.
    const char* scriptCaptions[4] = {"&7 Empty", "&8 Empty", "&9 Empty", "&0 Empty"};
    for (int i = 0; i < 4; ++i)
        scriptButtons_[i] = Button(btnBox, "scriptButton", QString::fromLatin1(scriptCaptions[i]));
    // Row by row, this is the on-screen order of the twelve request and sequence buttons.
    QPushButton* grid[4][3] = {
        {sndNkeButton_, sndUdButton_, repeat5Button_},
        {reqUd1Button_, reqUd2Button_, repeat6Button_},
        {slaveSelectButton_, slaveSearchButton_, scriptButtons_[0]},
        {scriptButtons_[1], scriptButtons_[2], scriptButtons_[3]},
    };
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            bg->addWidget(grid[r][c], r, c);

    // User buttons: to the right of the designed width, seen when widened.
    userGroup_ = new QGroupBox(QStringLiteral("User"), topPanel_);
    userGroup_->setObjectName(QStringLiteral("userGroup"));
    auto* ug = new QGridLayout(userGroup_);
    // The user buttons fill columns of four: button i sits in row i % 4 and column i / 4, so
    // button 5 lands in row 1, column 1.
    for (int i = 0; i < 12; ++i) {
        userButtons_[i] = Button(userGroup_, "userButton", QString());
        userButtons_[i]->hide();
        ug->addWidget(userButtons_[i], i % 4, i / 4);
    }

    auto* left = new QVBoxLayout;
    auto* row1 = new QHBoxLayout;
    row1->addWidget(reqBox, 3);
    row1->addWidget(secBox, 4);
    left->addLayout(row1);
    auto* row2 = new QHBoxLayout;
    row2->addWidget(btnBox, 3);
    row2->addWidget(comBox, 2);
    left->addLayout(row2);

    // Status row.
    auto* status = new QHBoxLayout;
    helpButton_ = new QToolButton(topPanel_);
    helpButton_->setObjectName(QStringLiteral("helpButton"));
    helpButton_->setIcon(HelpIdleIcon());
    helpButton_->setToolTip(QStringLiteral("Help: click here, then on a control"));
    clip_ = new StatusClip(topPanel_);
    clip_->setObjectName(QStringLiteral("statusClip"));
    attemptIndicator_ = new AttemptIndicator(topPanel_);
    attemptIndicator_->setObjectName(QStringLiteral("attemptIndicator"));
    statusEdit_ = new QLineEdit(topPanel_);
    statusEdit_->setObjectName(QStringLiteral("statusEdit"));
    statusEdit_->setReadOnly(true);
    SetYellow(statusEdit_);
    scriptStatusEdit_ = new QLineEdit(topPanel_);
    scriptStatusEdit_->setObjectName(QStringLiteral("scriptStatusEdit"));
    scriptStatusEdit_->setReadOnly(true);
    SetYellow(scriptStatusEdit_);
    scriptStatusEdit_->hide();
    status->addWidget(helpButton_);
    status->addWidget(clip_);
    status->addWidget(attemptIndicator_);
    // The mode in words beside the status line: in CPU-repeater mode every
    // request goes through the repeater's framing and its long time-outs.
    modeLabel_ = new QLabel(topPanel_);
    modeLabel_->setObjectName(QStringLiteral("modeLabel"));
    modeLabel_->setAlignment(Qt::AlignCenter);
    status->addWidget(modeLabel_);
    logLabel_ = new QLabel(topPanel_);
    logLabel_->setObjectName(QStringLiteral("logFileLabel"));
    logLabel_->hide();
    status->addWidget(logLabel_);
    status->addWidget(statusEdit_, 1);
    status->addWidget(scriptStatusEdit_, 1);
    left->addLayout(status);

    top->addLayout(left, 1);
    top->addWidget(userGroup_);
    userGroup_->hide(); // shown when a user button is assigned
    outer->addWidget(topPanel_);

    // The views and slider are made without a parent and handed to ListArea, which arranges them.
    recordView_ = new QTableView;
    recordView_->setObjectName(QStringLiteral("recordList"));
    scriptView_ = new QTableView;
    scriptView_->setObjectName(QStringLiteral("scriptList"));
    scriptView_->hide();
    transView_ = new QTableView;
    transView_->setObjectName(QStringLiteral("transmissionList"));
    slider_ = new QSlider;
    slider_->setObjectName(QStringLiteral("listSlider"));
    listArea_ = new ListArea(recordView_, scriptView_, transView_, slider_, this);
    // Keeps answerListSize equal to the size ListArea reports, so StoreFieldsToSettings saves the
    // size the user dragged.
    listArea_->onSizeChanged = [this](int size) { answerListSize = size; };
    outer->addWidget(listArea_, 1);

    // Signals.
    connect(sndNkeButton_, &QPushButton::clicked, this, [this] { Arm(RequestKind::SndNke); });
    connect(sndUdButton_, &QPushButton::clicked, this, [this] { Arm(RequestKind::SndUd); });
    connect(reqUd1Button_, &QPushButton::clicked, this, [this] { Arm(RequestKind::ReqUd1); });
    // While the engine runs, this button is Break (EnterBusy relabels it) and stops the run
    // instead of sending.
    connect(reqUd2Button_, &QPushButton::clicked, this, [this] {
        if (engine_.Running())
            OnBreak();
        else
            Arm(RequestKind::ReqUd2);
    });
    // Address 253 is the one the tooltip gives to the slave chosen by secondary address, which a
    // selection needs.
    connect(slaveSelectButton_, &QPushButton::clicked, this, [this] {
        if (engine_.Running()) return;
        addressSpin_->setValue(253);
        Arm(RequestKind::Select);
    });
    connect(slaveSearchButton_, &QPushButton::clicked, this, &CQuarnDlg::StartSlaveSearch);
    connect(comGroup_, &QButtonGroup::idClicked, this, [this](int id) { SelectComSet(id); });
    // Refused while busy or when a COM change is refused. Accepted or not, the clamped set is
    // reselected and relabelled, so a stored WhichSetting of 7 ends on 4, COM off.
    connect(paramButton_, &QPushButton::clicked, this, [this] {
        if (Busy() || RefuseComChange()) return;
        CComParameterDlg dlg(settings_.Com, settings_.WhichSetting, this);
        if (dlg.exec() == QDialog::Accepted) {
            line_.Close(); // the port closes before its set or device changes
            ApplyComParameterChoice(dlg.Choice(), settings_);
        }
        int sel = std::clamp(settings_.WhichSetting, 0, 4);
        RelabelComButtons();
        SelectComSet(sel);
    });
    connect(helpButton_, &QToolButton::clicked, this, [] { QWhatsThis::enterWhatsThisMode(); });
    for (QCheckBox* c : {difCheck_, fabCheck_})
        connect(c, &QCheckBox::toggled, this, [this] { ApplyCheckBoxRules(); });
    for (QCheckBox* c : {custAddrCheck_, custNoCheck_})
        connect(c, &QCheckBox::toggled, this, &CQuarnDlg::OnCustomerToggled);
    // Only user choices arrive here, because SyncSlaveCombo blocks this box's signals while it
    // fills the box.
    connect(slaveCombo_, &QComboBox::currentIndexChanged, this, [this](int index) {
        slaves_.Select(index);
        SelectSlaveEntry();
    });
    // activated fires only on a user's choice, so only that fills in the current date.
    // currentIndexChanged also fires on programmatic changes, which need the struck-out marks
    // redone too.
    connect(formatCombo_, &QComboBox::activated, this, &CQuarnDlg::OnFormatSelected);
    connect(formatCombo_, &QComboBox::currentIndexChanged, this, &CQuarnDlg::MarkIgnoredData);
    connect(dataEdit_, &QLineEdit::textChanged, this, &CQuarnDlg::MarkIgnoredData);
    connect(commandCombo_, &QComboBox::activated, this, &CQuarnDlg::OnCommandSelected);
    connect(slaveCombo_, &QComboBox::customContextMenuRequested, this, &CQuarnDlg::ShowSlaveMenu);
    // One filter for focus changes of the hex fields and for context help.
    qApp->installEventFilter(this);
}

void CQuarnDlg::BuildMenus() {
    fileMenu_ = menuBar_->addMenu(QStringLiteral("&File"));
    // The lists' exports, for those who look for them here rather than in
    // the lists' right-click menus; filled as the menu opens, so that they
    // take the lists and settings of that moment.
    QMenu* transmissions = fileMenu_->addMenu(QStringLiteral("&Transmission List"));
    QMenu* records = fileMenu_->addMenu(QStringLiteral("&Data-Record List"));
    QMenu* slaves = fileMenu_->addMenu(QStringLiteral("&Slave List"));
    // Each opening clears and refills the three submenus, so exports use the current list contents
    // and export settings.
    connect(fileMenu_, &QMenu::aboutToShow, this, [this, transmissions, records, slaves] {
        for (QMenu* m : {transmissions, records, slaves})
            m->clear();
        AddTransmissionExportEntries(*transmissions, this, transView_, store_, settings_.Export);
        transmissions->addSeparator();
        QAction* log = transmissions->addAction(QStringLiteral("Save &directly to file"), this,
                                                &CQuarnDlg::OnLogFileAction);
        log->setCheckable(true);
        log->setChecked(store_.Logging());
        AddListExportEntries(*records, this, recordView_, RecordColumnCount);
        slaves->addAction(QStringLiteral("Copy &All"), this, &CQuarnDlg::CopySlaveList);
        slaves->addAction(QStringLiteral("&Excel (All)"), this, &CQuarnDlg::SlaveListToSpreadsheet);
    });
    fileMenu_->addSeparator();
    // Ignored while busy; ExitProgram itself also refuses while an engine step is pending.
    fileMenu_->addAction(QStringLiteral("E&xit"), this, [this] {
        if (!Busy()) ExitProgram();
    });

    modeMenu_ = menuBar_->addMenu(QStringLiteral("&Mode"));
    // The group keeps exactly one mode checked; SetMode re-checks the mode that is really in
    // force.
    auto* modeGroup = new QActionGroup(this);
    actMaster_ = modeMenu_->addAction(QStringLiteral("M-Bus &Master"));
    actSlave_ = modeMenu_->addAction(QStringLiteral("M-Bus &Slave"));
    actRepeater_ = modeMenu_->addAction(QStringLiteral("M-Bus &CPURepeater"));
    for (QAction* a : {actMaster_, actSlave_, actRepeater_}) {
        a->setCheckable(true);
        modeGroup->addAction(a);
    }
    actMaster_->setChecked(true);
    connect(actMaster_, &QAction::triggered, this, [this] { SetMode(ProgramMode::Master); });
    connect(actSlave_, &QAction::triggered, this, [this] { SetMode(ProgramMode::Slave); });
    connect(actRepeater_, &QAction::triggered, this, [this] { SetMode(ProgramMode::Repeater); });

    toolsMenu_ = menuBar_->addMenu(QStringLiteral("&Tools"));
    actDataRecords_ = toolsMenu_->addAction(QStringLiteral("&Data Records..."), this,
                                            &CQuarnDlg::OpenDataRecordEditor);
    toolsMenu_->addAction(QStringLiteral("&Command Lists..."), this,
                          &CQuarnDlg::OpenCommandListEditor);
    toolsMenu_->addAction(QStringLiteral("&M-Bus Scripts..."), this, &CQuarnDlg::OpenScriptEditor);
    toolsMenu_->addAction(QStringLiteral("C&alculations..."), this, &CQuarnDlg::OpenCalculations);
    toolsMenu_->addAction(QStringLiteral("&Remote Connection..."), this,
                          &CQuarnDlg::OpenRemoteConnection);
    toolsMenu_->addSeparator();
    toolsMenu_->addAction(QStringLiteral("Sho&w Slave List"), this,
                          &CQuarnDlg::ShowSlaveListDialog);
    toolsMenu_->addAction(QStringLiteral("C&PURepeater Slave List"), this,
                          &CQuarnDlg::OpenCpuRepeaterList);
    toolsMenu_->addSeparator();
    toolsMenu_->addAction(QStringLiteral("Reset &Slave List"), this, [this] {
        if (!Busy()) AskResetSlaveList();
    });
    toolsMenu_->addAction(QStringLiteral("Reset &Transmission List"), this, [this] {
        if (!Busy()) AskResetTransmissionList();
    });
    toolsMenu_->addAction(QStringLiteral("Reset Windows&ize"), this, [this] {
        if (Busy()) return;
        showNormal();
        setGeometry(initialGeometry_);
    });

    // Each action pushed onto busyDisabledOptions_ is disabled by UpdateEnabledStates while not
    // idle. The Options menu itself is never disabled, so Show Script Execution stays usable
    // during a run.
    optionsMenu_ = menuBar_->addMenu(QStringLiteral("&Options"));
    QAction* a = optionsMenu_->addAction(QStringLiteral("&Data Export..."), this,
                                         &CQuarnDlg::OpenDataExportDialog);
    busyDisabledOptions_.push_back(a);
    a = optionsMenu_->addAction(QStringLiteral("&M-Bus..."), this, &CQuarnDlg::OpenMBusOptions);
    busyDisabledOptions_.push_back(a);
    a = optionsMenu_->addAction(QStringLiteral("M-Bus (Slave &Test)..."), this,
                                &CQuarnDlg::OpenSlaveTestOptions);
    busyDisabledOptions_.push_back(a);
    a = optionsMenu_->addAction(QStringLiteral("Sl&ave Mode Properties..."), this,
                                &CQuarnDlg::OpenSlaveModeProperties);
    busyDisabledOptions_.push_back(a);
    actComParams_ = optionsMenu_->addAction(QStringLiteral("COM &Parameters..."), this,
                                            [this] { paramButton_->click(); });
    busyDisabledOptions_.push_back(actComParams_);
    optionsMenu_->addSeparator();
    actEnableTest_ = optionsMenu_->addAction(QStringLiteral("&Enable Slave Test Options"));
    actEnableTest_->setCheckable(true);
    // InitDialog sets this check with signals blocked, so loading the settings does not apply the
    // options a second time.
    connect(actEnableTest_, &QAction::toggled, this, [this](bool on) {
        EnableSlaveTestOptions(on);
        SetTitle();
    });
    busyDisabledOptions_.push_back(actEnableTest_);
    actSlider_ = optionsMenu_->addAction(QStringLiteral("&List Resizing Slider"));
    actSlider_->setCheckable(true);
    connect(actSlider_, &QAction::triggered, this, [this] { ToggleSlider(); });
    busyDisabledOptions_.push_back(actSlider_);
    actShowScript_ = optionsMenu_->addAction(QStringLiteral("&Show Script Execution"));
    actShowScript_->setCheckable(true);
    connect(actShowScript_, &QAction::toggled, this, [this](bool on) {
        // The script lists take the record list's place while a script
        // runs; the toggle works during the run too.
        settings_.ShowScriptExecution = on ? 1 : 0;
        ShowScriptLists(ActiveScript() >= 0);
    });

    helpMenu_ = menuBar_->addMenu(QStringLiteral("&Help"));
    helpMenu_->addAction(QStringLiteral("&Contents"), this, [this] {
        if (!Busy()) ShowHelp(QString());
    });
    helpMenu_->addAction(QStringLiteral("&About"), this, [this] {
        if (!Busy()) ShowAbout();
    });
}

void CQuarnDlg::BuildLists() {
    // Each model takes its headers from a column table; RecordColumnCount and
    // TransmissionColumnCount index the same tables elsewhere.
    transModel_ = TextTableModel::FromColumns(TransmissionColumns, this);
    transModel_->SetIcons(TransmissionIcons());
    recordModel_ = TextTableModel::FromColumns(RecordColumns, this);
    // "100 [m°C]" and "0645" leave the sum to the reader: the value's tooltip
    // does it.
    recordModel_->toolTip = [this](int row, int column) {
        if (column != RecordColumnValue) return QString();
        const std::string value =
            ReadableValue(recordModel_->Cell(row, RecordColumnVIB).toStdString(),
                          recordModel_->Cell(row, RecordColumnValue).toStdString());
        return value.empty() ? QString() : QStringLiteral("= ") + QString::fromStdString(value);
    };
    scriptModel_ = TextTableModel::FromColumns(ScriptColumns, this);

    for (QTableView* v : {transView_, recordView_, scriptView_}) {
        v->setSelectionBehavior(QAbstractItemView::SelectRows);
        v->setEditTriggers(QAbstractItemView::NoEditTriggers);
        v->verticalHeader()->hide();
        // Fixed row heights: the view never measures rows it does not show.
        v->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        // Four pixels above the font height give each fixed row a little room.
        v->verticalHeader()->setDefaultSectionSize(v->fontMetrics().height() + 4);
        v->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
        v->horizontalHeader()->setStretchLastSection(true);
        v->setWordWrap(false);
        v->setShowGrid(false);
        v->setContextMenuPolicy(Qt::CustomContextMenu);
    }
    transView_->setModel(transModel_);
    recordView_->setModel(recordModel_);
    scriptView_->setModel(scriptModel_);
    transView_->setIconSize(QSize(16, 16));
    // The header row belongs to the list: its menu is the list's, not the
    // dialog's "What's This?".
    const auto menuOver = [this](QAbstractScrollArea* area,
                                 void (CQuarnDlg::*show)(const QPoint&)) {
        area->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(area, &QWidget::customContextMenuRequested, this,
                [this, area, show](const QPoint& pos) {
                    (this->*show)(area->viewport()->mapToGlobal(pos));
                });
    };
    // The view and its header share one menu function: transmission menu for the transmission
    // view, record menu for the record view.
    for (QTableView* v : {transView_, recordView_}) {
        const auto show =
            v == transView_ ? &CQuarnDlg::ShowTransmissionMenu : &CQuarnDlg::ShowRecordMenu;
        menuOver(v, show);
        menuOver(v->horizontalHeader(), show);
    }
    // A double-click opens the buffers at the selected transmission, or at the last one when
    // nothing is selected.
    connect(transView_, &QTableView::doubleClicked, this,
            [this] { OpenShowBuffers(SelectedOrLastRow()); });
    connect(recordView_, &QTableView::doubleClicked, this,
            [this] { OpenShowBuffers(transModel_->rowCount() - 1); });
}

void CQuarnDlg::SetHelpTopics() {
    struct Topic {
        std::vector<QWidget*> widgets;
        const char* page;
        const char* summary;
    };
    // Each entry gives its widgets a help page anchor for context help and a one-line What's This
    // text.
    const Topic topics[] = {
        {{addressSpin_, ciEdit_, difCheck_, difEdit_, formatCombo_, dataEdit_, commandCombo_},
         "main.html#request",
         "Request fields: primary address, CI field, DIF and the data of a SND_UD."},
        {{idEdit_, manEdit_, genEdit_, medEdit_, fabCheck_, fabEdit_, custAddrCheck_, custAddrEdit_,
          custNoCheck_, custNoEdit_},
         "main.html#secondary",
         "Secondary address: the pattern a Slave Select sends; F is a wildcard."},
        {{comRadio_[0], comRadio_[1], comRadio_[2], comRadio_[3], comRadio_[4], paramButton_,
          comText_[0], comText_[1], comText_[2], comText_[3]},
         "main.html#com",
         "COM parameter sets: choose the serial port set the program uses."},
        {{sndNkeButton_, sndUdButton_, reqUd1Button_, reqUd2Button_, slaveSelectButton_},
         "main.html#requests",
         "Request buttons: send one request and show its answer."},
        {{slaveSearchButton_, slaveCombo_},
         "main.html#slavesearch",
         "Slave search and slave list: find the meters on the bus; choose one to address it."},
        {{repeat5Button_, repeat6Button_, scriptButtons_[0], scriptButtons_[1], scriptButtons_[2],
          scriptButtons_[3], userGroup_},
         "main.html#sequences",
         "Sequences, scripts and user buttons."},
        {{clip_, attemptIndicator_, statusEdit_, scriptStatusEdit_, helpButton_},
         "main.html#status",
         "Status line: what the bus is doing and the last answer."},
        {{recordView_, scriptView_, slider_},
         "main.html#records",
         "Data-record list: every record of the selected answer, decoded."},
        {{transView_},
         "main.html#transmissions",
         "Transmission list: one line per request with its answer."},
    };
    for (const Topic& t : topics)
        for (QWidget* w : t.widgets) {
            SetHelpSection(*w, QString::fromLatin1(t.page));
            w->setWhatsThis(QString::fromUtf8(t.summary));
        }
    SetHelpSection(*topPanel_, QStringLiteral("main.html"));
    GiveHelp(*this, QStringLiteral("main.html"));
}

void CQuarnDlg::InitDialog() {
    // Also the geometry that Tools, Reset Windowsize goes back to.
    initialGeometry_ = QRect(QPoint(40, 40), QSize(980, 720));
    setGeometry(initialGeometry_);

    settingsPath_ = DefaultSettingsPath();
    ShowSettingsMessage(this, LoadSettingsAtStart(settingsPath_, settings_));
    // The window has never been closed: no placement was stored (scripts/
    // run.sh's first settings file holds only the bus).
    const bool firstStart = !settings_.Window.Main.Stored();
    answerListSize = settings_.Window.AnswerListSize;
    // A stored size outside 0 to 1000 is treated as corrupt and replaced by 65.
    if (answerListSize < 0 || answerListSize > 1000) answerListSize = 65;
    sliderOn = settings_.Window.SliderVisible != 0;
    actSlider_->setChecked(sliderOn);
    const QFontMetrics fm(font());
    // Sizes are counted in eighths of the font height. With a 16-pixel font one unit is 2 pixels,
    // and a size of 65 is 130 pixels.
    const double vUnit = fm.height() / 8.0;
    // A first start shows a whole typical answer (a dozen records) without
    // the slider; later starts keep the size the user chose.
    if (firstStart) {
        const int rows = 12;
        const int pixels = recordView_->horizontalHeader()->sizeHint().height() +
                           rows * recordView_->verticalHeader()->defaultSectionSize() +
                           2 * recordView_->frameWidth() + 2;
        // With a 24-pixel header, 20-pixel rows and a 1-pixel frame, pixels = 24 + 240 + 2 + 2 =
        // 268. That is 134 units at 2 pixels per unit, and the result is kept within 65 to 1000.
        answerListSize = std::clamp(static_cast<int>(std::ceil(pixels / vUnit)), 65, 1000);
    }
    listArea_->SetVerticalUnit(vUnit);
    listArea_->SetSliderOn(sliderOn);
    listArea_->SetAnswerListSize(answerListSize);
    savedPlacement_ = settings_.Window.Main;

    // Logging is always off at start; the File menu or the list's menu turns it on.
    store_.StopLog();
    ApplyToPelka(settings_);
    // The check only mirrors the current state; with signals blocked, toggled does not apply the
    // options again.
    actEnableTest_->blockSignals(true);
    actEnableTest_->setChecked(SlaveTestOptionsEnabled());
    actEnableTest_->blockSignals(false);
    // Unlike the line above, this fires toggled, which stores the setting and hides the script
    // lists while no script runs.
    actShowScript_->setChecked(settings_.ShowScriptExecution != 0);

    for (const char* name : kDataFieldFormatNames)
        formatCombo_->addItem(QString::fromLatin1(name));
    formatCombo_->setCurrentIndex(kFormatHex);

    // Clearing previousMode makes the first ApplyMode see a mode change and set the line's
    // framing.
    mode = ProgramMode::Master;
    previousMode.reset();
    actMaster_->setChecked(true);
    LoadFieldsFromSettings();
    RelabelComButtons();

    // Column widths: stored ones, else the sample text plus its margin.
    const QFontMetrics lfm(transView_->font());
    const auto textWidth = [&](std::string_view t) {
        return lfm.horizontalAdvance(QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size())));
    };
    const auto transWidths = TransmissionColumnWidths(textWidth);
    const auto scriptWidths = ScriptColumnWidths(textWidth);
    for (int i = 0; i < TransmissionColumnCount; ++i) {
        // A negative stored width means none was stored, and the sample text's width is used.
        int w = settings_.Window.Column[i];
        if (w < 0) {
            w = transWidths[static_cast<size_t>(i)];
            // The count column also carries the icon and the padded number.
            if (i == TransmissionColumnNumber)
                w = std::max(w, lfm.horizontalAdvance(QStringLiteral("          99")) + 16 + 20);
        }
        transView_->setColumnWidth(i, static_cast<int16_t>(w));
    }
    for (int i = 0; i < ScriptColumnCount; ++i) {
        const int wa = settings_.Window.ColumnA[i];
        scriptView_->setColumnWidth(
            i, static_cast<int16_t>(wa < 0 ? scriptWidths[static_cast<size_t>(i)] : wa));
    }
    // Record columns always take their widths from the samples; none are stored.
    for (int i = 0; i < RecordColumnCount; ++i)
        recordView_->setColumnWidth(i,
                                    textWidth(RecordColumns[static_cast<size_t>(i)].WidthSample) +
                                        RecordColumns[static_cast<size_t>(i)].Extra);

    form_.ClearCommand();
    form_.SetData(std::string());
    ShowForm();
    statusEdit_->clear();

    engine_.ResetLineNumber();
    store_.Reserve(500);
    LoadCommandLists();
    LoadScriptSlots();

    clip_->Open(ClipSending, quarn::RemoteConnectionSet() >= 0);
    // The stored slave list, without wildcards into the fields.
    ResetSlaveList(false);
    // The engine reads the slave list through slaveFeed_. Each entry it adds also joins the
    // search's finds while a search runs, and the combo box is synced.
    engine_.SetSlaveList(&slaveFeed_);
    slaveFeed_.added = [this](const std::string& entry) {
        if (search_.running) search_.finds.Add(entry);
        SyncSlaveCombo();
    };
    slaves_.Load(settings_.SlaveList);
    SyncSlaveCombo();
    ApplyMode();
    ApplyCheckBoxRules();
    // Set after loading, so that OnCustomerToggled rebuilds the list only for the user's own
    // changes.
    slaveListReady_ = true;

    SelectComSet(std::clamp(settings_.WhichSetting, 0, 4));
    if (ComOpen()) line_.Link()->FCBitHandling(255, 0);

    // Until the startup tick clears startupPending, SetMode and the exit paths skip their busy
    // guards, and StartSlaveMode does nothing.
    startupPending = true;
    StartEngineTimer(kStartupPeriod);
}

void CQuarnDlg::LoadFieldsFromSettings() {
    const SelectionSettings& s = settings_.Selection;
    // Only bit 0 of each stored flag counts, so a stored 3 reads as checked and 2 as unchecked.
    form_.SetDifChecked(s.DIFChecked & 1);
    form_.SetFabricationChecked(s.FabricationNoCheck & 1);
    form_.SetCustomerAddressChecked(s.CustomAddrCheck & 1);
    form_.SetCustomerNumberChecked(s.CustomNoCheck & 1);
    form_.SetText(FormField::Ci, s.CIField);
    form_.SetText(FormField::Dif, s.DIFField);
    form_.SetText(FormField::Id, s.SelectID);
    form_.SetText(FormField::Manufacturer, s.SelectManu);
    form_.SetText(FormField::Generation, s.SelectGen);
    form_.SetText(FormField::Medium, s.SelectMedium);
    form_.SetText(FormField::Fabrication, s.SelectFabricationNo);
    form_.SetText(FormField::CustomerAddress, s.SelectCustomAddr);
    form_.SetText(FormField::CustomerNumber, s.SelectCustomNo);
    form_.SetAddress(s.Address);
    ShowForm();
    ShowFormLayout();
}

// The inverse of LoadFieldsFromSettings. It also takes the mode, the slave list, list sizes,
// column widths and window placement, so the form must be read first (ExitProgram calls ReadForm
// before it).
void CQuarnDlg::StoreFieldsToSettings() {
    SelectionSettings& s = settings_.Selection;
    const SelectionFields& f = form_.Selection();
    s.DIFChecked = form_.DifChecked() ? 1 : 0;
    s.FabricationNoCheck = f.fabricationChecked ? 1 : 0;
    s.CustomAddrCheck = f.customerAddressChecked ? 1 : 0;
    s.CustomNoCheck = f.customerNumberChecked ? 1 : 0;
    s.WhichMode = static_cast<int32_t>(mode);
    s.CIField = form_.UserCi();
    s.DIFField = form_.Text(FormField::Dif);
    s.SelectID = f.id;
    s.SelectManu = f.manufacturer;
    s.SelectGen = f.generation;
    s.SelectMedium = f.medium;
    s.SelectFabricationNo = f.fabrication;
    s.SelectCustomAddr = f.customerAddress;
    s.SelectCustomNo = f.customerNumber;
    s.Address = form_.Address();
    settings_.SlaveList = slaves_.Stored();
    settings_.Window.AnswerListSize = answerListSize;
    settings_.Window.SliderVisible = sliderOn ? 1 : 0;
    // Column widths are taken straight from the views, whatever the user dragged them to.
    for (int i = 0; i < 5; ++i) {
        settings_.Window.Column[i] = transView_->columnWidth(i);
        settings_.Window.ColumnA[i] = scriptView_->columnWidth(i);
    }
    settings_.Window.Main = PlacementOf(*this);
}

// ---------------------------------------------------------------------------
// Fields
// ---------------------------------------------------------------------------

QLineEdit* CQuarnDlg::FieldEdit(FormField field) const {
    // The array order must match the FormField enumeration, which indexes it.
    QLineEdit* const edits[kFormFieldCount] = {ciEdit_,  difEdit_,      idEdit_,
                                               manEdit_, genEdit_,      medEdit_,
                                               fabEdit_, custAddrEdit_, custNoEdit_};
    return edits[static_cast<int>(field)];
}

// The text goes through form_ and back, so the field shows form_'s cleaned form of what was typed.
void CQuarnDlg::NormalizeField(FormField field) {
    QLineEdit* e = FieldEdit(field);
    form_.SetText(field, e->text().toStdString());
    e->setText(QString::fromStdString(form_.Text(field)));
}

// Widgets to form_: every hex field is normalized first, then address, check boxes, format and
// data are copied.
void CQuarnDlg::ReadForm() {
    for (int i = 0; i < kFormFieldCount; ++i)
        NormalizeField(static_cast<FormField>(i));
    form_.SetAddress(addressSpin_->value());
    form_.SetDifChecked(difCheck_->isChecked());
    form_.SetFabricationChecked(fabCheck_->isChecked());
    form_.SetCustomerAddressChecked(custAddrCheck_->isChecked());
    form_.SetCustomerNumberChecked(custNoCheck_->isChecked());
    form_.SetFormat(formatCombo_->currentIndex());
    form_.SetData(dataEdit_->text().toStdString());
}

// form_ to widgets. The blockers keep toggled and index signals from firing handlers such as
// ApplyCheckBoxRules, which would read half-written widgets back into form_.
void CQuarnDlg::ShowForm() {
    const QSignalBlocker blocks[] = {QSignalBlocker(difCheck_),      QSignalBlocker(fabCheck_),
                                     QSignalBlocker(custAddrCheck_), QSignalBlocker(custNoCheck_),
                                     QSignalBlocker(formatCombo_),   QSignalBlocker(commandCombo_),
                                     QSignalBlocker(addressSpin_)};
    for (int i = 0; i < kFormFieldCount; ++i) {
        const auto field = static_cast<FormField>(i);
        FieldEdit(field)->setText(QString::fromStdString(form_.Text(field)));
    }
    addressSpin_->setValue(form_.Address());
    difCheck_->setChecked(form_.DifChecked());
    fabCheck_->setChecked(form_.FabricationChecked());
    custAddrCheck_->setChecked(form_.CustomerAddressChecked());
    custNoCheck_->setChecked(form_.CustomerNumberChecked());
    formatCombo_->setCurrentIndex(form_.Format());
    commandCombo_->setCurrentIndex(form_.CommandItem());
    dataEdit_->setText(QString::fromStdString(form_.Data()));
}

void CQuarnDlg::ShowFormLayout() {
    // Master and repeater share one layout, and slave mode gets the other.
    const FormLayout l = form_.Layout(mode == ProgramMode::Master || mode == ProgramMode::Repeater);
    difEdit_->setVisible(l.difShown);
    custAddrEdit_->setVisible(l.customerAddressShown);
    custNoEdit_->setVisible(l.customerNumberShown);
    for (QWidget* w :
         std::initializer_list<QWidget*>{idEdit_, manEdit_, genEdit_, medEdit_, idLabel_, manLabel_,
                                         genLabel_, medLabel_, fabCheck_})
        w->setVisible(l.standardShown);
    fabEdit_->setVisible(l.fabricationShown);
}

bool CQuarnDlg::eventFilter(QObject* watched, QEvent* event) {
    // The key may reach the spin box's inner line edit, whose parent is the spin box. Returning
    // true swallows a refused digit.
    if (event->type() == QEvent::KeyPress &&
        (watched == addressSpin_ || watched->parent() == addressSpin_)) {
        if (RefuseAddressKey(static_cast<QKeyEvent*>(event)->text())) return true;
    } else if (event->type() == QEvent::FocusOut) {
        // Leaving any of the nine hex fields normalizes that field at once.
        for (int i = 0; i < kFormFieldCount; ++i)
            if (watched == FieldEdit(static_cast<FormField>(i)))
                NormalizeField(static_cast<FormField>(i));
        // The data field shows the bytes it will send as soon as the user
        // leaves it.
        if (watched == dataEdit_) ReadDataField();
    } else if (event->type() == QEvent::WhatsThis) {
        // Context help: open the help topic of the clicked control's group.
        for (QObject* o = watched; o; o = o->parent()) {
            // Walks up from the clicked object to the first widget of this window with a helpTopic
            // property; controls of other windows are left to their own handlers.
            QVariant topic = o->property("helpTopic");
            if (topic.isValid() && o->isWidgetType() &&
                static_cast<QWidget*>(o)->window() == this) {
                ShowHelp(topic.toString());
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Copies the four check boxes into form_ and shows or hides the fields they govern.
void CQuarnDlg::ApplyCheckBoxRules() {
    form_.SetDifChecked(difCheck_->isChecked());
    form_.SetFabricationChecked(fabCheck_->isChecked());
    form_.SetCustomerAddressChecked(custAddrCheck_->isChecked());
    form_.SetCustomerNumberChecked(custNoCheck_->isChecked());
    ShowFormLayout();
}

void CQuarnDlg::OnCommandSelected(int index) {
    // Entries 0 and 1 are not commands: 0 clears the command, and 1 first opens the record editor,
    // whose accepted set fills the data field.
    if (index <= 1) {
        bool composed = false;
        if (index == 1) {
            CDataRecord dlg(settings_.DataRecords, 0, this);
            if (dlg.exec() == QDialog::Accepted) {
                const DataRecordChoice& c = dlg.Choice();
                settings_.DataRecords[c.SetIndex] = c.Set;
                dataEdit_->setText(QString::fromStdString(c.Set.Text));
                composed = true;
            }
        }
        ReadForm();
        form_.ClearCommand();
        // The composed records carry their own DIFs, so the DIF box must
        // not add another, whatever a command had left in it; and they are
        // hexadecimal bytes, which any other format would read wrongly.
        if (composed) {
            form_.SetDifChecked(false);
            form_.SetFormat(kFormatHex);
        }
        ShowForm();
        ShowFormLayout();
        // A command may have left these disabled; with no command chosen, all three are editable
        // again.
        for (QWidget* w : std::initializer_list<QWidget*>{ciEdit_, difEdit_, difCheck_})
            w->setEnabled(true);
    } else {
        ApplyCommandChoice(index);
    }
    // Re-run so that a command which set a date format gets the current date.
    OnFormatSelected(formatCombo_->currentIndex());
}

void CQuarnDlg::OnFormatSelected(int index) {
    // Only the date formats rewrite the field, with the local time at the moment of choosing.
    if (index == kFormatDateTime || index == kFormatDate) {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        dataEdit_->setText(QString::fromStdString(DataFieldTextForFormat(index, local)));
    }
}

// Parses the typed data in the chosen format and shows the result, so the field holds the bytes
// that will be sent.
void CQuarnDlg::ReadDataField() {
    form_.SetFormat(formatCombo_->currentIndex());
    form_.SetData(dataEdit_->text().toStdString());
    form_.ParseData();
    dataEdit_->setText(QString::fromStdString(form_.Data()));
}

// The conversion stays lenient, but "hello 12" must not go out as "0E 12"
// unnoticed: what it will skip is marked while the user types.
void CQuarnDlg::MarkIgnoredData() {
    // One byte per character, so that the flags line up with the field's
    // characters; what Latin-1 cannot hold is no digit of any format either.
    const QByteArray text = dataEdit_->text().toLatin1();
    // One flag per character: true where the current format's conversion skips that character.
    const std::vector<bool> ignored = IgnoredDataCharacters(
        formatCombo_->currentIndex(), std::string_view(text.constData(), text.size()));
    MarkCharacters(*dataEdit_, ignored);
    const bool any = std::find(ignored.begin(), ignored.end(), true) != ignored.end();
    dataEdit_->setToolTip(any ? QStringLiteral("The characters struck out in red are not "
                                               "read by the %1 conversion and are not sent.")
                                    .arg(formatCombo_->currentText().trimmed())
                              : QString());
}

bool CQuarnDlg::RefuseAddressKey(const QString& typed) {
    // Only a single typed digit is checked; other keys and pasted text pass to the spin box.
    if (typed.size() != 1 || !typed[0].isDigit()) return false;
    auto* edit = addressSpin_->findChild<QLineEdit*>();
    if (edit == nullptr) return false;
    const QString next = TextAfterTyping(*edit, typed);
    bool ok = false;
    const int value = next.toInt(&ok);
    // For example, "25" followed by "6" gives 256, above the maximum of 255, so the key is refused
    // and the status line says why.
    if (ok && value <= addressSpin_->maximum()) return false;
    ShowStatus(QStringLiteral("Addr. is 0 … %1: %2 is no address")
                   .arg(addressSpin_->maximum())
                   .arg(next)
                   .toStdString());
    FlashRefused(*addressSpin_);
    return true;
}

// ---------------------------------------------------------------------------
// COM sets and modes
// ---------------------------------------------------------------------------

void CQuarnDlg::SelectComSet(int selection) {
    // 0 to 3 are the sets and 4 is COM off; other values are ignored.
    if (selection < 0 || selection > 4) return;
    // Choosing the current set again skips the refusal check and re-activates the set, which can
    // reopen a lost device.
    if (selection != comSet && RefuseComChange()) return;
    comSet = selection;
    comRadio_[selection]->setChecked(true);
    ActivateSelectedComSet();
}

void CQuarnDlg::ActivateSelectedComSet() {
    int which = settings_.WhichSetting;
    // Activate may change which; it is written back to the settings only when the activation was
    // done.
    ActivationResult r =
        line_.Activate(comSet, settings_.Com, mode == ProgramMode::Repeater, which);
    if (!r.done) return;
    settings_.WhichSetting = which;
    // When the port is not on, the COM Off radio shows checked while comSet keeps the chosen set.
    if (!r.comOn) comRadio_[4]->setChecked(true);
    engine_.SetMode(mode);
    UpdateEnabledStates();
    RelabelComButtons();
}

void CQuarnDlg::RelabelComButtons() {
    for (int i = 0; i < 4; ++i) {
        comRadio_[i]->setText(QStringLiteral("&%1 ").arg(i) +
                              QString::fromUtf8(settings_.Com[i].ShortForm));
        comText_[i]->setText(QString::fromUtf8(settings_.Com[i].ShortForm1));
    }
    UpdateComColours();
}

void CQuarnDlg::UpdateComColours() {
    // With no open port, the COM Off button (4) is the one shown active.
    const int active = ComOpen() ? comSet : 4;
    // A set whose device vanished stays selected, in red, until a request or
    // a new selection finds the device again.
    const int lostSet = line_.IsOpen() && line_.Lost() ? comSet : -1;
    const QString lostText = QString::fromStdString(line_.PortLostText());
    for (int i = 0; i < 5; ++i) {
        const QColor c = i == active    ? kActiveBlue
                         : i == lostSet ? kLostRed
                                        : palette().color(QPalette::WindowText);
        QPalette p = comRadio_[i]->palette();
        p.setColor(QPalette::WindowText, c);
        p.setColor(QPalette::ButtonText, c);
        comRadio_[i]->setPalette(p);
        comRadio_[i]->setProperty("activeSet", i == active);
        comRadio_[i]->setProperty("lostSet", i == lostSet);
        if (i < 4) {
            QPalette q = comText_[i]->palette();
            q.setColor(QPalette::WindowText, c);
            comText_[i]->setPalette(q);
            comText_[i]->setToolTip(i == lostSet ? lostText : QString());
        }
    }
}

void CQuarnDlg::ShowLineState() {
    UpdateEnabledStates();
    UpdateComColours();
}

void CQuarnDlg::SetMode(ProgramMode newMode) {
    // Both guards are skipped during startup, so the startup step can switch modes while the timer
    // is pending.
    if (!startupPending && RefuseWhileLineHeld()) return;
    if (Busy() && !startupPending) return;
    mode = newMode;
    actMaster_->setChecked(mode == ProgramMode::Master);
    actSlave_->setChecked(mode == ProgramMode::Slave);
    actRepeater_->setChecked(mode == ProgramMode::Repeater);
    engine_.SetMode(mode);
    ApplyMode();
}

void CQuarnDlg::ShowMode() {
    QString text = QStringLiteral("Master");
    QString style;
    if (mode == ProgramMode::Repeater) {
        text = QStringLiteral("CPU Repeater");
        style =
            QStringLiteral("QLabel { background: #FFD27F; font-weight: bold; padding: 0 4px; }");
    } else if (mode == ProgramMode::Slave) {
        text = QStringLiteral("Slave");
        style =
            QStringLiteral("QLabel { background: #BFE3FF; font-weight: bold; padding: 0 4px; }");
    }
    modeLabel_->setText(text);
    modeLabel_->setStyleSheet(style);
    modeLabel_->setToolTip(QStringLiteral("Operating mode (menu Mode)"));
}

void CQuarnDlg::ApplyMode() {
    // The form is read before anything changes, so the user's typing survives the mode switch.
    ReadForm();
    for (QWidget* w : std::initializer_list<QWidget*>{
             sndNkeButton_, sndUdButton_, reqUd1Button_, reqUd2Button_, repeat5Button_,
             repeat6Button_, slaveSelectButton_, slaveSearchButton_, slaveCombo_, recordView_,
             commandCombo_, formatCombo_, ciEdit_, ciLabel_, difCheck_, custAddrCheck_,
             custNoCheck_})
        w->setVisible(true);
    for (QPushButton* b : scriptButtons_)
        b->setVisible(true);

    ShowMode();
    if (mode == ProgramMode::Repeater) {
        // Re-opens with the repeater's time-out floors; a modem call keeps
        // the line it stands on.
        if (quarn::RemoteConnectionSet() < 0) ActivateSelectedComSet();
        StartRepeaterLogIn();
    }
    // Framing changes only on a real mode change. Leaving repeater mode first sends the log-out,
    // and the rest of the switch waits for its bytes.
    if (mode != previousMode) {
        line_.SetRepeaterFraming(mode == ProgramMode::Repeater);
        // Tell the repeater to leave its command mode; the rest of the
        // switch follows once the bytes are out (FinishRepeaterLogOut).
        if (previousMode == ProgramMode::Repeater && line_.Protocol()) StartRepeaterLogOut();
        previousMode = mode;
    }
    ApplyCheckBoxRules();
    // Slave mode starts only when no log-in is in progress.
    if (mode == ProgramMode::Slave && !login_) StartSlaveMode();
}

void CQuarnDlg::StartSlaveMode() {
    if (startupPending) return;
    ReadDataField();
    SlaveModeSettings values;
    LoadSlaveModeSettings(settingsPath_, values);
    // The engine timer is armed only if the slave started.
    if (slave_.Start(engine_, values)) StartEngineTimer(kFirstTickPeriod);
}

ComParameterSet* CQuarnDlg::CurrentComSet() {
    // The set stays the one slave mode started on even when reopening it
    // failed, so that its saved values can go back at the end.
    if (comSet < 0 || comSet > 3) return nullptr;
    return &settings_.Com[comSet];
}

void CQuarnDlg::ReopenComSet() {
    ActivateSelectedComSet();
}

void CQuarnDlg::SlaveModeEnded() {
    // Going back to Master runs SetMode's guards; the clip then shows sending again.
    SetMode(ProgramMode::Master);
    clip_->Open(ClipSending, quarn::RemoteConnectionSet() >= 0);
}

void CQuarnDlg::OpenDataRecordEditor() {
    if (Busy()) return;
    // Same path as picking entry 1 in the command box.
    commandCombo_->setCurrentIndex(1);
    OnCommandSelected(1);
}

void CQuarnDlg::OpenMBusOptions() {
    if (Busy()) return;
    CPelkaOptions dlg(TakeMBusOptions(answerListSize), this);
    if (dlg.exec() != QDialog::Accepted) return;
    const MBusOptionsChange c = ApplyMBusOptions(dlg.Values(), settings_, answerListSize);
    if (c.LanguageChanged()) TranslateMedia(c.OldLanguage, c.NewLanguage);
    // A new list size from the options dialog reaches ListArea at once.
    if (c.AnswerListSizeChanged()) {
        answerListSize = c.NewAnswerListSize;
        listArea_->SetAnswerListSize(answerListSize);
    }
}

void CQuarnDlg::OpenSlaveTestOptions() {
    if (Busy()) return;
    CPelkaTestOption dlg(TakeSlaveTestOptions(), this);
    if (dlg.exec() == QDialog::Accepted) ApplySlaveTestOptions(dlg.Values(), settings_);
    // Re-syncs the menu check with the options whatever the dialog's result, without firing its
    // toggled handler.
    const QSignalBlocker block(actEnableTest_);
    actEnableTest_->setChecked(SlaveTestOptionsEnabled());
    SetTitle();
}

void CQuarnDlg::OpenSlaveModeProperties() {
    if (Busy()) return;
    SlaveModeSettings values;
    LoadSlaveModeSettings(settingsPath_, values);
    CPelkaSlaveValues dlg(values, this);
    dlg.SetDataRecordEditor(CPelkaSlaveValues::RecordSetEditor(settings_.DataRecords, &dlg));
    if (dlg.exec() != QDialog::Accepted) return;
    // Slave mode properties live in the settings file; a failed write is reported and not retried.
    if (!SaveSlaveModeSettings(settingsPath_, dlg.Values()))
        QMessageBox::warning(this, QString::fromUtf8(ProgramName()),
                             QStringLiteral("The slave mode properties could not be written to %1.")
                                 .arg(QString::fromStdString(settingsPath_)));
}

// Only stores the password and whether it counts as accepted; testPasswordSet_ marks that a
// password was set this way.
void CQuarnDlg::SetPasswordForTest(const QString& password, bool accept) {
    testPassword_ = password;
    testPasswordAccept_ = accept;
    testPasswordSet_ = true;
}

void CQuarnDlg::SetTitle() {
    if (SlaveTestFaultActive())
        setWindowTitle(QStringLiteral("M-Bus") + QString(46, QLatin1Char(' ')) +
                       QStringLiteral("WARNING: Slave Test Options Active !"));
    else
        setWindowTitle(QStringLiteral("M-Bus"));
}

// ---------------------------------------------------------------------------
// Busy state, menus, layout
// ---------------------------------------------------------------------------

void CQuarnDlg::UpdateEnabledStates() {
    // Another client's turn on the line counts as busy as the engine's own.
    const bool idle = !engine_.Running() && !line_.Held();
    // A lost device keeps the requests usable: the next one opens it again.
    const bool on = line_.IsOpen() && idle;
    for (QPushButton* b :
         {sndNkeButton_, sndUdButton_, reqUd1Button_, slaveSelectButton_, slaveSearchButton_})
        b->setEnabled(on);
    // Idle, REQ_UD2 needs an open line. While the engine runs it stays on as Break. While another
    // client holds the line, it is off.
    reqUd2Button_->setEnabled(idle ? line_.IsOpen() : engine_.Running());
    for (QPushButton* b : {repeat5Button_, repeat6Button_})
        b->setEnabled(on);
    // A script needs one of the four COM sets; a user button may hold a
    // program function that needs no line at all.
    const bool comSetChosen = comSet >= 0 && comSet <= 3;
    // For example, an open line with COM set 2 chosen still leaves a script button disabled while
    // its slot is unassigned.
    for (int i = 0; i < kScriptButtonCount; ++i)
        scriptButtons_[i]->setEnabled(on && comSetChosen && slotAssigned_[i]);
    for (int i = 0; i < kUserButtonCount; ++i)
        userButtons_[i]->setEnabled(
            idle && (line_.IsOpen() || settings_.Scripts[kFirstUserSlot + i].HoldsFunction()));
    // Slave mode can be chosen only with an open line.
    actSlave_->setEnabled(line_.IsOpen());
    for (QWidget* w : std::initializer_list<QWidget*>{
             addressSpin_,   formatCombo_,  dataEdit_,    commandCombo_, idEdit_,
             manEdit_,       genEdit_,      medEdit_,     fabCheck_,     fabEdit_,
             custAddrCheck_, custAddrEdit_, custNoCheck_, custNoEdit_,   slaveCombo_,
             paramButton_,   transView_,    recordView_,  slider_,       helpButton_})
        w->setEnabled(idle);
    for (QRadioButton* r : comRadio_)
        r->setEnabled(idle);
    // Enabling always follows the master layout's rules, whatever the mode.
    const FormLayout form = form_.Layout(true);
    ciEdit_->setEnabled(idle && form.ciEnabled);
    difEdit_->setEnabled(idle && form.difEnabled);
    difCheck_->setEnabled(idle && form.difEnabled);
    // Whole menus go dark while busy. Options is absent, so its busy-disabled entries are switched
    // one by one below.
    for (QMenu* m : {fileMenu_, modeMenu_, toolsMenu_, helpMenu_})
        m->menuAction()->setEnabled(idle);
    for (QAction* a : busyDisabledOptions_)
        a->setEnabled(idle);
}

void CQuarnDlg::EnterBusy() {
    UpdateEnabledStates();
    helpButton_->setIcon(HelpBusyIcon());
    // Forced on after UpdateEnabledStates, which may have disabled it, so Break is clickable from
    // the start of the run.
    reqUd2Button_->setEnabled(true);
    reqUd2Button_->setText(QStringLiteral("&Break"));
}

void CQuarnDlg::LeaveBusy() {
    UpdateEnabledStates();
    // Restores the record list and status line that a visible script run may have replaced.
    recordView_->show();
    statusEdit_->show();
    scriptView_->hide();
    scriptStatusEdit_->hide();
    helpButton_->setIcon(HelpIdleIcon());
    reqUd2Button_->setText(QStringLiteral("&REQ_UD2"));
    // The form is read again after the run.
    ReadForm();
}

void CQuarnDlg::ToggleSlider() {
    sliderOn = !sliderOn;
    actSlider_->setChecked(sliderOn);
    listArea_->SetSliderOn(sliderOn);
}

void CQuarnDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // ListArea re-sizes its lists after the dialog's own layout has taken the new size.
    listArea_->Relayout();
}

void CQuarnDlg::ResetTransmissionList() {
    // The store, the line numbering and both lists are cleared together, so numbering restarts at
    // the first transaction.
    store_.Clear();
    engine_.ResetLineNumber();
    statusEdit_->clear();
    recordModel_->Clear();
    transModel_->Clear();
}

namespace {

// A list that took a search of minutes to fill must not go with one stray
// click; No is the default.
bool ConfirmDiscard(QWidget* parent, const QString& question) {
    return QMessageBox::question(parent, QString::fromUtf8(ProgramName()), question,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

} // namespace

void CQuarnDlg::AskResetTransmissionList() {
    const size_t count = store_.Requests().size();
    // An empty list is reset without asking.
    if (count > 0 &&
        !ConfirmDiscard(this, QStringLiteral("Delete the %1 transaction(s) of the transmission "
                                             "list?\nThey cannot be brought back.")
                                  .arg(count)))
        return;
    ResetTransmissionList();
}

void CQuarnDlg::AskResetSlaveList() {
    const size_t count = slaves_.Entries().size() - 1; // item 0 is "<All slaves>"
    if (count > 0 &&
        !ConfirmDiscard(this, QStringLiteral("Remove the %1 slave(s) from the slave list?\nThe "
                                             "secondary address fields return to wildcards.")
                                  .arg(count)))
        return;
    ResetSlaveList(true);
}

void CQuarnDlg::ResetSlaveList(bool withFields) {
    // With withFields false, as at start, the secondary address fields keep their text; with it,
    // they become wildcards.
    slaves_.Reset();
    SyncSlaveCombo();
    if (!withFields) return;
    ReadForm();
    SelectionFields f = form_.Selection();
    WildcardSelection(f);
    WriteSelectionFields(f);
}

// The combo box mirrors the slave list; its own signals stay quiet, so only
// a choice of the user's reaches SelectSlaveEntry.
void CQuarnDlg::SyncSlaveCombo() {
    const QSignalBlocker block(slaveCombo_);
    const std::vector<std::string>& entries = slaves_.Entries();
    // The box is refilled only when an item differs, so an unchanged list keeps its popup and
    // scroll state.
    bool same = slaveCombo_->count() == static_cast<int>(entries.size());
    for (int i = 0; same && i < slaveCombo_->count(); ++i)
        same = slaveCombo_->itemText(i).toStdString() == entries[static_cast<size_t>(i)];
    if (!same) {
        QStringList items;
        items.reserve(static_cast<qsizetype>(entries.size()));
        for (const std::string& e : entries)
            items << QString::fromStdString(e);
        slaveCombo_->clear();
        slaveCombo_->addItems(items);
    }
    // The combo box always ends on the slave list's own selection.
    slaveCombo_->setCurrentIndex(slaves_.Selected());
}

void CQuarnDlg::SelectSlaveEntry() {
    const int selected = slaves_.Selected();
    const std::string entry =
        selected >= 0 ? slaves_.Entries()[static_cast<size_t>(selected)] : std::string();
    ReadForm();
    SelectionFields f = form_.Selection();
    const EntryChoice choice = ApplySlaveEntry(entry, SlaveListLayout(), f);
    // When the entry amounts to all slaves, the list snaps back to entry 0. For example, picking a
    // slave that matches no field sets the selection to "<All slaves>".
    if (choice.allSlaves && selected != 0) {
        slaves_.Select(0);
        SyncSlaveCombo();
    }
    WriteSelectionFields(f);
    // A negative address means the entry names none, and the address field is left as it was.
    if (choice.address >= 0) {
        form_.SetAddress(choice.address);
        addressSpin_->setValue(form_.Address());
    }
}

void CQuarnDlg::OnCustomerToggled() {
    // The layout is taken before the check boxes apply, so Rebuild can convert each entry from the
    // old column layout to the new one.
    const SlaveLayout before = SlaveListLayout();
    ApplyCheckBoxRules();
    if (!slaveListReady_) return;
    const SlaveLayout after = SlaveListLayout();
    if (before != after) {
        slaves_.Rebuild(before, after);
        SyncSlaveCombo();
    }
    SelectSlaveEntry();
}

void CQuarnDlg::TranslateMedia(int oldLanguage, int newLanguage) {
    slaves_.TranslateMedia(SlaveListLayout(), oldLanguage, newLanguage);
    SyncSlaveCombo();
}

void CQuarnDlg::ShowSlaveListDialog() {
    if (Busy()) return;
    const std::vector<std::string>& all = slaves_.Entries();
    // Entry 0, "<All slaves>", is not shown in the dialog.
    const std::vector<std::string> entries(all.begin() + 1, all.end());
    const int selected = slaves_.Selected();
    // The selection is passed by text, so Replace can find it in the edited list; with entry 0 or
    // nothing selected it is empty.
    const std::string selectedText =
        selected > 0 ? all[static_cast<size_t>(selected)] : std::string();
    CSlaveList dlg(entries, SlaveListLayout(), settings_.Window.SlaveList, this);
    dlg.exec();
    const SlaveListDialogResult result = dlg.Result();
    // The dialog's placement and entries are taken however it was closed.
    settings_.Window.SlaveList = result.placement;
    slaves_.Replace(result.entries, selectedText);
    // The list changes, the selection fields do not: what the user typed
    // there is what the next selection sends.
    SyncSlaveCombo();
}

void CQuarnDlg::CopySlaveList() {
    CopyTextToClipboard(this, SlaveListExportText(slaves_.Entries(), SlaveListLayout()));
}

void CQuarnDlg::SlaveListToSpreadsheet() {
    const std::string text = SlaveListExportText(slaves_.Entries(), SlaveListLayout());
    // The spreadsheet starts only after the text reached the clipboard.
    if (CopyTextToClipboard(this, text) == ClipboardOutcome::Copied) StartSpreadsheet(this, text);
}

// The texts only: the boxes keep what the user ticked.
void CQuarnDlg::WriteSelectionFields(const SelectionFields& f) {
    SelectionFields shown = f;
    shown.fabricationChecked = form_.FabricationChecked();
    shown.customerAddressChecked = form_.CustomerAddressChecked();
    shown.customerNumberChecked = form_.CustomerNumberChecked();
    form_.SetSelection(shown);
    for (FormField field :
         {FormField::Id, FormField::Manufacturer, FormField::Generation, FormField::Medium,
          FormField::Fabrication, FormField::CustomerAddress, FormField::CustomerNumber})
        FieldEdit(field)->setText(QString::fromStdString(form_.Text(field)));
}

void CQuarnDlg::StartLogFile(const std::string& path) {
    // The file first: a log that cannot be written leaves the list as it was.
    if (!store_.StartLog(path, ExportOptionsOf(settings_.Export))) {
        ShowFileError(this, QString::fromStdString(path), store_.LogError());
        return;
    }
    // The list empties only after the log file opened.
    store_.Clear();
    engine_.ResetLineNumber();
    transModel_->Clear();
    TextTableModel::Row row;
    // Five cells: the message in the fourth column and the log path in the fifth.
    row.cells = {"", "", "", kLogDisabledText, path};
    transModel_->AppendRow(std::move(row));
    logErrorShown_ = false;
    ShowLogFileName();
}

void CQuarnDlg::StopLogFile() {
    const std::string path = store_.LogPath();
    const std::string unwritten = store_.StopLogKeepingUnwritten();
    // What never reached the log is offered to another file, not dropped.
    if (!unwritten.empty()) OfferUnwrittenLog(this, path, unwritten);
    // After logging stops, the list starts empty, with numbering back at the start.
    store_.Clear();
    engine_.ResetLineNumber();
    transModel_->Clear();
    ShowLogFileName();
}

void CQuarnDlg::OnLogFileAction() {
    if (store_.Logging()) {
        StopLogFile();
        return;
    }
    const QString path = ChooseLogFile(this);
    if (!path.isEmpty()) StartLogFile(path.toStdString());
}

void CQuarnDlg::ShowLogFileName() {
    const QString path = QString::fromStdString(store_.LogPath());
    logLabel_->setVisible(store_.Logging());
    logLabel_->setText(QStringLiteral("Log: ") + QFileInfo(path).fileName());
    logLabel_->setToolTip(QStringLiteral("Every transaction is written to ") +
                          QDir::toNativeSeparators(path));
}

void CQuarnDlg::OpenDataExportDialog() {
    if (Busy()) return;
    CDataExportDlg dlg(settings_.Export, this);
    if (dlg.exec() == QDialog::Accepted) settings_.Export = dlg.Result();
}

int CQuarnDlg::SelectedOrLastRow() const {
    const QModelIndexList rows = transView_->selectionModel()->selectedRows();
    // Nothing selected gives the last row, which is -1 for an empty list. OpenShowBuffers turns
    // that into 0 and adds 1, so the dialog's rows count from 1.
    return rows.isEmpty() ? transModel_->rowCount() - 1 : rows.front().row();
}

void CQuarnDlg::OpenShowBuffers(int row) {
    // Nothing opens while the engine runs or before any answer is stored.
    if (engine_.Running() || store_.Answers().empty()) return;
    CQuarShow dlg(store_, std::max(row, 0) + 1, settings_.Window.ShowBuffers, this);
    const int last = dlg.Open();
    settings_.Window.ShowBuffers = dlg.Placement();
    // The buffer dialog returns the row it ended on; a valid one is selected and scrolled into
    // view.
    if (last < 0 || last >= transModel_->rowCount()) return;
    transView_->selectRow(last);
    transView_->scrollTo(transModel_->index(last, 0));
}

void CQuarnDlg::ShowTransmissionMenu(const QPoint& globalPos) {
    if (engine_.Running()) return;
    QMenu menu(this);
    AddTransmissionExportEntries(menu, this, transView_, store_, settings_.Export);
    menu.addSeparator();
    QAction* log =
        menu.addAction(QStringLiteral("Save &directly to file"), this, &CQuarnDlg::OnLogFileAction);
    log->setCheckable(true);
    log->setChecked(store_.Logging());
    menu.addAction(QStringLiteral("Show &Buffer"), this,
                   [this] { OpenShowBuffers(SelectedOrLastRow()); });
    menu.addAction(QStringLiteral("&Reset Transmission List"), this,
                   &CQuarnDlg::AskResetTransmissionList);
    QAction* s =
        menu.addAction(QStringLiteral("&List Resizing Slider"), this, &CQuarnDlg::ToggleSlider);
    s->setCheckable(true);
    s->setChecked(sliderOn);
    menu.exec(globalPos);
}

void CQuarnDlg::ShowRecordMenu(const QPoint& globalPos) {
    if (engine_.Running()) return;
    QMenu menu(this);
    AddListExportEntries(menu, this, recordView_, RecordColumnCount);
    menu.addAction(QStringLiteral("Show &Buffer"), this,
                   [this] { OpenShowBuffers(transModel_->rowCount() - 1); });
    // The record under the mouse, else the selected one.
    QModelIndex at = recordView_->indexAt(recordView_->viewport()->mapFromGlobal(globalPos));
    if (!at.isValid()) {
        const QModelIndexList rows = recordView_->selectionModel()->selectedRows();
        if (!rows.isEmpty()) at = rows.front();
    }
    const int row = at.isValid() ? at.row() : -1;
    // Plotting needs a record row with a key and a value that ScaledValueOf can scale.
    const bool plottable = row >= 0 && static_cast<size_t>(row) < recordKeys_.size() &&
                           recordKeys_[row] &&
                           ScaledValueOf(recordModel_->Cell(row, RecordColumnVIB).toStdString(),
                                         recordModel_->Cell(row, RecordColumnValue).toStdString());
    QAction* plot = menu.addAction(QStringLiteral("&Plot value over time"), this,
                                   [this, row] { PlotRecord(row); });
    plot->setEnabled(plottable);
    // Add to plot needs at least one plot window that is still open; closed windows leave null
    // pointers in plotWindows_.
    const bool plotOpen = std::any_of(plotWindows_.begin(), plotWindows_.end(),
                                      [](const QPointer<CPlotWindow>& w) { return !w.isNull(); });
    QAction* addTo = menu.addAction(QStringLiteral("&Add to plot"), this,
                                    [this, row] { PlotRecord(row, true); });
    addTo->setEnabled(plottable && plotOpen);
    QAction* s =
        menu.addAction(QStringLiteral("&List Resizing Slider"), this, &CQuarnDlg::ToggleSlider);
    s->setCheckable(true);
    s->setChecked(sliderOn);
    QAction* sc = menu.addAction(QStringLiteral("Show Script E&xecution"));
    sc->setCheckable(true);
    sc->setChecked(actShowScript_->isChecked());
    // The menu entry drives the main menu's action, so the setting and its handler live in one
    // place.
    connect(sc, &QAction::toggled, actShowScript_, &QAction::setChecked);
    menu.exec(globalPos);
}

void CQuarnDlg::ShowSlaveMenu(const QPoint& pos) {
    if (engine_.Running()) return;
    QMenu menu(this);
    menu.addAction(QStringLiteral("&Show All"), this, &CQuarnDlg::ShowSlaveListDialog);
    menu.addAction(QStringLiteral("Copy &All"), this, &CQuarnDlg::CopySlaveList);
    menu.addAction(QStringLiteral("&Excel (All)"), this, &CQuarnDlg::SlaveListToSpreadsheet);
    menu.addAction(QStringLiteral("&Reset List"), this, &CQuarnDlg::AskResetSlaveList);
    menu.exec(slaveCombo_->mapToGlobal(pos));
}

void CQuarnDlg::ShowHelp(const QString& topic) {
    OpenHelp(*this, topic);
}

void CQuarnDlg::ShowAbout() {
    QMessageBox::about(
        this, QStringLiteral("About Quarn"),
        QStringLiteral("<b>%1</b> %2<br>M-Bus workbench (EN 13757-2/-3): master, "
                       "CPU-repeater client and protocol decoder.<br>Uses the Pelka "
                       "protocol library.")
            .arg(QString::fromUtf8(ProgramName()), QString::fromUtf8(ProgramVersion())));
}

// ---------------------------------------------------------------------------
// Exit
// ---------------------------------------------------------------------------

void CQuarnDlg::ExitProgram() {
    // Refused while an engine step is pending, except during startup. Then the timer stops, any
    // call is hung up, fields and library state go into the settings, which are saved, and the
    // line closes before the dialog ends.
    if (timerPending_ && !startupPending) return;
    KillEngineTimer();
    HangUpAtExit();
    store_.Clear();
    ReadForm();
    StoreFieldsToSettings();
    CaptureFromPelka(settings_);
    ShowSettingsMessage(this, SaveSettingsAtExit(settingsPath_, settings_));
    line_.Close();
    done(QDialog::Accepted);
}

void CQuarnDlg::closeEvent(QCloseEvent* event) {
    if (timerPending_ && !startupPending) {
        event->ignore();
        return;
    }
    // The event is always ignored; the dialog closes only through ExitProgram's done().
    event->ignore();
    ExitProgram();
}

void CQuarnDlg::reject() {
    // Escape also ends here, with the same guard and save as closing the window.
    if (timerPending_ && !startupPending) return;
    ExitProgram();
}

void CQuarnDlg::accept() {
    if (timerPending_ && !startupPending) return;
    ExitProgram();
}
