/*
 * Fills the Show Buffers dialog for one transaction of a TransactionStore. The constructor builds
 * the number field, two byte lists, the two text lines and the decoded-record table, then calls
 * ShowTransaction, which clears every view and refills it from the store's request and answer at
 * the chosen index. The number field's valueChanged calls ShowTransaction again; ShowTransaction
 * sets the field back without letting it signal. The first showEvent keeps the starting geometry
 * for Resize and applies the saved placement, and done writes the current placement back for
 * Placement().
 */
#include "buffers/qt/CQuarShow.h"

#include "export/qt/ExportActions.h"
#include "pelka/MBLayer2.h"
#include "pelka/MBTelegram.h"
#include "presentation/TransactionStore.h"
#include "widgets/qt/MainWindowParts.h"
#include "widgets/qt/WindowHelp.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWhatsThis>
#include <algorithm>
#include <cstring>

namespace {

// Each byte list has one label column plus this many byte columns, and FillBytes starts a new row
// after every this many bytes.
constexpr int kBytesPerRow = 16;

// Two upper-case hex digits of the low byte of value; any higher bits are masked away.
std::string Hex2(unsigned value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[(value >> 4) & 0xF], kDigits[value & 0xF]};
}

// Every cell can be selected but not edited, and vertical centring is always added to the given
// horizontal alignment.
QTableWidgetItem* NewItem(const QString& text, Qt::Alignment align) {
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(align | Qt::AlignVCenter);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

} // namespace

// Example: offset 0x1A0 (416) gives " " + "01" (416 / 256) + "A" (first digit of "A0") + "x" = "
// 01Ax". FillBytes passes only multiples of 16, so the dropped low digit is always 0.
std::string CQuarShow::ByteRowLabel(int offset) {
    return " " + Hex2(static_cast<unsigned>(offset / 256) & 0xFF) +
           Hex2(static_cast<unsigned>(offset) & 0xFF).substr(0, 1) + "x";
}

