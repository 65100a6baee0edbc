// The main window's side of the plot windows: which record a row of the
// data-record list shows, and every finished transaction handed on.
#include "mainwindow/qt/CQuarnDlg.h"
#include "plot/qt/CPlotWindow.h"
#include "presentation/ReadableValue.h"
#include "widgets/qt/ListModels.h"

#include <algorithm>

using namespace quarn;

// Gives null and shows nothing when the row is out of range, has no key, or its VIB and value
// cells give no scaled value. Otherwise it builds the series from every request and answer stored
// so far. With toLastPlot the series goes to the most recently opened window that is still alive;
// without it, or with no window left, a new window is made.
CPlotWindow* CQuarnDlg::PlotRecord(int row, bool toLastPlot) {
    if (row < 0 || static_cast<size_t>(row) >= recordKeys_.size() || !recordKeys_[row])
        return nullptr;
    const std::string vib = recordModel_->Cell(row, RecordColumnVIB).toStdString();
    if (!ScaledValueOf(vib, recordModel_->Cell(row, RecordColumnValue).toStdString()))
        return nullptr;
    const RecordKey& key = *recordKeys_[row];
    RecordSeries series =
        BuildSeries(key, RecordName(key, vib), store_.Requests(), store_.Answers());

    // A closed window deletes itself (WA_DeleteOnClose), which leaves a null QPointer behind; once
    // those are dropped, back() is a live window or the list is empty.
    std::erase_if(plotWindows_, [](const QPointer<CPlotWindow>& w) { return w.isNull(); });
    CPlotWindow* window =
        toLastPlot && !plotWindows_.empty() ? plotWindows_.back().data() : nullptr;
    if (!window) {
        window = new CPlotWindow(this);
        window->setAttribute(Qt::WA_DeleteOnClose);
        plotWindows_.emplace_back(window);
    }
    window->AddSeries(std::move(series));
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

// Each open plot window is offered the finished transaction; the answer pointer is passed on as it
// came, null included.
void CQuarnDlg::TransactionEnded(const RequestRecord* request, MBTelegram* answer) {
    if (!request) return;
    for (const QPointer<CPlotWindow>& w : plotWindows_)
        if (w) w->AddTransaction(*request, answer);
}
