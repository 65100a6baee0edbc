// "Plot value over time": records of the data-record list drawn across the
// transactions, time on the x axis, the value in its unit on the y axis. One
// window may hold several records (one series each, named in the legend);
// it takes every transaction that ends while it is open, so it follows a
// script or a repeat button as it runs. A reading that failed, or an answer
// without the record, leaves a gap in the line.
//
// The points are the Qt-free presentation/RecordSeries.h; the window only
// draws them and writes them to files.
#pragma once

#include "presentation/RecordSeries.h"

#include <QDialog>
#include <QString>
#include <QTimer>
#include <string>
#include <vector>

class MBTelegram;
class QChart;
class QChartView;
class QPushButton;

class CPlotWindow : public QDialog {
    Q_OBJECT
  public:
    explicit CPlotWindow(QWidget* parent = nullptr);
    ~CPlotWindow() override;

    // Adds a record's series, its points so far already in it. A record the
    // window already shows is not added twice.
    void AddSeries(quarn::RecordSeries series);
    // One finished transaction: every series takes its point.
    void AddTransaction(const quarn::RequestRecord& request, MBTelegram* answer);

    const std::vector<quarn::RecordSeries>& Series() const { return series_; }
    QChart* Chart() const { return chart_; }
    QChartView* View() const { return view_; }
    // Draws what came in since the last drawing now rather than on the
    // window's next pass.
    void Redraw();

    // Write the picture (PNG, or SVG when the name ends in .svg) or the
    // series as text to path: "" when written, else the system's reason.
    std::string WritePicture(const QString& path);
    std::string WriteSeries(const QString& path);

  private:
    void SavePicture();
    void SaveSeries();
    // Draws again after a pause, so that a fast script redraws a few times a
    // second rather than after every transaction.
    void ScheduleRedraw();

    std::vector<quarn::RecordSeries> series_;
    QChart* chart_ = nullptr;
    QChartView* view_ = nullptr;
    QPushButton* savePicture_ = nullptr;
    QPushButton* saveSeries_ = nullptr;
    QTimer redraw_;
};
