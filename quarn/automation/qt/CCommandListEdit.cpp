/*
 * A dialog that edits the entries of one command list. Each entry is shown as a row of
 * description, CI, DIB+VIB and value type, with edit fields below. A constructor with a name loads
 * the file through LoadCommandList and shows what the load reported. Add, Update and Remove change
 * the rows in place, and the checkable Sort button swaps in two lists, where entries are picked
 * into a new order and written back when it is switched off. saveList writes the rows through
 * SaveCommandList to a file chosen in a file dialog, then records the path and the new name. The
 * record sets are a private copy, handed to CDataRecord and read back through RecordSets().
 */
#include "automation/qt/CCommandListEdit.h"

#include "automation/qt/ScriptIcons.h"
#include "export/qt/ExportActions.h"
#include "recordedit/qt/CDataRecord.h"
#include "widgets/qt/WindowHelp.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Used both as the shown name of a new list and as the marker that nothing is loaded.
constexpr const char* kUnnamed = "Unnamed";
// The set of the data record dialog that edits one command's record.
constexpr int kCommandRecordSet = 1;
// The character limit of the DIB+VIB field, which also bounds the text passed to the data record
// dialog.
constexpr int kDibVibChars = 1000;

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

std::string S(const QString& s) {
    return s.toStdString();
}

// Index 0 is the fallback, so a value text that none of items 1 to 15 matches shows the combo's
// first item.
int TypeIndexOf(const std::string& value) {
    for (int i = 1; i < 16; ++i)
        if (value == quarn::kCommandValueTypeItems[i]) return i;
    return 0;
}

} // namespace

CCommandListEdit::CCommandListEdit(
    const std::string& name, const std::string& folder,
    const quarn::DataRecordSet (&recordSets)[quarn::kDataRecordSetCount], QWidget* parent)
    : QDialog(parent), name_(name.empty() ? std::string(kUnnamed) : name), folder_(folder) {
    // A private copy, so that the caller's sets change only when it copies RecordSets() back.
    std::copy(std::begin(recordSets), std::end(recordSets), recordSets_);
    setWindowTitle(tr("Edit Command Lists"));
    buildUi();
    // An empty name and a name equal to kUnnamed both start with no rows and no file read.
    if (name_ != kUnnamed) {
        const std::vector<quarn::CommandListEntry> entries =
            quarn::LoadCommandList(folder_, name_, &loadReport_);
        for (const quarn::CommandListEntry& e : entries)
            addRow(quarn::RowOf(e));
        // The report label stays hidden when the load reported nothing.
        const std::string text = loadReport_.Text();
        c_.report->setText(Q(text));
        c_.report->setVisible(!text.empty());
    } else {
        // A new list counts as loaded without problems, so LoadReport() reads as ok.
        loadReport_.ok = true;
    }
    // selectRow does nothing on an empty list, so a new list opens with blank fields.
    selectRow(0);
}

CCommandListEdit::~CCommandListEdit() = default;

