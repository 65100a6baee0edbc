/*
 * Serves rows of text cells to Qt views as a flat table, with one header per column, optional
 * per-column alignment, and an icon index per row. Rows enter through InsertRow, which announces
 * the insert to attached views, and Clear resets the whole model. Views read it through data and
 * headerData. Cell guards every index, so rows may hold fewer cells than there are headers.
 */
#include "engine/qt/ListModels.h"

namespace quarn {

TextTableModel::TextTableModel(QStringList headers, std::vector<Qt::Alignment> alignments,
                               QObject* parent)
    : QAbstractTableModel(parent), headers_(std::move(headers)),
      alignments_(std::move(alignments)) {}

int TextTableModel::rowCount(const QModelIndex& parent) const {
    // Flat table: any valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TextTableModel::columnCount(const QModelIndex& parent) const {
    // The column count comes from the headers; a row with fewer cells shows blanks.
    return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

QString TextTableModel::Cell(int row, int column) const {
    // An out-of-range row or column yields an empty string instead of failing.
    if (row < 0 || row >= static_cast<int>(rows_.size())) return {};
    const Row& r = rows_[static_cast<size_t>(row)];
    if (column < 0 || column >= static_cast<int>(r.cells.size())) return {};
    return QString::fromStdString(r.cells[static_cast<size_t>(column)]);
}

Qt::Alignment TextTableModel::AlignmentOf(ColumnAlign align) {
    // Any value other than Right or Center aligns left.
    switch (align) {
    case ColumnAlign::Right:
        return Qt::AlignRight;
    case ColumnAlign::Center:
        return Qt::AlignHCenter;
    case ColumnAlign::Left:
    default:
        return Qt::AlignLeft;
    }
}

QVariant TextTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    switch (role) {
    case Qt::DisplayRole:
        return Cell(index.row(), index.column());
    case Qt::ToolTipRole: {
        // Long answer texts are elided in their column; the tooltip keeps
        // every character reachable.
        QString text = Cell(index.row(), index.column());
        if (text.isEmpty()) return {};
        return text;
    }
    case Qt::TextAlignmentRole:
        // Columns past the alignment list get no alignment, and the view uses its default.
        if (index.column() < static_cast<int>(alignments_.size()))
            return QVariant::fromValue(alignments_[static_cast<size_t>(index.column())] |
                                       Qt::AlignVCenter);
        return {};
    case Qt::DecorationRole: {
        // Icons appear only in column 0; for example, an icon index of -1 shows none.
        if (index.column() != 0) return {};
        int icon = rows_[static_cast<size_t>(index.row())].icon;
        if (icon >= 0 && icon < static_cast<int>(icons_.size()))
            return icons_[static_cast<size_t>(icon)];
        return {};
    }
    default:
        return {};
    }
}

QVariant TextTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Vertical headers and out-of-range sections return nothing.
    if (orientation != Qt::Horizontal || section < 0 || section >= headers_.size()) return {};
    if (role == Qt::DisplayRole) return headers_[section];
    if (role == Qt::TextAlignmentRole && section < static_cast<int>(alignments_.size()))
        return QVariant::fromValue(alignments_[static_cast<size_t>(section)] | Qt::AlignVCenter);
    return {};
}

int TextTableModel::InsertRow(int index, Row row) {
    int n = static_cast<int>(rows_.size());
    // An index outside 0 … n appends; for example, with 3 rows an index of 7 becomes 3, which is
    // returned.
    if (index < 0 || index > n) index = n;
    beginInsertRows(QModelIndex(), index, index);
    rows_.insert(rows_.begin() + index, std::move(row));
    endInsertRows();
    return index;
}

void TextTableModel::Clear() {
    beginResetModel();
    rows_.clear();
    // Also releases the row storage after a large list is cleared.
    rows_.shrink_to_fit();
    endResetModel();
}

} // namespace quarn
