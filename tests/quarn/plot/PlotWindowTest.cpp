// The plot window as the user gets it: opened from the data-record list's
// popup menu after a script has read the heat meter of the virtual bus, its
// dots and lines, following the next run, the gaps of failed readings, the
// saved picture and text, and its help page.
#include "../support/NextWindow.h"
#include "../support/WindowOnBus.h"
#include "automation/PelkaScript.h"
#include "mainwindow/qt/CQuarnDlg.h"
#include "plot/qt/CPlotWindow.h"
#include "presentation/AnswerFormat.h"
#include "widgets/qt/ListModels.h"
#include "widgets/qt/MainWindowParts.h"

#include <QAbstractAxis>
#include <QChart>
#include <QFile>
#include <QFileDialog>
#include <QLegendMarker>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScatterSeries>
#include <QSpinBox>
#include <QTableView>
#include <QTextBrowser>
#include <QTimer>
#include <QValueAxis>
#include <algorithm>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>

namespace {

constexpr int kPort = 15;

QAction* Entry(QWidget* w, const char* text) {
    auto* menu = qobject_cast<QMenu*>(w);
    if (!menu) return nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == QLatin1String(text)) return a;
    return nullptr;
}

std::string ReadFile(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the plot draws: the dots' values in order, and the lines between them.
struct Drawn {
    std::vector<double> dots;
    std::vector<int> lines; // points per line
    QString legend;
};

Drawn DrawnOf(CPlotWindow& plot) {
    plot.Redraw();
    Drawn d;
    for (QAbstractSeries* s : plot.Chart()->series()) {
        if (auto* dots = qobject_cast<QScatterSeries*>(s)) {
            for (const QPointF& p : dots->points())
                d.dots.push_back(p.y());
            for (QLegendMarker* m : plot.Chart()->legend()->markers(dots))
                d.legend = m->label();
        } else if (auto* line = qobject_cast<QLineSeries*>(s)) {
            d.lines.push_back(static_cast<int>(line->count()));
        }
    }
    return d;
}

// The energy readings of the heat meter as the transmission list tells
// them, in MWh: one per line to address 01, none for a line without an
// answer. The meter gives every request it hears its next answer (fcb = no),
// so the value follows from the count of requests so far, retries included
// (the RC column), whether the master got the answer in time or not.
std::vector<std::optional<double>> ListedReadings(quarn::TextTableModel& list) {
    std::vector<std::optional<double>> readings;
    int requests = 0;
    for (int row = 0; row < list.rowCount(); ++row) {
        if (!list.Cell(row, quarn::TransmissionColumnRequest).endsWith(QStringLiteral("A=01")))
            continue;
        requests += list.Cell(row, quarn::TransmissionColumnRC).toInt();
        if (list.Cell(row, quarn::TransmissionColumnAnswer).startsWith(QStringLiteral("Long")))
            readings.emplace_back(requests % 2 == 1 ? 1.0 : 1.001);
        else
            readings.emplace_back();
    }
    return readings;
}

// The dots and lines those readings must give: a line through each run of
// two or more values, none across a gap.
Drawn ExpectedDrawing(const std::vector<std::optional<double>>& readings) {
    Drawn d;
    int run = 0;
    for (const std::optional<double>& r : readings) {
        if (r) {
            d.dots.push_back(*r);
            ++run;
            continue;
        }
        if (run >= 2) d.lines.push_back(run);
        run = 0;
    }
    if (run >= 2) d.lines.push_back(run);
    return d;
}

class PlotWindow : public qptest::WindowOnBus {
  protected:
    PlotWindow() : qptest::WindowOnBus(kPort) {}

    // The meter file of this folder, with extra lines for the heat meter.
    void StartBus(const std::string& extra, int retries) {
        const QString meters = dirs_.filePath(QStringLiteral("readings.ini"));
        std::ofstream(meters.toStdString())
            << ReadFile(QStringLiteral(QP_SOURCE_DIR "/tests/quarn/plot/meters/readings.ini"))
            << extra << "\n";
        ASSERT_TRUE(StartSim({"--fast", meters.toStdString()}));
        ASSERT_TRUE(OpenWindow(2000));
        ASSERT_TRUE(ConnectBus(retries));
        dlg_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
    }

    // A script of one REQ_UD2 to the heat meter, run `times` times by its button.
    void ReadHeatMeter(int times) {
        quarn::PelkaScript s;
        ASSERT_TRUE(s.AddStep(quarn::StepKind::ReqUd2, 0, 1));
        ASSERT_TRUE(s.Save(quarn::ScriptPath(dlg_->ScriptDirectory(), "readheat")).ok);
        dlg_->CurrentSettings().Scripts[0] = {"readheat", times, 0, 0};
        dlg_->LoadScriptSlots();
        dlg_->findChildren<QPushButton*>(QStringLiteral("scriptButton")).value(0)->click();
        ASSERT_TRUE(WaitIdle(30000));
    }

    // Right-click on the record whose VIB text begins with vib, and the
    // popup's entry chosen; the plot window it opened or added to.
    CPlotWindow* Plot(const QString& vib, const char* entry) {
        auto* list = dlg_->findChild<QTableView*>(QStringLiteral("recordList"));
        quarn::TextTableModel* model = dlg_->RecordModel();
        int row = -1;
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->Cell(r, quarn::RecordColumnVIB).startsWith(vib)) row = r;
        EXPECT_GE(row, 0) << vib.toStdString();
        if (row < 0) return nullptr;
        bool chosen = false;
        qptest::OnNextWindow(true, [&](QWidget* w) {
            QAction* a = Entry(w, entry);
            EXPECT_NE(a, nullptr) << entry;
            if (!a) return;
            EXPECT_TRUE(a->isEnabled()) << entry;
            static_cast<QMenu*>(w)->close();
            a->trigger();
            chosen = true;
        });
        emit list->customContextMenuRequested(list->visualRect(model->index(row, 0)).center());
        if (!chosen) return nullptr;
        const QList<CPlotWindow*> plots = dlg_->findChildren<CPlotWindow*>();
        return plots.isEmpty() ? nullptr : plots.back();
    }
};