CQuarShow::CQuarShow(const quarn::TransactionStore& store, int transaction,
                     const quarn::WindowPlacement& placement, QWidget* parent)
    : QDialog(parent), store_(store), placement_(placement) {
    setWindowTitle(tr("Show Buffers"));
    setSizeGripEnabled(true);

    auto* numberLabel = new QLabel(tr("Request:"), this);
    number_ = new QSpinBox(this);
    number_->setKeyboardTracking(false); // a typed number counts when the field is left
    // The upper end is at least 1, so an empty store still gives a valid range; ShowTransaction
    // then shows nothing.
    number_->setRange(1, std::max<int>(1, static_cast<int>(store_.Answers().size())));
    numberLabel->setBuddy(number_);
    requestLine_ = new QLineEdit(this);
    requestLine_->setReadOnly(true);
    requestBytes_ = NewByteList();
    answerLine_ = new QLineEdit(this);
    answerLine_->setReadOnly(true);
    answerBytes_ = NewByteList();
    // A request is short (a short frame is one row); its list gives the
    // height to the answer, yet still shows four rows of a long SND_UD.
    requestBytes_->setMaximumHeight(requestBytes_->horizontalHeader()->sizeHint().height() +
                                    4 * requestBytes_->verticalHeader()->defaultSectionSize() +
                                    2 * requestBytes_->frameWidth() + 2);

    // The columns and headers come from the shared RecordColumns description, so they match the
    // rows that FormatAnswer fills in ShowTransaction.
    records_ = new QTableWidget(0, quarn::RecordColumnCount, this);
    QStringList recordHeaders;
    for (const quarn::ColumnInfo& c : quarn::RecordColumns)
        recordHeaders << QString::fromUtf8(c.Header);
    records_->setHorizontalHeaderLabels(recordHeaders);
    records_->verticalHeader()->hide();
    records_->setSelectionBehavior(QAbstractItemView::SelectRows);
    records_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    records_->setContextMenuPolicy(Qt::CustomContextMenu);
    records_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    records_->horizontalHeader()->setStretchLastSection(true);
    connect(records_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { ShowListMenu(records_, pos); });

    auto* helpButton = new QToolButton(this);
    helpButton->setText(QStringLiteral("?"));
    helpButton->setToolTip(tr("Context help: click here, then on a control"));
    connect(helpButton, &QToolButton::clicked, this, [] { QWhatsThis::enterWhatsThisMode(); });
    auto* helpPage = new QPushButton(tr("&Help"), this);
    quarn::GiveHelp(*this, QStringLiteral("showbuffers.html"), helpPage);
    resize_ = new QPushButton(tr("&Resize"), this);
    // Resize ignores the saved placement and returns to the geometry kept at the first showEvent.
    connect(resize_, &QPushButton::clicked, this, &CQuarShow::RestoreInitialPlacement);
    close_ = new QPushButton(tr("&Close"), this);
    // Close is the default button, so Enter closes through accept and therefore through done,
    // which saves the placement.
    close_->setDefault(true);
    connect(close_, &QPushButton::clicked, this, &CQuarShow::accept);

    number_->setWhatsThis(tr("The number of the transaction shown. Step with the arrows or type "
                             "a number and leave the field."));
    requestLine_->setWhatsThis(tr("The request line of the transaction, as in the transmission "
                                  "list."));
    requestBytes_->setWhatsThis(tr("The bytes sent, 16 per row; the first column gives the "
                                   "offset of the row (001x = bytes 10h to 1Fh)."));
    answerLine_->setWhatsThis(tr("The answer line of the transaction, as in the transmission "
                                 "list."));
    answerBytes_->setWhatsThis(tr("The bytes received, 16 per row. In a long frame the first "
                                  "byte of every data record and the checksum are marked "
                                  "with \"|\". Red: the answer failed."));
    records_->setWhatsThis(tr("The decoded data records of the answer."));
    resize_->setWhatsThis(tr("Gives the window back the size and place it had when it "
                             "opened."));

    auto* top = new QHBoxLayout;
    top->addWidget(numberLabel);
    top->addWidget(number_);
    top->addWidget(requestLine_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(helpButton);
    buttons->addWidget(helpPage);
    buttons->addStretch(1);
    buttons->addWidget(resize_);
    buttons->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(requestBytes_, 1);
    layout->addWidget(answerLine_);
    layout->addWidget(answerBytes_, 3);
    layout->addWidget(records_, 3);
    layout->addLayout(buttons);

    // The starting width is the sum of the byte-list columns plus 60 pixels, and the height is
    // forty text lines; showEvent may replace this with a saved placement.
    int width = 0;
    for (int c = 0; c < requestBytes_->columnCount(); ++c)
        width += requestBytes_->columnWidth(c);
    resize(width + 60, fontMetrics().height() * 40);

    // A start number out of range is clamped by ShowTransaction, so any value from the caller is
    // accepted.
    connect(number_, &QSpinBox::valueChanged, this, &CQuarShow::ShowTransaction);
    ShowTransaction(transaction);
}

// Column 0 holds the row label, and columns 1 to 16 each hold one byte under the headers 0 to F.
// The widths are measured on "DDDx" and "|DD", so both a label and a marked byte fit.
QTableWidget* CQuarShow::NewByteList() {
    auto* list = new QTableWidget(0, 1 + kBytesPerRow, this);
    QStringList headers{QStringLiteral("     ")};
    for (int i = 0; i < kBytesPerRow; ++i)
        headers << QString::number(i, 16).toUpper();
    list->setHorizontalHeaderLabels(headers);
    for (int c = 0; c <= kBytesPerRow; ++c)
        list->horizontalHeaderItem(c)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const QFontMetrics fm = list->fontMetrics();
    list->setColumnWidth(0, fm.horizontalAdvance(QStringLiteral("DDDx")) + 14);
    for (int c = 1; c <= kBytesPerRow; ++c)
        list->setColumnWidth(c, fm.horizontalAdvance(QStringLiteral("|DD")) + 12);
    list->verticalHeader()->hide();
    list->verticalHeader()->setDefaultSectionSize(fm.height() + 4);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    // The list is captured because both byte lists share this method; the menu then exports the
    // list that was clicked.
    connect(list, &QWidget::customContextMenuRequested, this,
            [this, list](const QPoint& pos) { ShowListMenu(list, pos); });
    return list;
}

// Sets the row count to count / 16 rounded up (33 bytes give 3 rows, the last holding one byte)
// and puts byte i in row i / 16, column 1 + i % 16. Each row's label is written at its first byte,
// and cells past the last byte stay empty. A count of 0 leaves no rows; a null marks pointer means
// no "|" marks.
void CQuarShow::FillBytes(QTableWidget* list, const uint8_t* bytes, size_t count,
                          MBTelegram* marks) {
    const size_t rows = (count + kBytesPerRow - 1) / kBytesPerRow;
    list->setRowCount(static_cast<int>(rows));
    for (size_t i = 0; i < count; ++i) {
        const int row = static_cast<int>(i / kBytesPerRow);
        if (i % kBytesPerRow == 0)
            list->setItem(
                row, 0,
                NewItem(QString::fromStdString(ByteRowLabel(static_cast<int>(i))), Qt::AlignRight));
        std::string text = Hex2(bytes[i]);
        // When marks are given, a byte the telegram reports as the start of a data record gets a
        // leading "|".
        if (marks && marks->IsStartOfDR(static_cast<int>(i))) text.insert(0, "|");
        list->setItem(row, 1 + static_cast<int>(i % kBytesPerRow),
                      NewItem(QString::fromStdString(text), Qt::AlignRight));
    }
}

void CQuarShow::ShowTransaction(int n) {
    const int count = static_cast<int>(store_.Answers().size());
    // With 5 answers, n = 9 becomes 5 and n = 0 becomes 1. With no answers, n becomes 1 but shown_
    // is 0, which makes Open return -1.
    n = std::clamp(n, 1, std::max(1, count));
    shown_ = count > 0 ? n : 0;
    // Every view is cleared first, so a transaction without a request or frame keeps nothing from
    // the one shown before.
    requestLine_->clear();
    answerLine_->clear();
    requestBytes_->setRowCount(0);
    answerBytes_->setRowCount(0);
    records_->setRowCount(0);
    {
        // Blocking the field's signals keeps setValue from calling ShowTransaction again through
        // valueChanged.
        const QSignalBlocker block(number_);
        number_->setValue(n);
    }
    if (shown_ == 0) return;
    const size_t index = static_cast<size_t>(n - 1);

    // Requests may be fewer than answers. A missing request leaves its line and bytes empty, and
    // the answer is then decoded as an M-Bus answer.
    const quarn::RequestRecord* request =
        index < store_.Requests().size() ? &store_.Requests()[index] : nullptr;
    if (request) {
        requestLine_->setText(QString::fromStdString(request->Text));
        FillBytes(requestBytes_, request->Bytes.data(), request->Bytes.size(), nullptr);
    }

    // index is below the answer count, but the entry is dereferenced without a check, so the store
    // must hold a telegram at every index.
    MBTelegram& answer = *store_.Answers()[index];
    // A missing frame or a length of 0 or less is treated as no bytes at all.
    const size_t frameLength =
        answer.Frame && answer.FrameLength > 0 ? static_cast<size_t>(answer.FrameLength) : 0;
    rows_.clear();
    bool failed = false;
    if (request && request->Kind != 0) {
        // A raw text request: its answer is text, shown without the line end.
        if (frameLength < 3) {
            answerText_ = "ERROR";
        } else {
            // Example: a frame of length 6 holding "OK\r\n" followed by two zero bytes. strnlen
            // stops at the zero and gives 4, and dropping the line end leaves "OK".
            const auto* text = reinterpret_cast<const char*>(answer.Frame);
            const size_t length = strnlen(text, frameLength);
            answerText_.assign(text, length >= 2 ? length - 2 : 0);
        }
    } else {
        quarn::FormatAnswer(nullptr, answer, answerText_, rows_);
        failed = answer.AnswerType == MBL2_RESULT_ERROR;
    }
    answerLine_->setText(QString::fromStdString(answerText_));
    // Only a long-frame answer gets data-record marks; the bytes of other answers, raw text ones
    // included, are listed plainly.
    FillBytes(answerBytes_, answer.Frame, frameLength,
              answer.AnswerType == MBL2_RESULT_LONG ? &answer : nullptr);

    // The library's error lines end in "ERROR" rather than begin with it; a
    // failed reception is red either way.
    failed = failed || answerText_.rfind("ERROR", 0) == 0;
    // The answer list takes the request list's palette, so the red of an earlier failed
    // transaction goes away when this one did not fail.
    QPalette palette = requestBytes_->palette();
    if (failed) palette.setColor(QPalette::Text, QColor(255, 0, 0));
    answerBytes_->setPalette(palette);

    // Each record row fills all RecordColumnCount cells, aligned as the shared column description
    // says.
    records_->setRowCount(static_cast<int>(rows_.size()));
    for (size_t r = 0; r < rows_.size(); ++r)
        for (int c = 0; c < quarn::RecordColumnCount; ++c)
            records_->setItem(
                static_cast<int>(r), c,
                NewItem(QString::fromStdString(rows_[r].Cells[static_cast<size_t>(c)]),
                        quarn::RecordColumns[static_cast<size_t>(c)].Align ==
                                quarn::ColumnAlign::Right
                            ? Qt::AlignRight
                            : Qt::AlignLeft));
    // The column widths are derived from the row texts, measured in the table's own font.
    const auto widths = quarn::RecordColumnWidths(rows_, [this](std::string_view t) {
        return records_->fontMetrics().horizontalAdvance(
            QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size())));
    });
    for (int c = 0; c < quarn::RecordColumnCount; ++c)
        records_->setColumnWidth(c, widths[static_cast<size_t>(c)]);
}

