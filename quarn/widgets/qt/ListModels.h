// Table models of the main window's lists. Lines are only ever appended or
// inserted one at a time (beginInsertRows), so a list of 100 000 lines grows
// without copying or redrawing what is already there.
#pragma once

#include "base/ColumnInfo.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

namespace quarn {

// A table of text cells with fixed column headers and alignments and an
// optional icon in column 0.
class TextTableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    struct Row {
        std::vector<std::string> cells; // UTF-8
        int icon = -1;
    };

    TextTableModel(QStringList headers, std::vector<Qt::Alignment> alignments,
                   QObject* parent = nullptr);
    // A model with the headers and alignments of a column table.
    template <size_t N>
    static TextTableModel* FromColumns(const std::array<ColumnInfo, N>& columns, QObject* parent) {
        QStringList headers;
        std::vector<Qt::Alignment> alignments;
        for (const ColumnInfo& c : columns) {
            headers << QString::fromUtf8(c.Header);
            alignments.push_back(AlignmentOf(c.Align));
        }
        return new TextTableModel(std::move(headers), std::move(alignments), parent);
    }
    static Qt::Alignment AlignmentOf(ColumnAlign align);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Inserts one row at index (clamped to the end); returns its index.
    int InsertRow(int index, Row row);
    int AppendRow(Row row) { return InsertRow(static_cast<int>(rows_.size()), std::move(row)); }
    void Clear();
    Row RowAt(int index) const;
    QString Cell(int row, int column) const;
    void SetIcons(std::vector<QIcon> icons) { icons_ = std::move(icons); }
    // A tooltip of a list's own for a cell; an empty answer falls back to the
    // cell's whole text.
    std::function<QString(int row, int column)> toolTip;

  private:
    QStringList headers_;
    std::vector<Qt::Alignment> alignments_;
    // A row is kept as its cells joined by NUL bytes in one string: a list
    // of 100 000 transactions costs one allocation per line, not one per
    // cell.
    struct StoredRow {
        std::string text;
        int icon = -1;
    };
    std::vector<StoredRow> rows_;
    std::vector<QIcon> icons_;
};

} // namespace quarn