// Twenty readings by a script: the plot opened on the energy record holds
// the twenty values the meter answered, in MWh as the list shows them,
// grows with the next run, shares its window with the flow temperature on
// an axis of its own, and saves what it shows.
TEST_F(PlotWindow, ScriptReadingsArePlottedAndFollowed) {
    StartBus("", 3);
    ReadHeatMeter(20);
    ASSERT_EQ(dlg_->TransmissionModel()->rowCount(), 20);

    CPlotWindow* plot = Plot(QStringLiteral("Energy"), "&Plot value over time");
    ASSERT_NE(plot, nullptr);
    ASSERT_TRUE(plot->isVisible());
    ASSERT_EQ(plot->Series().size(), 1u);
    EXPECT_EQ(plot->Series()[0].Points().size(), 20u);
    const std::vector<std::optional<double>> readings = ListedReadings(*dlg_->TransmissionModel());
    ASSERT_EQ(readings.size(), 20u);
    Drawn d = DrawnOf(*plot);
    EXPECT_EQ(d.dots, ExpectedDrawing(readings).dots);
    EXPECT_EQ(d.lines, ExpectedDrawing(readings).lines);
    // Both answers of the meter are among them.
    EXPECT_NE(std::find(d.dots.begin(), d.dots.end(), 1.0), d.dots.end());
    EXPECT_NE(std::find(d.dots.begin(), d.dots.end(), 1.001), d.dots.end());
    EXPECT_EQ(d.legend, QStringLiteral("26000001 QHX Energy [MWh]"));
    const QList<QAbstractAxis*> values = plot->Chart()->axes(Qt::Vertical);
    ASSERT_EQ(values.size(), 1);
    EXPECT_EQ(values[0]->titleText(), QStringLiteral("Energy [MWh]"));

    // The window follows a run that starts while it is open.
    ReadHeatMeter(4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return DrawnOf(*plot).dots.size() == 24; }, 3000));

    // A second record in the same window, on a second value axis.
    ASSERT_EQ(Plot(QStringLiteral("Flow Temperature"), "&Add to plot"), plot);
    ASSERT_EQ(plot->Series().size(), 2u);
    EXPECT_EQ(plot->Chart()->axes(Qt::Vertical).size(), 2);
    EXPECT_DOUBLE_EQ(*plot->Series()[1].Points().back().Value, 65.0);

    // The saved series and pictures; a file that cannot be written is named
    // with the system's reason.
    const QString text = dirs_.filePath(QStringLiteral("plot.txt"));
    EXPECT_EQ(plot->WriteSeries(text), "");
    const std::string saved = ReadFile(text);
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 1 + 24 + 24);
    EXPECT_NE(saved.find("26000001 QHX Energy\t"), std::string::npos);
    EXPECT_NE(saved.find("\t1.001\tMWh\r\n"), std::string::npos);
    EXPECT_NE(saved.find("\t65\t°C\r\n"), std::string::npos);

    EXPECT_EQ(plot->WritePicture(dirs_.filePath(QStringLiteral("plot.png"))), "");
    EXPECT_EQ(ReadFile(dirs_.filePath(QStringLiteral("plot.png"))).substr(1, 3), "PNG");
    const QString svg = dirs_.filePath(QStringLiteral("plot.svg"));
    qptest::OnNextWindow(false, [&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(svg);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    for (QPushButton* b : plot->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Save &Picture...")) b->click();
    const std::string drawing = ReadFile(svg);
    EXPECT_NE(drawing.find("<svg"), std::string::npos);
    EXPECT_NE(drawing.find("Energy"), std::string::npos);

    const QString missing = dirs_.filePath(QStringLiteral("gone/plot.txt"));
    QString message;
    qptest::OnNextWindow(false, [&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        qptest::OnNextWindow(false, [&](QWidget* box) {
            auto* m = qobject_cast<QMessageBox*>(box);
            ASSERT_NE(m, nullptr);
            message = m->text();
            m->accept();
        });
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(missing);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    for (QPushButton* b : plot->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Save &Series...")) b->click();
    EXPECT_TRUE(message.contains(QDir::toNativeSeparators(missing))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("No such file or directory")))
        << message.toStdString();

    // Its help page, as the Help button shows it.
    for (QPushButton* b : plot->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("&Help")) b->click();
    auto* help = plot->findChild<quarn::HelpWindow*>();
    ASSERT_NE(help, nullptr);
    const QString page = help->findChild<QTextBrowser*>()->toPlainText();
    for (const char* words : {"Plot value over time", "Add to plot", "Gaps", "never a zero",
                              "Save Picture", "SVG drawing", "Save Series"})
        EXPECT_TRUE(page.contains(QLatin1String(words))) << words;
}

// With one attempt, every fifth answer the meter leaves out is a failed
// reading: a gap in the line, no dot, an empty value in the text. A request
// to an address nobody has is no reading of the meter.
TEST_F(PlotWindow, FailedReadingsAreGaps) {
    StartBus("drop_every = 5", 1);
    ReadHeatMeter(12);
    dlg_->findChild<QSpinBox*>(QStringLiteral("addressSpin"))->setValue(7);
    dlg_->findChild<QPushButton*>(QStringLiteral("reqUd2Button"))->click();
    ASSERT_TRUE(WaitIdle());
    ReadHeatMeter(1);
    ASSERT_EQ(dlg_->TransmissionModel()->rowCount(), 14);

    CPlotWindow* plot = Plot(QStringLiteral("Energy"), "&Plot value over time");
    ASSERT_NE(plot, nullptr);
    EXPECT_EQ(plot->Series()[0].Points().size(), 13u);
    const std::vector<std::optional<double>> readings = ListedReadings(*dlg_->TransmissionModel());
    ASSERT_EQ(readings.size(), 13u);
    // The meter left out its 5th and 10th answer.
    EXPECT_FALSE(readings[4]);
    EXPECT_FALSE(readings[9]);
    const Drawn d = DrawnOf(*plot);
    EXPECT_EQ(d.dots, ExpectedDrawing(readings).dots);
    EXPECT_EQ(d.lines, ExpectedDrawing(readings).lines);
    const auto failed = std::count(readings.begin(), readings.end(), std::nullopt);
    const QString text = dirs_.filePath(QStringLiteral("gaps.txt"));
    ASSERT_EQ(plot->WriteSeries(text), "");
    const std::string saved = ReadFile(text);
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 14);
    // A gap line ends after the time with an empty value and unit.
    size_t gaps = 0;
    for (size_t at = saved.find("\t\t\r\n"); at != std::string::npos;
         at = saved.find("\t\t\r\n", at + 1))
        ++gaps;
    EXPECT_EQ(gaps, static_cast<size_t>(failed));
}

} // namespace
