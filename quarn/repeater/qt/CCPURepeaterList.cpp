/*
 * Non-modal dialog for editing the repeater's slave list and moving it to and from the repeater.
 * The edits above the tree hold one row: Add and Update turn them into a row through Fields, and
 * clicking a row copies it back through ShowFields. Read and Write create a RepeaterTransfer on
 * the host's line, and a 100 ms timer calls its Step until it ends while SetTransferControls locks
 * the rest of the window. A holder listener on the line keeps Read and Write disabled, with the
 * holder's refusal text as tooltip, while another client holds it.
 */
#include "repeater/qt/CCPURepeaterList.h"

#include "base/Version.h"
#include "config/qt/SettingsPath.h"
#include "engine/BusLine.h"
#include "pelka/Pelka.h"
#include "slaves/SlaveList.h"
#include "widgets/qt/InputMarks.h"
#include "widgets/qt/WindowHelp.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>

using quarn::RepeaterFields;
using quarn::RepeaterRow;
using quarn::RepeaterTransfer;

namespace {

constexpr int kTickMs = 100;

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Not auto-default, so no button becomes the dialog's default as the focus moves, and Enter in an
// edit presses none.
QPushButton* Button(const char* text, const char* name, QWidget* parent) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(QLatin1String(name));
    b->setAutoDefault(false);
    return b;
}

} // namespace

// The listener runs ShowLineState whenever the line's holder changes; the call at the end sets the
// Read and Write buttons for the state at opening.
CCPURepeaterList::CCPURepeaterList(CpuRepeaterHost host, QWidget* parent)
    : QDialog(parent), host_(std::move(host)) {
    setObjectName(QStringLiteral("cpuRepeaterList"));
    setWindowTitle(QStringLiteral("CPU-Repeater Slave List"));
    setModal(false);
    BuildControls();
    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, &CCPURepeaterList::OnTick);
    if (host_.line) lineListener_ = host_.line->AddHolderListener([this] { ShowLineState(); });
    ShowLineState();
}

// The timer stops first so no tick reaches the transfer, and resetting the transfer restores
// framing and releases the line before the listener is removed.
CCPURepeaterList::~CCPURepeaterList() {
    timer_.stop();
    transfer_.reset();
    if (host_.line) host_.line->RemoveHolderListener(lineListener_);
}

