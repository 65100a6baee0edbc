/*
 * Shows the modem settings and runs one connect or hang-up ModemProcedure at a time. Start creates
 * the procedure from the controls, and RunStep calls its Step. RunStep then either re-arms the
 * single-shot timer with the returned wait or, on a negative wait, drops the procedure and returns
 * to idle. While a procedure exists, the edit controls and Connect, Hang Up and Close are
 * disabled, only Break is enabled, and Escape and closing are refused. A listener on the line
 * calls ShowLineState, so Connect and Hang Up follow whether another client holds the line.
 */
#include "remote/qt/Telephone.h"

#include "config/Settings.h"
#include "engine/BusLine.h"
#include "remote/RemoteConnection.h"
#include "widgets/qt/WindowHelp.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace quarn {

Telephone::Telephone(ModemLine line, std::string settingsPath, QWidget* parent)
    : QDialog(parent), line_(std::move(line)), settingsPath_(std::move(settingsPath)) {
    setWindowTitle(QStringLiteral("Remote Connection"));
    setObjectName(QStringLiteral("remoteConnection"));
    // Build must run first, because ShowSettings and the status text write into the controls it
    // creates.
    Build();
    RemoteSettings s;
    LoadRemoteSettings(settingsPath_, s);
    ShowSettings(s);
    // A connection that is already recorded, for example one made by an earlier window, is shown
    // as established.
    if (RemoteConnectionSet() >= 0) statusEdit_->setText(QString::fromUtf8(kRemoteEstablished));
    stepTimer_.setSingleShot(true);
    connect(&stepTimer_, &QTimer::timeout, this, &Telephone::RunStep);
    // The listener id is kept so the destructor can remove it; without a line nothing is
    // registered.
    if (line_.line) lineListener_ = line_.line->AddHolderListener([this] { ShowLineState(); });
    SetIdle(true);
}

Telephone::~Telephone() {
    // The timer is stopped before the procedure is destroyed, so no pending step fires during
    // destruction.
    stepTimer_.stop();
    procedure_.reset();
    if (line_.line) line_.line->RemoveHolderListener(lineListener_);
}

void Telephone::Build() {
    auto* root = new QVBoxLayout(this);

    auto* numbers = new QFormLayout;
    numberEdit_ = new QLineEdit(this);
    numberEdit_->setObjectName(QStringLiteral("numberEdit"));
    numberEdit_->setMaxLength(kTelephoneNumberChars);
    numbers->addRow(QStringLiteral("&Phone Number:"), numberEdit_);
    initEdit_ = new QLineEdit(this);
    initEdit_->setObjectName(QStringLiteral("initEdit"));
    initEdit_->setMaxLength(kInitStringChars);
    numbers->addRow(QStringLiteral("&Init String:"), initEdit_);
    root->addLayout(numbers);

    auto* options = new QGroupBox(QStringLiteral("Modem"), this);
    auto* ol = new QVBoxLayout(options);
    const auto check = [&](QCheckBox*& box, const char* text, const char* name) {
        box = new QCheckBox(QString::fromUtf8(text), options);
        box->setObjectName(QString::fromUtf8(name));
        ol->addWidget(box);
    };
    check(toneCheck_, "&Touchtone Dialing", "toneCheck");
    check(noDialToneCheck_, "Do not &wait for dial tone", "noDialToneCheck");
    check(dtrCheck_, "Automatically Raise &DTR and RTS", "dtrCheck");
    check(parityCheck_, "Automatically Switch to No &Parity", "parityCheck");
    auto* spinRow = new QHBoxLayout;
    timeoutSpin_ = new QSpinBox(options);
    timeoutSpin_->setObjectName(QStringLiteral("timeoutSpin"));
    // The spin box allows up to kMaxAdditionalTimeout ms; the 2000 default is replaced by
    // ShowSettings.
    timeoutSpin_->setRange(0, kMaxAdditionalTimeout);
    timeoutSpin_->setSingleStep(10);
    timeoutSpin_->setValue(2000);
    spinRow->addWidget(timeoutSpin_);
    spinRow->addWidget(new QLabel(QStringLiteral("Additional TO [ms]"), options));
    spinRow->addStretch();
    ol->addLayout(spinRow);
    root->addWidget(options);

    statusEdit_ = new QLineEdit(this);
    statusEdit_->setObjectName(QStringLiteral("statusEdit"));
    statusEdit_->setReadOnly(true);
    root->addWidget(statusEdit_);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("progress"));
    // 16 is only the initial maximum; ShowProgress takes the range from the procedure on every
    // step.
    progress_->setRange(0, 16);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    root->addWidget(progress_);

    auto* buttons = new QHBoxLayout;
    const auto button = [&](QPushButton*& b, const char* text, const char* name) {
        b = new QPushButton(QString::fromUtf8(text), this);
        b->setObjectName(QString::fromUtf8(name));
        // With autoDefault off no button becomes the dialog's default, so Enter in an edit field
        // presses none of them.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    };
    button(connectButton_, "Co&nnect", "connectButton");
    button(hangUpButton_, "Hang &Up", "hangUpButton");
    button(breakButton_, "&Break", "breakButton");
    button(closeButton_, "&Close", "closeButton");
    QPushButton* help = nullptr;
    button(help, "&Help", "helpButton");
    quarn::GiveHelp(*this, QStringLiteral("remote.html"), help);
    root->addLayout(buttons);

    connect(connectButton_, &QPushButton::clicked, this, &Telephone::OnConnect);
    connect(hangUpButton_, &QPushButton::clicked, this, &Telephone::OnHangUp);
    connect(breakButton_, &QPushButton::clicked, this, &Telephone::OnBreak);
    connect(closeButton_, &QPushButton::clicked, this, &Telephone::OnClose);
}