void CCommandListEdit::buildUi() {
    auto button = [this](const char* caption) { return new QPushButton(tr(caption), this); };
    auto* nameLabel = new QLabel(tr("Command List: %1").arg(Q(name_)), this);
    c_.report = quarn::FileReportLabel(this);

    // The entry list and its edit fields.
    editPane_ = new QWidget(this);
    c_.entries = new QTreeWidget(editPane_);
    c_.entries->setRootIsDecorated(false);
    c_.entries->setUniformRowHeights(true);
    c_.entries->setSelectionMode(QAbstractItemView::SingleSelection);
    QStringList headers;
    for (const char* h : quarn::kCommandListColumns)
        headers << QString::fromLatin1(h);
    c_.entries->setHeaderLabels(headers);
    c_.entries->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const QFontMetrics lfm(c_.entries->font());
    // Each sample text sets the width of its column, plus 12 pixels of margin. The fourth column,
    // the value, keeps the header's default.
    const char* samples[3] = {"Set the date and time   ", "CI-Field ", "04 6D 04 6D 04 6D "};
    for (int i = 0; i < 3; ++i)
        c_.entries->setColumnWidth(i, lfm.horizontalAdvance(QString::fromLatin1(samples[i])) + 12);
    c_.entries->setMinimumHeight(lfm.height() * 10);
    // The filter shows the export popup on a right-click.
    c_.entries->installEventFilter(this);

    c_.description = new QLineEdit(editPane_);
    // The limit here keeps a description within what a command list entry can hold.
    c_.description->setMaxLength(quarn::kCommandDescriptionChars);
    c_.ci = new QLineEdit(editPane_);
    c_.ci->setMaxLength(2);
    c_.ci->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    c_.ci->setMaximumWidth(QFontMetrics(c_.ci->font()).horizontalAdvance(QStringLiteral("DDDD")) +
                           12);
    c_.dibVib = new QLineEdit(editPane_);
    c_.dibVib->setMaxLength(kDibVibChars);
    c_.dibVib->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    c_.valueType = new QComboBox(editPane_);
    for (const char* item : quarn::kCommandValueTypeItems)
        c_.valueType->addItem(QString::fromLatin1(item));
    // Leaving one of these fields rewrites it in its normalised form, through leaveCi and
    // leaveDibVib.
    for (QLineEdit* e : {c_.ci, c_.dibVib})
        e->installEventFilter(this);

    c_.add = button("&Add");
    c_.update = button("&Update");
    c_.remove = button("&Remove");
    c_.dataRecord = button("&Data Record Dialog");
    auto* fields = new QGridLayout;
    fields->addWidget(new QLabel(tr("Description"), editPane_), 0, 0);
    fields->addWidget(new QLabel(tr("CI-Field"), editPane_), 0, 1);
    fields->addWidget(new QLabel(tr("DIB+VIB"), editPane_), 0, 2);
    fields->addWidget(new QLabel(tr("Value"), editPane_), 0, 3);
    fields->addWidget(c_.description, 1, 0);
    fields->addWidget(c_.ci, 1, 1);
    fields->addWidget(c_.dibVib, 1, 2);
    fields->addWidget(c_.valueType, 1, 3);
    fields->setColumnStretch(0, 2);
    fields->setColumnStretch(2, 3);
    auto* editButtons = new QHBoxLayout;
    for (QPushButton* b : {c_.add, c_.update, c_.remove, c_.dataRecord})
        editButtons->addWidget(b);
    editButtons->addStretch(1);
    auto* editLayout = new QVBoxLayout(editPane_);
    editLayout->setContentsMargins(0, 0, 0, 0);
    editLayout->addWidget(c_.entries, 1);
    editLayout->addLayout(fields);
    editLayout->addLayout(editButtons);

    // The sort view: entries picked one by one into their new order.
    sortPane_ = new QWidget(this);
    c_.unsorted = new QListWidget(sortPane_);
    c_.sorted = new QListWidget(sortPane_);
    for (QListWidget* l : {c_.unsorted, c_.sorted})
        l->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The & makes Alt+> and Alt+< the shortcuts of the move buttons.
    c_.toSorted = new QPushButton(tr("&>"), sortPane_);
    c_.toUnsorted = new QPushButton(tr("&<"), sortPane_);
    auto* unsortedCol = new QVBoxLayout;
    unsortedCol->addWidget(new QLabel(tr("Unsorted List"), sortPane_));
    unsortedCol->addWidget(c_.unsorted, 1);
    auto* sortedCol = new QVBoxLayout;
    sortedCol->addWidget(new QLabel(tr("Sorted List"), sortPane_));
    sortedCol->addWidget(c_.sorted, 1);
    auto* moves = new QVBoxLayout;
    moves->addStretch(1);
    moves->addWidget(c_.toSorted);
    moves->addWidget(c_.toUnsorted);
    moves->addStretch(1);
    auto* sortLayout = new QHBoxLayout(sortPane_);
    sortLayout->setContentsMargins(0, 0, 0, 0);
    sortLayout->addLayout(unsortedCol, 1);
    sortLayout->addLayout(moves);
    sortLayout->addLayout(sortedCol, 1);
    // The dialog opens in the edit view; setSortView switches between the panes.
    sortPane_->hide();

    c_.sort = button("Sor&t");
    // Checkable, so one button both enters and leaves the sort view through toggled.
    c_.sort->setCheckable(true);
    c_.save = button("&Save");
    c_.cancel = button("&Cancel");
    c_.help = button("&Help");
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(c_.sort);
    bottom->addStretch(1);
    for (QPushButton* b : {c_.save, c_.cancel, c_.help})
        bottom->addWidget(b);

    // Enter in a field must not add or change anything by itself.
    for (QPushButton* b : findChildren<QPushButton*>())
        b->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(nameLabel);
    layout->addWidget(c_.report);
    layout->addWidget(editPane_, 1);
    layout->addWidget(sortPane_, 1);
    layout->addLayout(bottom);

    // A click re-shows the fields even when the current item does not change, which resets unsaved
    // edits in the fields.
    connect(c_.entries, &QTreeWidget::itemClicked, this, [this] { showSelected(); });
    // Also fires when a row is removed or the list is refilled, so the fields follow the new
    // current row.
    connect(c_.entries, &QTreeWidget::currentItemChanged, this, [this] { showSelected(); });
    connect(c_.add, &QPushButton::clicked, this, &CCommandListEdit::addEntry);
    connect(c_.update, &QPushButton::clicked, this, &CCommandListEdit::updateEntry);
    connect(c_.remove, &QPushButton::clicked, this, &CCommandListEdit::removeEntry);
    connect(c_.dataRecord, &QPushButton::clicked, this, &CCommandListEdit::openDataRecord);
    connect(c_.sort, &QPushButton::toggled, this, &CCommandListEdit::setSortView);
    connect(c_.toSorted, &QPushButton::clicked, this,
            [this] { moveSelected(c_.unsorted, c_.sorted); });
    connect(c_.toUnsorted, &QPushButton::clicked, this,
            [this] { moveSelected(c_.sorted, c_.unsorted); });
    connect(c_.save, &QPushButton::clicked, this, &CCommandListEdit::saveList);
    connect(c_.cancel, &QPushButton::clicked, this, &QDialog::reject);
    quarn::GiveHelp(*this, QStringLiteral("scripts.html#commandlists"), c_.help);
    setWhatsThis(tr("<b>Edit Command Lists</b><p>Each entry is one predefined SND_UD command: "
                    "its description, the CI field, the DIB and VIB bytes of its record and "
                    "the type of the value typed in the data field when it is sent. Change the "
                    "fields and press <i>Update</i>. See the help page on scripts and command "
                    "lists.</p>"));
}