void CCPURepeaterList::BuildControls() {
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);

    // Read-only, frameless, unfocusable and transparent, so the edit reads like a caption above
    // the fields.
    defaultLine_ = new QLineEdit(QStringLiteral("Default"), this);
    defaultLine_->setObjectName(QStringLiteral("defaultLine"));
    defaultLine_->setReadOnly(true);
    defaultLine_->setFrame(false);
    defaultLine_->setFocusPolicy(Qt::NoFocus);
    defaultLine_->setStyleSheet(
        QStringLiteral("QLineEdit { background: transparent; color: palette(window-text); }"));

    // Each field edit is sized for its length plus one W in the fixed font, plus 12 pixels: PAdr
    // with 3 characters is as wide as four W. The event filter lets eventFilter check PAdr keys
    // and select or tidy each edit on focus changes.
    auto edit = [&](const char* name, int length, const char* text) {
        auto* e = new QLineEdit(QString::fromUtf8(text), this);
        e->setObjectName(QLatin1String(name));
        e->setMaxLength(length);
        e->setFont(fixed);
        const int w = QFontMetrics(fixed).horizontalAdvance(QString(length + 1, QLatin1Char('W')));
        e->setMinimumWidth(w + 12);
        e->installEventFilter(this);
        return e;
    };
    padrEdit_ = edit("padrEdit", 3, "0");
    padrEdit_->setToolTip(tr("Primary address 0 … 255"));
    idEdit_ = edit("idEdit", 8, "");
    manEdit_ = edit("manEdit", 3, "");
    geEdit_ = edit("geEdit", 2, "00");

    mediumBox_ = new QComboBox(this);
    mediumBox_->setObjectName(QStringLiteral("mediumBox"));
    mediumBox_->setFont(fixed);
    mediumBox_->setMaxVisibleItems(16);
    FillMediumBox();
    baudBox_ = new QComboBox(this);
    baudBox_->setObjectName(QStringLiteral("baudBox"));
    baudBox_->setFont(fixed);
    for (const std::string& t : quarn::RepeaterBaudTexts())
        baudBox_->addItem(Q(t));

    // Labels on row 0 above their fields on row 1; column 4, the medium box, takes the spare
    // width.
    auto* edits = new QGridLayout;
    const char* labels[] = {"PAdr", "Device ID", "Man", "Ge", "Medium", "Baud"};
    QWidget* fields[] = {padrEdit_, idEdit_, manEdit_, geEdit_, mediumBox_, baudBox_};
    for (int i = 0; i < 6; ++i) {
        auto* l = new QLabel(QString::fromUtf8(labels[i]), this);
        l->setBuddy(fields[i]);
        edits->addWidget(l, 0, i);
        edits->addWidget(fields[i], 1, i);
    }
    edits->setColumnStretch(4, 1);

    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("repeaterList"));
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setFont(fixed);
    QStringList headers;
    for (const char* h : quarn::RepeaterHeaders())
        headers << QString::fromUtf8(h);
    list_->setHeaderLabels(headers);
    const QFontMetrics fm(fixed);
    // Each of the six columns is as wide as its sample text plus 16 pixels; the last one stretches
    // with the window.
    const char* samples[] = {"  255 ", "12345678 ", "WWW ", "Ge ", "Medium ", "9600 Bd "};
    for (int c = 0; c < 6; ++c)
        list_->header()->resizeSection(c, fm.horizontalAdvance(QLatin1String(samples[c])) + 16);
    list_->header()->setStretchLastSection(true);
    list_->setMinimumHeight(260);
    // Only a click copies a row into the edits; moving the current row with the keys does not.
    connect(list_, &QTreeWidget::itemClicked, this, [this] { OnRowClicked(); });

    addButton_ = Button("&Add", "addButton", this);
    removeButton_ = Button("&Remove", "removeButton", this);
    updateButton_ = Button("&Update", "updateButton", this);
    writeButton_ = Button("&Write", "writeButton", this);
    readButton_ = Button("R&ead", "readButton", this);
    loadButton_ = Button("&Load", "loadButton", this);
    saveButton_ = Button("&Save", "saveButton", this);
    getButton_ = Button("&Get", "getButton", this);
    closeButton_ = Button("&Close", "closeButton", this);
    connect(addButton_, &QPushButton::clicked, this, &CCPURepeaterList::OnAdd);
    connect(removeButton_, &QPushButton::clicked, this, &CCPURepeaterList::OnRemove);
    connect(updateButton_, &QPushButton::clicked, this, &CCPURepeaterList::OnUpdate);
    connect(writeButton_, &QPushButton::clicked, this, &CCPURepeaterList::OnWrite);
    connect(readButton_, &QPushButton::clicked, this, &CCPURepeaterList::OnRead);
    connect(loadButton_, &QPushButton::clicked, this, &CCPURepeaterList::OnLoad);
    connect(saveButton_, &QPushButton::clicked, this, &CCPURepeaterList::OnSave);
    connect(getButton_, &QPushButton::clicked, this, &CCPURepeaterList::OnGet);
    connect(closeButton_, &QPushButton::clicked, this, &QDialog::close);

    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {addButton_, removeButton_, updateButton_})
        buttons->addWidget(b);
    buttons->addSpacing(12);
    for (QPushButton* b : {readButton_, writeButton_})
        buttons->addWidget(b);
    buttons->addSpacing(12);
    for (QPushButton* b : {loadButton_, saveButton_, getButton_})
        buttons->addWidget(b);
    buttons->addStretch(1);
    auto* help = Button("&Help", "helpButton", this);
    quarn::GiveHelp(*this, QStringLiteral("cpurepeater.html"), help);
    buttons->addWidget(help);
    buttons->addWidget(closeButton_);

    auto* left = new QVBoxLayout;
    left->addWidget(defaultLine_);
    left->addLayout(edits);
    left->addWidget(list_, 1);

    auto* top = new QHBoxLayout(this);
    top->addLayout(left, 1);
    top->addLayout(buttons);
    resize(640, 440);
}

