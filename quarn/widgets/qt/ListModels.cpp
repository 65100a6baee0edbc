/*
 * Serves rows of text cells to Qt views. InsertRow packs a row's UTF-8 cells into one NUL-joined
 * string, and data, Cell and RowAt split that string again on demand. Rows enter one at a time
 * between beginInsertRows and endInsertRows, and Clear resets the whole model. Headers and
 * alignments are fixed at construction; icons and the tooltip callback are set afterwards by the
 * owner.
 */
#include "widgets/qt/ListModels.h"

namespace quarn {

TextTableModel::TextTableModel(QStringList headers, std::vector<Qt::Alignment> alignments,
                               QObject* parent)
    : QAbstractTableModel(parent), headers_(std::move(headers)),
      alignments_(std::move(alignments)) {}

int TextTableModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has rows, so views never look for children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TextTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

namespace {
// The column-th cell of a joined row, empty when the row has fewer cells.
std::string_view CellOf(std::string_view text, int column) {
    size_t start = 0;
    // Skips one separator per earlier column: for "a\0b", column 1 finds the NUL at 1 and starts
    // at 2, giving "b", while column 2 runs out of separators and returns empty.
    for (int c = 0; c < column; ++c) {
        const size_t end = text.find('\0', start);
        if (end == std::string_view::npos) return {};
        start = end + 1;
    }
    const size_t end = text.find('\0', start);
    return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}
} // namespace

QString TextTableModel::Cell(int row, int column) const {
    // Out-of-range rows and negative columns give an empty string instead of failing, so data can
    // pass any index through.
    if (row < 0 || row >= static_cast<int>(rows_.size()) || column < 0) return {};
    const std::string_view cell = CellOf(rows_[static_cast<size_t>(row)].text, column);
    return QString::fromUtf8(cell.data(), static_cast<qsizetype>(cell.size()));
}

TextTableModel::Row TextTableModel::RowAt(int index) const {
    // at throws for an out-of-range index, unlike Cell, which answers empty.
    const StoredRow& stored = rows_.at(static_cast<size_t>(index));
    Row row;
    row.icon = stored.icon;
    std::string_view rest = stored.text;
    // Always yields at least one cell: an empty stored string becomes one empty cell, and text
    // with k separators gives k+1 cells.
    for (;;) {
        const size_t end = rest.find('\0');
        row.cells.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return row;
}

Qt::Alignment TextTableModel::AlignmentOf(ColumnAlign align) {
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
        if (toolTip) {
            QString own = toolTip(index.row(), index.column());
            if (!own.isEmpty()) return own;
        }
        // Long answer texts are elided in their column; the tooltip keeps
        // every character reachable.
        QString text = Cell(index.row(), index.column());
        // An empty cell gets no tooltip at all rather than an empty one.
        if (text.isEmpty()) return {};
        return text;
    }
    case Qt::TextAlignmentRole:
        // Vertical centring is added to each configured column's alignment; columns without an
        // entry get the view's default.
        if (index.column() < static_cast<int>(alignments_.size()))
            return QVariant::fromValue(alignments_[static_cast<size_t>(index.column())] |
                                       Qt::AlignVCenter);
        return {};
    case Qt::DecorationRole: {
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
    if (orientation != Qt::Horizontal || section < 0 || section >= headers_.size()) return {};
    if (role == Qt::DisplayRole) return headers_[section];
    if (role == Qt::TextAlignmentRole && section < static_cast<int>(alignments_.size()))
        return QVariant::fromValue(alignments_[static_cast<size_t>(section)] | Qt::AlignVCenter);
    return {};
}

int TextTableModel::InsertRow(int index, Row row) {
    int n = static_cast<int>(rows_.size());
    // An index below zero or past the end appends.
    if (index < 0 || index > n) index = n;
    StoredRow stored;
    stored.icon = row.icon;
    size_t length = 0;
    for (const std::string& cell : row.cells)
        length += cell.size() + 1;
    stored.text.reserve(length);
    for (size_t i = 0; i < row.cells.size(); ++i) {
        if (i) stored.text += '\0';
        // A cell never carries the separator itself.
        for (char ch : row.cells[i])
            stored.text += ch == '\0' ? ' ' : ch;
    }
    // The row is built first, so views are notified only around the vector insertion itself.
    beginInsertRows(QModelIndex(), index, index);
    rows_.insert(rows_.begin() + index, std::move(stored));
    endInsertRows();
    return index;
}

void TextTableModel::Clear() {
    beginResetModel();
    rows_.clear();
    // Gives back the memory of a long list, not just its elements.
    rows_.shrink_to_fit();
    endResetModel();
}

} // namespace quarn