// An at outside 0 to count-1 appends. The default of -1 always appends.
void CCommandListEdit::addRow(const quarn::CommandListRow& row, int at) {
    auto* item = new QTreeWidgetItem(
        QStringList{Q(row.description), Q(row.ci), Q(row.dibVib), Q(row.value)});
    if (at < 0 || at >= c_.entries->topLevelItemCount())
        c_.entries->addTopLevelItem(item);
    else
        c_.entries->insertTopLevelItem(at, item);
}

void CCommandListEdit::setRow(int index, const quarn::CommandListRow& row) {
    QTreeWidgetItem* item = c_.entries->topLevelItem(index);
    // An index without a row leaves the list unchanged.
    if (!item) return;
    item->setText(0, Q(row.description));
    item->setText(1, Q(row.ci));
    item->setText(2, Q(row.dibVib));
    item->setText(3, Q(row.value));
}

// A missing row gives a default-constructed CommandListRow.
quarn::CommandListRow CCommandListEdit::rowAt(int index) const {
    quarn::CommandListRow row;
    if (QTreeWidgetItem* item = c_.entries->topLevelItem(index)) {
        row.description = S(item->text(0));
        row.ci = S(item->text(1));
        row.dibVib = S(item->text(2));
        row.value = S(item->text(3));
    }
    return row;
}