// Refills only when PelkaLanguage differs from the language of the last fill, keeping the chosen
// index; with nothing chosen, currentIndex is -1 and index 0 is taken.
void CCPURepeaterList::FillMediumBox() {
    if (mediumLanguage_ == PelkaLanguage) return;
    mediumLanguage_ = PelkaLanguage;
    const int index = std::max(mediumBox_->currentIndex(), 0);
    mediumBox_->clear();
    for (const std::string& t : quarn::RepeaterMediumTexts())
        mediumBox_->addItem(Q(t));
    mediumBox_->setCurrentIndex(index);
}

void CCPURepeaterList::showEvent(QShowEvent* event) {
    FillMediumBox(); // the language may have changed while the window was closed
    QDialog::showEvent(event);
}

bool CCPURepeaterList::eventFilter(QObject* watched, QEvent* event) {
    auto* edit = qobject_cast<QLineEdit*>(watched);
    // Only digit keys in PAdr are checked; all other keys, editing keys included, reach the edit
    // unchanged.
    if (edit == padrEdit_ && event->type() == QEvent::KeyPress) {
        // "300" must not quietly become 30 or 255: the digit that leaves the
        // range is refused where it is typed.
        const QString typed = static_cast<QKeyEvent*>(event)->text();
        if (typed.size() == 1 && typed[0].isDigit()) {
            const QString next = quarn::TextAfterTyping(*edit, typed);
            // With 25 in the edit, typing 6 gives 256 and is refused; with 30, typing 0 gives 300,
            // refused too. The length test also catches leading zeros: 025 plus 5 gives 0255,
            // refused though its value is 255.
            if (next.size() > 3 || next.toInt() > 255) {
                quarn::FlashRefused(*edit);
                QToolTip::showText(edit->mapToGlobal(QPoint(0, edit->height())),
                                   tr("PAdr is 0 … 255: %1 is no address").arg(next), edit);
                // Returning true swallows the key, so the text stays as it was.
                return true;
            }
        }
    }
    if (edit && event->type() == QEvent::FocusIn) {
        // Selected after the click that brought the focus has placed the cursor.
        QTimer::singleShot(0, edit, &QLineEdit::selectAll);
    } else if (edit && event->type() == QEvent::FocusOut) {
        // Leaving an edit tidies its text at once, so the edit shows what a row would receive.
        NormalizeField(edit);
    }
    return QDialog::eventFilter(watched, event);
}

// Each of the four edits has its own normaliser and any other widget keeps its text. setText runs
// only on a change, since it would reset the cursor and undo history of an unchanged edit.
void CCPURepeaterList::NormalizeField(QLineEdit* edit) {
    const std::string text = edit->text().toStdString();
    std::string tidy = text;
    if (edit == padrEdit_)
        tidy = quarn::NormalizeRepeaterAddress(text);
    else if (edit == idEdit_)
        tidy = quarn::NormalizeRepeaterId(text);
    else if (edit == manEdit_)
        tidy = quarn::NormalizeRepeaterMan(text);
    else if (edit == geEdit_)
        tidy = quarn::NormalizeRepeaterVersion(text);
    if (tidy != text) edit->setText(Q(tidy));
}

// All four edits are tidied first, so the row is built from normalised text even while an edit
// still has the focus. An unset combo index of -1 is stored as 0.
RepeaterFields CCPURepeaterList::Fields() {
    for (QLineEdit* e : {padrEdit_, idEdit_, manEdit_, geEdit_})
        NormalizeField(e);
    RepeaterFields f;
    f.address = padrEdit_->text().toStdString();
    f.id = idEdit_->text().toStdString();
    f.man = manEdit_->text().toStdString();
    f.version = geEdit_->text().toStdString();
    f.medium = std::max(mediumBox_->currentIndex(), 0);
    f.baud = std::max(baudBox_->currentIndex(), 0);
    return f;
}

// Fills the edits back from a row; the texts go in as given, without normalising.
void CCPURepeaterList::ShowFields(const RepeaterFields& f) {
    padrEdit_->setText(Q(f.address));
    idEdit_->setText(Q(f.id));
    manEdit_->setText(Q(f.man));
    geEdit_->setText(Q(f.version));
    mediumBox_->setCurrentIndex(f.medium);
    baudBox_->setCurrentIndex(f.baud);
}

