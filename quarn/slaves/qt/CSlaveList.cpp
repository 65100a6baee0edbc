/*
 * Shows the slave list's entries as a table that can be sorted, copied, exported and pruned, then
 * hands the remaining rows back. The constructor turns each entry text into a SlaveListRow with
 * SlaveListRowOf, passing the entry's position counted from 1, and gives all rows to a
 * SlaveRowModel. Header clicks reach SortBy through HeaderClicked, and the context menu and
 * buttons call the copy, export, remove and resize methods. done records the placement before
 * closing, and Result converts the model's rows back into entry texts with SlaveEntryOfRow, in the
 * order the table shows them.
 */
#include "slaves/qt/CSlaveList.h"

#include "export/qt/ExportActions.h"

#include "export/qt/ClipboardExport.h"
#include "presentation/ListExport.h"
#include "widgets/qt/MainWindowParts.h"
#include "widgets/qt/WindowHelp.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <numeric>

using namespace quarn;

namespace quarn {

SlaveRowModel::SlaveRowModel(std::vector<SlaveListRow> rows, SlaveLayout layout, QObject* parent)
    : QAbstractTableModel(parent), rows_(std::move(rows)), layout_(layout) {}

int SlaveRowModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has rows, so any valid parent reports none.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int SlaveRowModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kSlaveListColumnCount;
}

QVariant SlaveRowModel::data(const QModelIndex& index, int role) const {
    // Only the row is checked here; the column comes from an index of this model, which
    // columnCount keeps below kSlaveListColumnCount.
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const std::string& cell =
        rows_[static_cast<size_t>(index.row())][static_cast<size_t>(index.column())];
    switch (role) {
    case Qt::DisplayRole:
        // Right-aligned, the count would touch the address beside it; the
        // export trims the blanks again.
        return QString::fromUtf8(cell.data(), static_cast<qsizetype>(cell.size())) +
               (index.column() == 0 ? QStringLiteral("  ") : QString());
    case Qt::TextAlignmentRole:
        // The count is padded with blanks for a fixed-pitch list; in any
        // font it lines up only when right-aligned.
        return QVariant::fromValue((index.column() == 0 ? Qt::AlignRight : Qt::AlignLeft) |
                                   Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant SlaveRowModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only the horizontal header has titles, since the vertical one is hidden.
    if (orientation != Qt::Horizontal || section < 0 || section >= kSlaveListColumnCount) return {};
    if (role == Qt::DisplayRole)
        return QString::fromUtf8(SlaveListHeaders(layout_)[static_cast<size_t>(section)]);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue((section == 0 ? Qt::AlignRight : Qt::AlignLeft) |
                                   Qt::AlignVCenter);
    return {};
}

void SlaveRowModel::SortBy(int column, bool descending) {
    // Column 0 is never a sort key, and an out-of-range column returns before any layout signal is
    // sent.
    if (column < 1 || column >= kSlaveListColumnCount) return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // An index permutation is sorted rather than the rows themselves, so newRow can map every old
    // row to its new place. With 3 rows, order {2,0,1} gives newRow[2]=0, newRow[0]=1 and
    // newRow[1]=2.
    std::vector<int> order(rows_.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const SlaveListRow& ra = rows_[static_cast<size_t>(a)];
        const SlaveListRow& rb = rows_[static_cast<size_t>(b)];
        // Descending swaps the arguments rather than negating the result, so the comparison stays
        // strict and stable_sort keeps equal rows in their previous order.
        return descending ? SlaveRowLess(rb, ra, column, layout_)
                          : SlaveRowLess(ra, rb, column, layout_);
    });
    std::vector<SlaveListRow> sorted;
    sorted.reserve(rows_.size());
    std::vector<int> newRow(rows_.size());
    for (size_t k = 0; k < order.size(); ++k) {
        sorted.push_back(std::move(rows_[static_cast<size_t>(order[k])]));
        newRow[static_cast<size_t>(order[k])] = static_cast<int>(k);
    }
    rows_ = std::move(sorted);
    // Selected rows stay selected where they went.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    for (const QModelIndex& i : from)
        to << index(newRow[static_cast<size_t>(i.row())], i.column());
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void SlaveRowModel::RemoveRows(std::vector<int> rows) {
    // Removing from the highest row down keeps the row numbers still to be removed valid.
    // std::unique only works after sorting, so {1,3,1} becomes {3,1}.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int r : rows) {
        // Out-of-range rows are skipped silently, and each removal gets its own begin/end pair.
        if (r < 0 || r >= static_cast<int>(rows_.size())) continue;
        beginRemoveRows(QModelIndex(), r, r);
        rows_.erase(rows_.begin() + r);
        endRemoveRows();
    }
}

} // namespace quarn