std::vector<quarn::CommandListRow> CCommandListEdit::Rows() const {
    std::vector<quarn::CommandListRow> rows;
    for (int i = 0; i < c_.entries->topLevelItemCount(); ++i)
        rows.push_back(rowAt(i));
    return rows;
}

void CCommandListEdit::selectRow(int index) {
    const int count = c_.entries->topLevelItemCount();
    if (count == 0) return;
    // The index is clamped, so that after the last row is removed, the new last row is selected.
    index = std::clamp(index, 0, count - 1);
    QTreeWidgetItem* item = c_.entries->topLevelItem(index);
    c_.entries->setCurrentItem(item);
    // setCurrentItem alone can leave the item unselected; the explicit select makes sure it shows
    // as chosen.
    item->setSelected(true);
    c_.entries->scrollToItem(item);
    showSelected();
}

void CCommandListEdit::showSelected() {
    QTreeWidgetItem* item = c_.entries->currentItem();
    if (!item) return;
    c_.description->setText(item->text(0));
    c_.ci->setText(item->text(1));
    c_.dibVib->setText(item->text(2));
    // The value column holds the combo's item text, which TypeIndexOf maps back to an index.
    c_.valueType->setCurrentIndex(TypeIndexOf(S(item->text(3))));
}

void CCommandListEdit::leaveCi() {
    // NormalizeCiText rewrites what was typed, so the field shows what Update will store.
    c_.ci->setText(Q(quarn::NormalizeCiText(S(c_.ci->text()))));
}

void CCommandListEdit::leaveDibVib() {
    c_.dibVib->setText(Q(quarn::NormalizeDibVibText(S(c_.dibVib->text()))));
}

void CCommandListEdit::addEntry() {
    // Every new entry starts as these placeholder values at the end of the list, and then becomes
    // the selected row, so that its fields can be edited and stored with Update.
    addRow(quarn::CommandListRow{"Noname", "51", "00 00 ", "None"});
    selectRow(c_.entries->topLevelItemCount() - 1);
    c_.description->setFocus();
}

void CCommandListEdit::updateEntry() {
    // Update writes to the current row only. Without one, the typed fields are not stored
    // anywhere.
    const int index = c_.entries->indexOfTopLevelItem(c_.entries->currentItem());
    if (index < 0) return;
    // MakeCommandListRow builds the row from the field texts and the combo index, so the stored
    // value is the combo's text and not the text typed into the fields.
    const quarn::CommandListRow row =
        quarn::MakeCommandListRow(S(c_.description->text()), S(c_.ci->text()), S(c_.dibVib->text()),
                                  c_.valueType->currentIndex());
    setRow(index, row);
    // The fields are re-shown from the row just written, so they match what the list now holds.
    showSelected();
}

void CCommandListEdit::removeEntry() {
    const int index = c_.entries->indexOfTopLevelItem(c_.entries->currentItem());
    if (index < 0) return;
    // takeTopLevelItem only detaches the item; the delete frees it.
    delete c_.entries->takeTopLevelItem(index);
    // The same index now points to the following row, or is clamped to the new last one.
    selectRow(index);
}

void CCommandListEdit::openDataRecord() {
    // Set 1 reads its record from the text and hands back the DIB and VIB.
    recordSets_[kCommandRecordSet].Text = S(c_.dibVib->text());
    CDataRecord dlg(recordSets_, kCommandRecordSet, this);
    if (dlg.exec() != QDialog::Accepted) return;
    // The dialog reports which set it ended on, and only that set is stored.
    recordSets_[dlg.Choice().SetIndex] = dlg.Choice().Set;
    c_.dibVib->setText(Q(dlg.Choice().Set.Text));
    // The returned text is normalised the same way as when the field loses focus.
    leaveDibVib();
}