namespace {

constexpr int kBaudColumn = 5;

// The baud column shows the rate ("2400 Bd") and keeps the row's index
// ("3") beside it, which the file and the repeater take.
RepeaterRow RowOf(const QTreeWidgetItem* item) {
    RepeaterRow row;
    for (int c = 0; c < quarn::kRepeaterColumns; ++c)
        row[static_cast<size_t>(c)] = item->text(c).toStdString();
    // Rows set through SetRow always carry this data; without it the visible text is used as it
    // stands.
    const QVariant index = item->data(kBaudColumn, Qt::UserRole);
    if (index.isValid()) row[kBaudColumn] = index.toString().toStdString();
    return row;
}

} // namespace

std::vector<RepeaterRow> CCPURepeaterList::Rows() const {
    std::vector<RepeaterRow> rows;
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        rows.push_back(RowOf(list_->topLevelItem(i)));
    return rows;
}

// index must name an existing row. Every column's text is set from the row, the raw baud text is
// stored beside it, and a single digit below the number of rates is shown as that rate: '3' with
// at least four rates shows the fourth rate trimmed, while '12' or 'x' stays visible as given.
void CCPURepeaterList::SetRow(int index, const RepeaterRow& row) {
    QTreeWidgetItem* item = list_->topLevelItem(index);
    for (int c = 0; c < quarn::kRepeaterColumns; ++c)
        item->setText(c, Q(row[static_cast<size_t>(c)]));
    const std::string& baud = row[kBaudColumn];
    const std::vector<std::string> rates = quarn::RepeaterBaudTexts();
    const bool known = baud.size() == 1 && baud[0] >= '0' && baud[0] < '0' + int(rates.size());
    item->setData(kBaudColumn, Qt::UserRole, Q(baud));
    if (known) item->setText(kBaudColumn, Q(rates[static_cast<size_t>(baud[0] - '0')]).trimmed());
}

void CCPURepeaterList::AppendRow(const RepeaterRow& row) {
    list_->addTopLevelItem(new QTreeWidgetItem(list_));
    SetRow(list_->topLevelItemCount() - 1, row);
}

void CCPURepeaterList::SetRows(const std::vector<RepeaterRow>& rows) {
    list_->clear();
    for (const RepeaterRow& r : rows)
        AppendRow(r);
}

// Appends even a row already in the list, selects it and moves the focus to PAdr for the next
// entry.
void CCPURepeaterList::OnAdd() {
    AppendRow(quarn::RepeaterRowOf(Fields()));
    QTreeWidgetItem* item = list_->topLevelItem(list_->topLevelItemCount() - 1);
    list_->setCurrentItem(item);
    list_->scrollToItem(item);
    padrEdit_->setFocus();
}

void CCPURepeaterList::OnRemove() {
    QTreeWidgetItem* item = list_->currentItem();
    // A current item need not be selected, so only a selected row is removed.
    if (!item || !item->isSelected()) return;
    const int at = list_->indexOfTopLevelItem(item);
    delete list_->takeTopLevelItem(at);
    const int count = list_->topLevelItemCount();
    if (count == 0) return;
    // The row now at the same index becomes current, or else the last one: removing index 4 of 5
    // leaves 4 rows and selects index 3.
    QTreeWidgetItem* next = list_->topLevelItem(std::min(at, count - 1));
    list_->setCurrentItem(next);
    list_->scrollToItem(next);
}

// Replaces the selected row in place with the edits' contents.
void CCPURepeaterList::OnUpdate() {
    QTreeWidgetItem* item = list_->currentItem();
    if (!item || !item->isSelected()) return;
    SetRow(list_->indexOfTopLevelItem(item), quarn::RepeaterRowOf(Fields()));
}

void CCPURepeaterList::OnRowClicked() {
    QTreeWidgetItem* item = list_->currentItem();
    if (!item) return;
    ShowFields(quarn::RepeaterFieldsOf(RowOf(item)));
}

