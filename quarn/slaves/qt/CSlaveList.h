// "Slave List": the slaves of the main window's slave list as a table that
// can be sorted by any column, copied and pruned. The dialog works on a copy;
// when it closes, the window takes the remaining rows back into its list.
#pragma once

#include "config/Settings.h"
#include "slaves/SlaveList.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QRect>
#include <functional>
#include <string>
#include <vector>

class QPushButton;
class QTableView;

namespace quarn {

// The rows of the dialog, one SlaveListRow per slave.
class SlaveRowModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    SlaveRowModel(std::vector<SlaveListRow> rows, SlaveLayout layout, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Rows ordered by column (1 ... 10) and the columns after it; the
    // selection stays on its rows.
    void SortBy(int column, bool descending);
    // Removes the given rows (any order, duplicates allowed).
    void RemoveRows(std::vector<int> rows);
    const std::vector<SlaveListRow>& Rows() const { return rows_; }

  private:
    std::vector<SlaveListRow> rows_;
    SlaveLayout layout_;
};

// What the window takes back when the dialog closes.
struct SlaveListDialogResult {
    std::vector<std::string> entries; // entry texts in the dialog's row order
    WindowPlacement placement;        // the dialog's placement at closing
};

} // namespace quarn

class CSlaveList : public QDialog {
    Q_OBJECT
  public:
    // entries: the list's entries without item 0; placement: where the
    // dialog stood when it was last closed (not stored: its initial size).
    CSlaveList(const std::vector<std::string>& entries, quarn::SlaveLayout layout,
               const quarn::WindowPlacement& placement, QWidget* parent = nullptr);

    quarn::SlaveListDialogResult Result() const;

    // --- what the header, the menu and the buttons do ---
    // A click on header `column`: sorts by it, a second click on the same
    // column reverses the order; column 0 does not sort.
    void HeaderClicked(int column);
    // CopyListToClipboard's text of all rows or of the selected ones (empty
    // when nothing is selected).
    std::string ExportText(bool selectionOnly) const;
    void CopyAll();
    void CopySelection();
    void RemoveSelected();
    void RestoreInitialSize();
    void OpenHelp();

    QTableView* View() const { return view_; }
    quarn::SlaveRowModel* Model() const { return model_; }
    QRect InitialGeometry() const { return initialGeometry_; }
    int SortColumn() const { return sortColumn_; }
    bool SortDescending() const { return descending_; }

  public slots:
    void done(int result) override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void ShowMenu(const QPoint& pos);
    std::vector<int> SelectedRows() const;

    quarn::SlaveLayout layout_;
    quarn::WindowPlacement placement_;
    quarn::SlaveRowModel* model_ = nullptr;
    QTableView* view_ = nullptr;
    QPushButton* resizeButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QRect initialGeometry_;
    bool placementRestored_ = false;
    int sortColumn_ = -1;
    bool descending_ = false;
};