// exec blocks until the dialog closes. shown_ is 1-based and 0 when nothing was shown, so the
// result is a 0-based index or -1.
int CQuarShow::Open() {
    exec();
    return shown_ - 1;
}

// The menu lives only during this call; exec shows it at the click's global position and returns
// when it closes.
void CQuarShow::ShowListMenu(QTableWidget* list, const QPoint& pos) {
    QMenu menu(this);
    quarn::AddListExportEntries(menu, this, list, list->columnCount());
    menu.exec(list->viewport()->mapToGlobal(pos));
}

// Acts only on the first show. The geometry set by the constructor's resize is kept for Resize,
// then the saved placement is applied through RestorePlacementSoon; later shows change nothing.
void CQuarShow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (placementRestored_) return;
    placementRestored_ = true;
    initialGeometry_ = geometry();
    quarn::RestorePlacementSoon(*this, placement_);
}

void CQuarShow::RestoreInitialPlacement() {
    // A maximised window is made normal first, so that the kept geometry applies to the normal
    // window.
    if (isMaximized()) showNormal();
    setGeometry(initialGeometry_);
}

// The placement is taken before QDialog::done hides the window, and this happens for every way of
// closing, including Escape through reject.
void CQuarShow::done(int result) {
    placement_ = quarn::PlacementOf(*this);
    QDialog::done(result);
}