// Appends the host's slave entries after the existing rows; without a slaveEntries callback
// nothing happens, and without a slaveLayout callback the Standard layout is used.
void CCPURepeaterList::OnGet() {
    if (!host_.slaveEntries) return;
    const quarn::SlaveLayout layout =
        host_.slaveLayout ? host_.slaveLayout() : quarn::SlaveLayout::Standard;
    for (const RepeaterRow& r : quarn::RepeaterRowsOfSlaveEntries(host_.slaveEntries(), layout))
        AppendRow(r);
}

// Opens in the program data folder on the last file's name, since lastFile_ holds only a file
// name; returns an empty string when cancelled. A name typed without a suffix gets .MBC.
QString CCPURepeaterList::FileDialog(bool save) {
    const QString folder = QString::fromStdString(quarn::ProgramDataDirectory());
    QFileDialog dlg(this, save ? QStringLiteral("Save") : QStringLiteral("Open"),
                    QDir(folder).filePath(lastFile_),
                    QStringLiteral("M-Bus CPU-Repeater Slave Lists (*.MBC)"));
    dlg.setObjectName(QStringLiteral("mbcFileDialog"));
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dlg.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dlg.setDefaultSuffix(QStringLiteral("MBC"));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
    return dlg.selectedFiles().front();
}

void CCPURepeaterList::OnLoad() {
    const QString path = FileDialog(false);
    if (!path.isEmpty()) LoadFile(path);
}

void CCPURepeaterList::OnSave() {
    // An empty list is never saved; SaveFile repeats the check.
    if (list_->topLevelItemCount() == 0) return;
    const QString path = FileDialog(true);
    if (!path.isEmpty()) SaveFile(path);
}

void CCPURepeaterList::LoadFile(const QString& path) {
    std::vector<RepeaterRow> rows;
    const quarn::FileReport report = quarn::LoadRepeaterList(path.toStdString(), rows);
    if (!report.ok) {
        // The list stays as it was.
        Message(QStringLiteral("The file %1 could not be read:\n%2")
                    .arg(QDir::toNativeSeparators(path), QString::fromStdString(report.error)));
        return;
    }
    // lastFile_ changes only after a successful read, so the next dialog starts at this file.
    lastFile_ = QFileInfo(path).fileName();
    SetRows(rows);
    // The usable rows are already shown when the unusable lines are reported.
    if (!report.lines.empty())
        Message(QStringLiteral("Some lines of the file could not be used:\n%1")
                    .arg(QString::fromStdString(report.Text()).trimmed()));
}

void CCPURepeaterList::SaveFile(const QString& path) {
    if (list_->topLevelItemCount() == 0) return;
    const quarn::FileReport report = quarn::SaveRepeaterList(path.toStdString(), Rows());
    if (report.ok) {
        // Only a file written without error becomes the next dialog's starting name.
        lastFile_ = QFileInfo(path).fileName();
        return;
    }
    Message(QStringLiteral("The file %1 could not be written:\n%2")
                .arg(QDir::toNativeSeparators(path), QString::fromStdString(report.error)));
}

void CCPURepeaterList::Message(const char* text) {
    Message(QString::fromUtf8(text));
}

void CCPURepeaterList::Message(const QString& text) {
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(quarn::ProgramName()), text,
                    QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("repeaterMessage"));
    box.exec();
}

void CCPURepeaterList::OnRead() {
    // While a transfer runs this button reads Break and stops it, a write as well as a read; the
    // transfer ends at its next decision, not here.
    if (transfer_) {
        transfer_->Break();
        return;
    }
    StartTransfer(RepeaterTransfer::Kind::Read,
                  "Not connected to CPU-Repeater! Download not possible");
}

bool CCPURepeaterList::Ask(const char* text) {
    QMessageBox box(QMessageBox::Question, QString::fromUtf8(quarn::ProgramName()),
                    QString::fromUtf8(text), QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("repeaterQuestion"));
    // No is the default, so Enter does not confirm.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void CCPURepeaterList::OnWrite() {
    if (transfer_) return;
    // Checked here as well as in StartTransfer, so a missing repeater is reported before the
    // empty-list question.
    if (!InRepeaterMode()) {
        Message("Not connected to CPU-Repeater! Download not possible.");
        return;
    }
    // The window opens empty and a failed read empties it: an empty list
    // written by mistake would erase everything the repeater knows.
    if (list_->topLevelItemCount() == 0 &&
        !Ask("The list is empty.\nWriting it erases the slave list of the CPU-Repeater.\n"
             "Write the empty list?"))
        return;
    StartTransfer(RepeaterTransfer::Kind::Write,
                  "Not connected to CPU-Repeater! Download not possible.");
}