void Telephone::ShowSettings(const RemoteSettings& s) {
    numberEdit_->setText(QString::fromStdString(s.TelephoneNumber));
    initEdit_->setText(QString::fromStdString(s.InitString));
    toneCheck_->setChecked(s.TouchToneDialing != 0);
    noDialToneCheck_->setChecked(s.DialToneWait != 0);
    dtrCheck_->setChecked(s.DTRLine != 0);
    parityCheck_->setChecked(s.ParityBit != 0);
    timeoutSpin_->setValue(s.AdditionalTimeout);
}

RemoteSettings Telephone::ReadControls() const {
    RemoteSettings s;
    s.TelephoneNumber = numberEdit_->text().toStdString();
    s.InitString = initEdit_->text().toStdString();
    s.TouchToneDialing = toneCheck_->isChecked() ? 1 : 0;
    s.DialToneWait = noDialToneCheck_->isChecked() ? 1 : 0;
    s.DTRLine = dtrCheck_->isChecked() ? 1 : 0;
    s.ParityBit = parityCheck_->isChecked() ? 1 : 0;
    s.AdditionalTimeout = timeoutSpin_->value();
    return s;
}

QString Telephone::StatusText() const {
    return statusEdit_->text();
}

int Telephone::ProgressValue() const {
    return progress_->value();
}

void Telephone::SetIdle(bool idle) {
    // Connect, Hang Up and Close are disabled while running, so neither a second procedure nor
    // Close's save can start; Break is enabled in the opposite case.
    for (QWidget* w : std::initializer_list<QWidget*>{
             numberEdit_, initEdit_, toneCheck_, noDialToneCheck_, dtrCheck_, parityCheck_,
             timeoutSpin_, connectButton_, hangUpButton_, closeButton_})
        w->setEnabled(idle);
    breakButton_->setEnabled(!idle);
    // This runs last so that, when idle, a held line can disable Connect and Hang Up again after
    // the loop enabled them.
    ShowLineState();
}

void Telephone::ShowLineState() {
    // While a procedure runs, the buttons stay as SetIdle left them (disabled), whatever the
    // holder does.
    if (procedure_) return;
    // Example: with the line held, both buttons are disabled and show RefusalText as a tooltip;
    // once it is released they are enabled with an empty tooltip.
    const bool other = line_.line && line_.line->Held();
    const QString why = other ? QString::fromStdString(line_.line->RefusalText()) : QString();
    for (QPushButton* b : {connectButton_, hangUpButton_}) {
        b->setEnabled(!other);
        b->setToolTip(why);
    }
}

void Telephone::OnConnect() {
    if (Running()) return;
    // An existing connection record (set 0 ... 3) blocks a second dial and only shows a status
    // text.
    if (RemoteConnectionSet() >= 0) {
        statusEdit_->setText(QString::fromUtf8(kRemoteHangUpFirst));
        return;
    }
    Start(ModemProcedure::Kind::Connect, kRemoteInitialising);
}

void Telephone::OnHangUp() {
    // Hang Up is allowed whatever the connection record holds.
    if (!Running()) Start(ModemProcedure::Kind::HangUp, kRemoteHangingUp);
}

void Telephone::OnBreak() {
    if (!procedure_) return;
    // Break is disabled at once, so a second press cannot call Break again during the same
    // procedure.
    breakButton_->setEnabled(false);
    // The carrier wait ends at once rather than at its next one-second look.
    if (procedure_->Break()) {
        stepTimer_.stop();
        RunStep();
    }
}

void Telephone::OnClose() {
    if (Running()) return;
    // Settings are saved only on this path; closing through the title bar or Escape does not save
    // them.
    SaveRemoteSettings(settingsPath_, ReadControls());
    close();
}

void Telephone::Start(ModemProcedure::Kind kind, const char* status) {
    // The procedure gets a snapshot of the controls, so later edits cannot reach it.
    auto procedure = std::make_unique<ModemProcedure>(kind, line_, ReadControls());
    // When Start fails, the procedure is discarded with its status shown and the window stays
    // idle.
    if (!procedure->Start()) {
        statusEdit_->setText(QString::fromStdString(procedure->Status()));
        return;
    }
    statusEdit_->setText(QString::fromUtf8(status));
    // procedure_ is set before SetIdle, so ShowLineState returns early and leaves Connect and Hang
    // Up disabled; the first step then runs at once rather than from the timer.
    procedure_ = std::move(procedure);
    SetIdle(false);
    emit procedureRunning(true);
    RunStep();
}

void Telephone::RunStep() {
    if (!procedure_) return;
    // A wait of 0 or more is the number of milliseconds to the next step; a negative value ends
    // the procedure.
    const int wait = procedure_->Step();
    ShowProgress();
    if (wait >= 0) {
        stepTimer_.start(wait);
        return;
    }
    // The reset comes before SetIdle(true), so ShowLineState sees no procedure and applies the
    // line's holder state.
    procedure_.reset();
    SetIdle(true);
    emit procedureRunning(false);
}

void Telephone::ShowProgress() {
    // An empty status keeps the last text shown, for example the starting status that Start wrote.
    if (!procedure_->Status().empty())
        statusEdit_->setText(QString::fromStdString(procedure_->Status()));
    progress_->setRange(0, procedure_->ProgressMax());
    progress_->setValue(procedure_->ProgressPos());
}

void Telephone::reject() {
    // Escape while running does nothing, and the dialog stays open.
    if (!Running()) QDialog::reject();
}

void Telephone::closeEvent(QCloseEvent* event) {
    if (Running()) {
        // Ignoring the event keeps the window open until the procedure ends.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace quarn