CSlaveList::CSlaveList(const std::vector<std::string>& entries, SlaveLayout layout,
                       const WindowPlacement& placement, QWidget* parent)
    : QDialog(parent), layout_(layout), placement_(placement) {
    setObjectName(QStringLiteral("CSlaveList"));
    setWindowTitle(QStringLiteral("Slave List"));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);

    std::vector<SlaveListRow> rows;
    rows.reserve(entries.size());
    // Entry i becomes a row with i + 1, so the first entry is given 1.
    for (size_t i = 0; i < entries.size(); ++i)
        rows.push_back(SlaveListRowOf(entries[i], layout, static_cast<int>(i) + 1));
    // Parented to the dialog, so Qt deletes the model along with it.
    model_ = new SlaveRowModel(std::move(rows), layout, this);

    view_ = new QTableView(this);
    view_->setObjectName(QStringLiteral("slaveListView"));
    view_->setModel(model_);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setWordWrap(false);
    view_->setShowGrid(false);
    view_->setAlternatingRowColors(true);
    view_->verticalHeader()->hide();
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // A fixed row height of the font height + 4, which the initial window height below also relies
    // on.
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 4);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    QHeaderView* header = view_->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    // No column shows an arrow at first, matching sortColumn_ = -1.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    header->setHighlightSections(false);

    // Widths from the sample texts in the list's font; a title wider than
    // its sample keeps room for itself and the sort arrow.
    const QFontMetrics fm(view_->font());
    const QFontMetrics hfm(header->font());
    int total = 0;
    for (int c = 0; c < kSlaveListColumnCount; ++c) {
        const size_t i = static_cast<size_t>(c);
        // A sample 100 pixels wide and a title 90 pixels wide give max(114, 118) = 118.
        const int w =
            std::max(fm.horizontalAdvance(QString::fromUtf8(SlaveListWidthSamples(layout)[i])) + 14,
                     hfm.horizontalAdvance(QString::fromUtf8(SlaveListHeaders(layout)[i])) + 28);
        view_->setColumnWidth(c, w);
        total += w;
    }

    resizeButton_ = new QPushButton(QStringLiteral("&Resize"), this);
    resizeButton_->setObjectName(QStringLiteral("resizeButton"));
    // Only Close is the default button, so Enter closes the dialog rather than resizing it.
    resizeButton_->setAutoDefault(false);
    closeButton_ = new QPushButton(QStringLiteral("&Close"), this);
    closeButton_->setObjectName(QStringLiteral("closeButton"));
    closeButton_->setDefault(true);
    auto* helpButton = new QPushButton(QStringLiteral("&Help"), this);
    helpButton->setAutoDefault(false);
    quarn::GiveHelp(*this, QStringLiteral("slavelist.html#window"), helpButton);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(resizeButton_);
    buttons->addStretch(1);
    buttons->addWidget(helpButton);
    buttons->addWidget(closeButton_);
    auto* layoutBox = new QVBoxLayout(this);
    layoutBox->setContentsMargins(6, 6, 6, 6);
    layoutBox->addWidget(view_, 1);
    layoutBox->addLayout(buttons);

    connect(header, &QHeaderView::sectionClicked, this, &CSlaveList::HeaderClicked);
    connect(view_, &QTableView::customContextMenuRequested, this, &CSlaveList::ShowMenu);
    connect(resizeButton_, &QPushButton::clicked, this, &CSlaveList::RestoreInitialSize);
    connect(closeButton_, &QPushButton::clicked, this, &QDialog::accept);

    // Every column in view, with room for the scroll bar and the frame.
    const int rowsShown = std::clamp(model_->rowCount(), 12, 24);
    const QSize initial(total + view_->frameWidth() * 2 + 40 + 12,
                        header->sizeHint().height() +
                            rowsShown * view_->verticalHeader()->defaultSectionSize() +
                            closeButton_->sizeHint().height() + 40);
    resize(initial);
    // Holds the size alone until the first show, when showEvent replaces it with the real
    // geometry.
    initialGeometry_ = QRect(QPoint(), initial);
}

void CSlaveList::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only the first show restores the saved placement. initialGeometry_ is taken before that
    // restore, so Resize goes back to the size the constructor chose.
    if (placementRestored_) return;
    placementRestored_ = true;
    initialGeometry_ = geometry();
    quarn::RestorePlacementSoon(*this, placement_);
}