bool CCPURepeaterList::InRepeaterMode() const {
    return host_.mode && host_.mode() == quarn::ProgramMode::Repeater;
}

void CCPURepeaterList::StartTransfer(RepeaterTransfer::Kind kind, const char* notConnected) {
    if (!InRepeaterMode()) {
        Message(notConnected);
        return;
    }
    // Without a line nothing starts and no message is shown.
    if (!host_.line) return;
    auto transfer = std::make_unique<RepeaterTransfer>(
        *host_.line, kind,
        kind == RepeaterTransfer::Kind::Write ? Rows() : std::vector<RepeaterRow>{});
    // Another client holds the line (Read and Write say so while disabled).
    if (!transfer->Start()) return;
    // The list is emptied only once Start has succeeded, so a read refused by the line leaves it
    // untouched; the rows arrive in EndTransfer.
    if (kind == RepeaterTransfer::Kind::Read) list_->clear();
    // transfer_ is set before SetTransferControls so that ShowLineState counts the line as held by
    // this window.
    transfer_ = std::move(transfer);
    SetTransferControls(true);
    timer_.start();
}

void CCPURepeaterList::OnTick() {
    // A tick without a transfer only stops the timer.
    if (!transfer_) {
        timer_.stop();
        return;
    }
    const RepeaterTransfer::Outcome o = transfer_->Step();
    if (o != RepeaterTransfer::Outcome::Running) EndTransfer(o);
}

void CCPURepeaterList::EndTransfer(RepeaterTransfer::Outcome outcome) {
    timer_.stop();
    // Kind and rows are copied out first because the reset destroys the transfer.
    const RepeaterTransfer::Kind kind = transfer_->TransferKind();
    std::vector<RepeaterRow> rows = transfer_->Rows();
    transfer_.reset(); // the framing is back on before anything is shown
    SetTransferControls(false);
    const bool ok = outcome == RepeaterTransfer::Outcome::Done;
    // A failed read leaves the list empty, since StartTransfer cleared it; a successful write
    // shows nothing.
    if (kind == RepeaterTransfer::Kind::Read) {
        if (ok)
            SetRows(rows);
        else
            Message("Unable to download slavelist!");
    } else if (!ok) {
        Message("Unable to upload slavelist!");
    }
}

void CCPURepeaterList::SetTransferControls(bool running) {
    // The Read button stays enabled and becomes Break; every other control, Close included, is
    // locked while running.
    readButton_->setText(running ? QStringLiteral("&Break") : QStringLiteral("R&ead"));
    for (QWidget* w : std::initializer_list<QWidget*>{
             addButton_, removeButton_, updateButton_, writeButton_, loadButton_, saveButton_,
             getButton_, closeButton_, list_, padrEdit_, idEdit_, manEdit_, geEdit_, mediumBox_,
             baudBox_})
        w->setEnabled(!running);
    // ShowLineState has the last word on Read and Write, overriding the enabling above.
    ShowLineState();
}

void CCPURepeaterList::ShowLineState() {
    // Own transfer: Read enabled as Break, Write disabled. Other holder: both disabled, with the
    // holder's refusal text as tooltip. Free line: both enabled, tooltips cleared.
    const bool mine = transfer_ != nullptr;
    const bool other = !mine && host_.line && host_.line->Held();
    readButton_->setEnabled(!other);
    writeButton_->setEnabled(!mine && !other);
    const QString why = other ? Q(host_.line->RefusalText()) : QString();
    readButton_->setToolTip(why);
    writeButton_->setToolTip(why);
}

void CCPURepeaterList::closeEvent(QCloseEvent* event) {
    // The window can still be closed from its frame while Close is disabled; the reset restores
    // framing and releases the line without a message.
    if (transfer_) {
        // Closing stops the transfer at once and gives the line back.
        timer_.stop();
        transfer_.reset();
        SetTransferControls(false);
    }
    QDialog::closeEvent(event);
}