void CCommandListEdit::setSortView(bool on) {
    if (on) {
        // Snapshot of the rows. The list items hold indices into it, not the rows themselves.
        sortRows_ = Rows();
        c_.unsorted->clear();
        c_.sorted->clear();
        for (size_t i = 0; i < sortRows_.size(); ++i) {
            auto* item = new QListWidgetItem(Q(sortRows_[i].description), c_.unsorted);
            // The index in UserRole lets the row be found again however the items are moved.
            item->setData(Qt::UserRole, static_cast<int>(i));
        }
    } else {
        // The rebuilt order is first the sorted list and then whatever is still unsorted, each
        // from top to bottom. For example, picking C then A from A, B, C gives C, A, B.
        c_.entries->clear();
        for (QListWidget* list : {c_.sorted, c_.unsorted})
            for (int i = 0; i < list->count(); ++i) {
                const int at = list->item(i)->data(Qt::UserRole).toInt();
                // Indices outside the snapshot are skipped.
                if (at >= 0 && at < static_cast<int>(sortRows_.size())) addRow(sortRows_[at]);
            }
        // The snapshot is cleared once the rows are rebuilt from it.
        sortRows_.clear();
        selectRow(0);
    }
    editPane_->setVisible(!on);
    sortPane_->setVisible(on);
    // Save is disabled while sorting, because Rows() reads the entry list, which the sort view
    // does not update until it is left.
    c_.save->setEnabled(!on);
}

void CCommandListEdit::moveSelected(QListWidget* from, QListWidget* to) {
    // Top to bottom, each to the end of the other list.
    for (int i = 0; i < from->count();) {
        // i advances only past unselected items, because takeItem shifts the following items up.
        if (from->item(i)->isSelected()) {
            QListWidgetItem* item = from->takeItem(i);
            item->setSelected(false);
            to->addItem(item);
        } else {
            ++i;
        }
    }
}

void CCommandListEdit::FillPopup(QMenu& menu) {
    // Nothing is added in the sort view, so the eventFilter shows no menu there.
    if (sortPane_->isVisible()) return;
    // 4 is the number of columns the export entries take from the list.
    quarn::AddListExportEntries(menu, this, c_.entries, 4);
}

bool CCommandListEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == c_.entries && event->type() == QEvent::ContextMenu) {
        QMenu menu(this);
        FillPopup(menu);
        if (!menu.isEmpty()) menu.exec(static_cast<QContextMenuEvent*>(event)->globalPos());
        // A context menu event on the entry list is always consumed, even when no menu is shown.
        return true;
    }
    // These focus events come only from the two fields that installed this filter in buildUi.
    if (event->type() == QEvent::FocusOut) {
        if (watched == c_.ci) leaveCi();
        if (watched == c_.dibVib) leaveDibVib();
    }
    return QDialog::eventFilter(watched, event);
}

void CCommandListEdit::saveList() {
    const std::vector<quarn::CommandListRow> rows = Rows();
    // Saving with no rows closes the dialog as if cancelled, so SavedPath() stays empty.
    if (rows.empty()) {
        reject();
        return;
    }
    QFileDialog dialog(this, tr("Save M-Bus Command List"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(tr("M-Bus Command Lists (*.MBL)"));
    dialog.setDefaultSuffix(QStringLiteral("MBL"));
    dialog.setDirectory(Q(folder_));
    // The file dialog proposes the list's current name in the folder, or Unnamed for a new list.
    dialog.selectFile(Q(quarn::CommandListPath(folder_, name_)));
    // Cancelling the file dialog leaves the editor open.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString path = dialog.selectedFiles().front();
    // The rows are saved as the list shows them, in order.
    const quarn::FileReport report = quarn::SaveCommandList(S(path), rows);
    if (!report.ok) {
        // The editor stays open so that the entries can go to another file.
        quarn::ShowFileError(this, path, report.error);
        return;
    }
    savedPath_ = S(path);
    // completeBaseName drops only the last suffix: for example, Meters.v2.MBL gives Meters.v2.
    name_ = S(QFileInfo(path).completeBaseName());
    accept();
}