void CSlaveList::HeaderClicked(int column) {
    QHeaderView* header = view_->horizontalHeader();
    // Column 0 or an out-of-range column puts the arrow back on the current sort, overriding any
    // change the header made on the click.
    if (column < 1 || column >= kSlaveListColumnCount) {
        header->setSortIndicator(sortColumn_,
                                 descending_ ? Qt::DescendingOrder : Qt::AscendingOrder);
        return;
    }
    // The same column flips the direction, and a new column starts ascending: column 3 ascending,
    // column 3 again descending, then column 5 ascending.
    descending_ = column == sortColumn_ ? !descending_ : false;
    sortColumn_ = column;
    model_->SortBy(column, descending_);
    // Set after sorting so the arrow always matches the model's order.
    header->setSortIndicator(column, descending_ ? Qt::DescendingOrder : Qt::AscendingOrder);
}

std::vector<int> CSlaveList::SelectedRows() const {
    std::vector<int> rows;
    // selectedRows gives one index per fully selected row; sorting puts the export in the table's
    // top-to-bottom order.
    for (const QModelIndex& i : view_->selectionModel()->selectedRows())
        rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::string CSlaveList::ExportText(bool selectionOnly) const {
    std::vector<int> which;
    if (selectionOnly) {
        which = SelectedRows();
        // An empty result means no selection, which CopySelection turns into an emptied clipboard.
        if (which.empty()) return {};
    } else {
        which.resize(model_->Rows().size());
        std::iota(which.begin(), which.end(), 0);
    }
    std::vector<std::string> titles;
    for (const char* t : SlaveListHeaders(layout_))
        titles.emplace_back(t);
    std::vector<std::vector<std::string>> rows;
    rows.reserve(which.size());
    for (int r : which) {
        const SlaveListRow& row = model_->Rows()[static_cast<size_t>(r)];
        // The fixed-size row is copied into the vector form that ListExportText takes.
        rows.emplace_back(row.begin(), row.end());
    }
    return ListExportText(titles, rows, kSlaveListColumnCount);
}

void CSlaveList::CopyAll() {
    CopyTextToClipboard(this, ExportText(false));
}

void CSlaveList::CopySelection() {
    const std::string text = ExportText(true);
    if (text.empty()) {
        // With nothing selected, the clipboard is emptied instead of keeping an older copy.
        EmptyClipboard();
        return;
    }
    CopyTextToClipboard(this, text);
}

void CSlaveList::RemoveSelected() {
    model_->RemoveRows(SelectedRows());
}

void CSlaveList::RestoreInitialSize() {
    // A maximized dialog is first returned to normal so the resize below has an effect.
    showNormal();
    resize(initialGeometry_.size());
}

void CSlaveList::OpenHelp() {
    quarn::OpenHelp(*this, property("helpTopic").toString());
}

void CSlaveList::ShowMenu(const QPoint& pos) {
    QMenu menu(this);
    menu.addAction(QStringLiteral("Copy &All"), this, &CSlaveList::CopyAll);
    menu.addAction(QStringLiteral("Copy &Selection"), this, &CSlaveList::CopySelection);
    // The Excel entries export from the view itself, not from ExportText.
    menu.addAction(QStringLiteral("&Excel (All)"), this, [this] {
        quarn::ExportListView(this, view_, quarn::kSlaveListColumnCount, false, true);
    });
    menu.addAction(QStringLiteral("Ex&cel (Selection)"), this, [this] {
        quarn::ExportListView(this, view_, quarn::kSlaveListColumnCount, true, true);
    });
    menu.addSeparator();
    QAction* remove =
        menu.addAction(QStringLiteral("&Remove Slave(s)"), this, &CSlaveList::RemoveSelected);
    // Remove is offered but disabled when no row is selected.
    remove->setEnabled(view_->selectionModel()->hasSelection());
    menu.addAction(QStringLiteral("Resize &Window"), this, &CSlaveList::RestoreInitialSize);
    menu.addSeparator();
    menu.addAction(QStringLiteral("&Help"), this, &CSlaveList::OpenHelp);
    // exec blocks until the menu closes, so the menu on the stack outlives every action it
    // triggers.
    menu.exec(view_->viewport()->mapToGlobal(pos));
}

void CSlaveList::done(int result) {
    // Recorded for every way of closing (accept or reject) before the base class hides the dialog,
    // so Result can report it afterwards.
    placement_ = quarn::PlacementOf(*this);
    QDialog::done(result);
}

SlaveListDialogResult CSlaveList::Result() const {
    SlaveListDialogResult r;
    r.entries.reserve(model_->Rows().size());
    // Rows come back in their current, possibly sorted, order, without the ones that were removed.
    for (const SlaveListRow& row : model_->Rows())
        r.entries.push_back(SlaveEntryOfRow(row, layout_));
    r.placement = placement_;
    return r;
}
