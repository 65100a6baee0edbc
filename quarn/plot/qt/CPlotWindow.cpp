/*
 * A dialog plots record series against time with Qt Charts, and saves the chart as a picture or
 * the series as text. A record's series is added once, keyed by its record. Every finished
 * transaction is offered to all series, and a redraw is scheduled only when one of them took it,
 * so a burst of transactions is drawn together after a short pause. Redraw always rebuilds every
 * axis, line and mark from series_, and saving redraws first. Files are written whole through
 * ReplaceFileWith, whose non-empty text is shown as the reason it failed.
 */
#include "plot/qt/CPlotWindow.h"

#include "base/FileReplacement.h"
#include "export/qt/ExportActions.h"
#include "export/qt/ExportFolder.h"
#include "widgets/qt/WindowHelp.h"

#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QPushButton>
#include <QScatterSeries>
#include <QSvgGenerator>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <map>

namespace {

// The pause between the first new point and the redraw, in milliseconds.
constexpr int kRedrawPauseMs = 250;

// Distinct colours for the series, in the order they are added.
QColor SeriesColour(size_t index) {
    static const QColor kColours[] = {QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28),
                                      QColor(0x2c, 0xa0, 0x2c), QColor(0xff, 0x7f, 0x0e),
                                      QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b)};
    // Colours repeat after six, so the seventh series gets the first colour again.
    return kColours[index % (sizeof kColours / sizeof kColours[0])];
}

// The save dialog: Qt's own, as the exports use it, in the export folder.
QString ChooseFile(QWidget* parent, const QString& title, const QString& name,
                   const QStringList& filters, const QString& objectName) {
    const QString proposed = QDir(quarn::ExportFolder()).filePath(name);
    QFileDialog dlg(parent, title, proposed);
    dlg.setObjectName(objectName);
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setNameFilters(filters);
    dlg.setDefaultSuffix(QFileInfo(name).suffix());
    // The suffix follows the type chosen.
    QObject::connect(&dlg, &QFileDialog::filterSelected, &dlg, [&dlg](const QString& filter) {
        // For example, "SVG drawing (*.svg)" has "*." at the start of "*.svg)", and the text
        // before ')' gives the suffix "svg".
        const qsizetype star = filter.indexOf(QStringLiteral("*."));
        if (star >= 0) dlg.setDefaultSuffix(filter.mid(star + 2).section(QLatin1Char(')'), 0, 0));
    });
    dlg.selectFile(proposed);
    // A cancel gives an empty path, which the callers take as nothing to save; the folder is
    // remembered only on accept.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
    quarn::RememberExportFolder(dlg.selectedFiles().front());
    return dlg.selectedFiles().front();
}

} // namespace

CPlotWindow::CPlotWindow(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("plotWindow"));
    setWindowTitle(QStringLiteral("Plot value over time"));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    setSizeGripEnabled(true);

    chart_ = new QChart;
    chart_->legend()->setAlignment(Qt::AlignBottom);
    chart_->setMargins(QMargins(6, 6, 6, 6));
    view_ = new QChartView(chart_, this);
    view_->setObjectName(QStringLiteral("plotView"));
    view_->setRenderHint(QPainter::Antialiasing);
    view_->setMinimumSize(480, 300);

    auto* buttons = new QDialogButtonBox(this);
    savePicture_ =
        buttons->addButton(QStringLiteral("Save &Picture..."), QDialogButtonBox::ActionRole);
    saveSeries_ =
        buttons->addButton(QStringLiteral("Save &Series..."), QDialogButtonBox::ActionRole);
    buttons->addButton(QDialogButtonBox::Close);
    connect(savePicture_, &QPushButton::clicked, this, &CPlotWindow::SavePicture);
    connect(saveSeries_, &QPushButton::clicked, this, &CPlotWindow::SaveSeries);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    quarn::GiveHelp(*this, QStringLiteral("plot.html"), *buttons);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view_, 1);
    layout->addWidget(buttons);
    resize(720, 460);

    // A single shot: ScheduleRedraw starts it and Redraw stops it.
    redraw_.setSingleShot(true);
    redraw_.setInterval(kRedrawPauseMs);
    connect(&redraw_, &QTimer::timeout, this, &CPlotWindow::Redraw);
    // The first draw gives an empty window its axes and the "No record chosen" title.
    Redraw();
}

CPlotWindow::~CPlotWindow() = default;

void CPlotWindow::AddSeries(quarn::RecordSeries series) {
    // A record already plotted is ignored, whatever name the new series carries.
    for (const quarn::RecordSeries& s : series_)
        if (s.Key().SameRecord(series.Key())) return;
    series_.push_back(std::move(series));
    Redraw();
}

void CPlotWindow::AddTransaction(const quarn::RequestRecord& request, MBTelegram* answer) {
    bool added = false;
    for (quarn::RecordSeries& s : series_)
        added = s.Add(request, answer) || added;
    if (added) ScheduleRedraw();
}

void CPlotWindow::ScheduleRedraw() {
    // A running timer is not restarted. The first new point opens the 250 ms pause, later ones
    // join it, and a steady stream still redraws every 250 ms.
    if (!redraw_.isActive()) redraw_.start();
}

void CPlotWindow::Redraw() {
    // Any direct redraw makes a pending one unnecessary.
    redraw_.stop();
    chart_->removeAllSeries();
    // A removed axis is the caller's again.
    for (QAbstractAxis* axis : chart_->axes()) {
        chart_->removeAxis(axis);
        delete axis;
    }

    auto* time = new QDateTimeAxis;
    time->setTitleText(QStringLiteral("Time"));
    chart_->addAxis(time, Qt::AlignBottom);
    qint64 first = 0, last = 0;
    bool anyTime = false;

    // One value axis per unit shown: the first on the left, the others on
    // the right.
    struct UnitAxis {
        QValueAxis* axis = nullptr;
        double low = 0, high = 0;
        bool any = false;
        QStringList names;
    };
    // Series with the same unit share one axis; axisOrder records the first unit seen, and that
    // unit's axis goes on the left.
    std::map<std::string, UnitAxis> axes;
    std::vector<std::string> axisOrder;

    for (size_t i = 0; i < series_.size(); ++i) {
        const quarn::RecordSeries& s = series_[i];
        const quarn::RecordSeries::Shown shown = s.ShownUnit();
        UnitAxis& ua = axes[shown.Unit];
        if (!ua.axis) {
            ua.axis = new QValueAxis;
            chart_->addAxis(ua.axis, axisOrder.empty() ? Qt::AlignLeft : Qt::AlignRight);
            axisOrder.push_back(shown.Unit);
        }
        const QString name = QString::fromStdString(s.Name());
        // From the name's third space-separated word on is kept for the axis title: "12 3 Energy"
        // gives "Energy".
        ua.names << name.section(QLatin1Char(' '), 2);
        const QColor colour = SeriesColour(i);

        auto* marks = new QScatterSeries;
        marks->setName(shown.Unit.empty() ? name
                                          : name + QStringLiteral(" [%1]").arg(
                                                       QString::fromStdString(shown.Unit)));
        marks->setColor(colour);
        marks->setBorderColor(colour);
        marks->setMarkerSize(7);
        QList<QPointF> markPoints;
        // Segments start with one empty list. A gap opens a new one only if the current one has
        // points, so gaps in a row leave no empty segments.
        std::vector<QList<QPointF>> segments(1);
        for (const quarn::SeriesPoint& p : s.Points()) {
            // The time range also counts points that are not drawn, so gaps stay within the time
            // axis.
            if (!anyTime || p.Moment < first) first = p.Moment;
            if (!anyTime || p.Moment > last) last = p.Moment;
            anyTime = true;
            if (!s.Drawn(p)) {
                // A gap ends the line; the next value starts a new one.
                if (!segments.back().isEmpty()) segments.emplace_back();
                continue;
            }
            // The value is scaled by the shown unit's factor, and only drawn values widen the axis
            // range.
            const double v = *p.Value * shown.Factor;
            const QPointF point(static_cast<double>(p.Moment), v);
            markPoints << point;
            segments.back() << point;
            ua.low = ua.any ? std::min(ua.low, v) : v;
            ua.high = ua.any ? std::max(ua.high, v) : v;
            ua.any = true;
        }
        for (const QList<QPointF>& segment : segments) {
            // A segment of one point gets no line; that point still shows as a mark.
            if (segment.size() < 2) continue;
            auto* line = new QLineSeries;
            line->replace(segment);
            QPen pen(colour);
            pen.setWidthF(1.5);
            line->setPen(pen);
            chart_->addSeries(line);
            line->attachAxis(time);
            line->attachAxis(ua.axis);
            // Line markers are hidden, so the legend lists each series once, by its marks.
            for (QLegendMarker* m : chart_->legend()->markers(line))
                m->setVisible(false);
        }
        marks->replace(markPoints);
        chart_->addSeries(marks);
        marks->attachAxis(time);
        marks->attachAxis(ua.axis);
    }

    // The ranges with a margin, so that no point sits on the frame; a single
    // moment or value still gets an axis of some width.
    if (!anyTime) first = last = QDateTime::currentMSecsSinceEpoch();
    const qint64 span = last - first;
    // For example, a 10-minute span gets span/20, which is 30 s each side; a 5 s span gets the 500
    // ms floor; a single moment gets 30 s.
    const qint64 pad = span > 0 ? std::max<qint64>(span / 20, 500) : 30'000;
    time->setRange(QDateTime::fromMSecsSinceEpoch(first - pad),
                   QDateTime::fromMSecsSinceEpoch(last + pad));
    // A range longer than a day in milliseconds shows the date as well as the time.
    time->setFormat(span + 2 * pad > 86'400'000 ? QStringLiteral("dd.MM. hh:mm")
                                                : QStringLiteral("hh:mm:ss"));
    time->setTickCount(6);
    for (auto& [unit, ua] : axes) {
        // An axis with no value shows 0 to 1. Values 10 to 20 get a margin of 0.8; a single value
        // of 200 gets 10; a single value of 3 gets the floor of 1.0.
        double low = ua.any ? ua.low : 0, high = ua.any ? ua.high : 1;
        const double margin =
            high > low ? (high - low) * 0.08 : std::max(std::fabs(high) * 0.05, 1.0);
        ua.axis->setRange(low - margin, high + margin);
        ua.axis->applyNiceNumbers();
        // The series' name part is used only when the axis carries one series; the unit is added
        // in brackets.
        QString title = ua.names.size() == 1 ? ua.names.front() : QString();
        if (!unit.empty())
            title += (title.isEmpty() ? QString() : QStringLiteral(" ")) +
                     QStringLiteral("[%1]").arg(QString::fromStdString(unit));
        ua.axis->setTitleText(title);
    }
    chart_->setTitle(series_.empty() ? QStringLiteral("No record chosen")
                                     : QStringLiteral("Plot value over time"));
}

std::string CPlotWindow::WritePicture(const QString& path) {
    // Redrawing first puts pending points into the picture and stops the timer.
    Redraw();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // An .svg suffix in any case gives SVG; any other path gets PNG bytes.
    if (path.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(view_->size());
        svg.setViewBox(QRect(QPoint(0, 0), view_->size()));
        svg.setTitle(windowTitle());
        QPainter painter;
        if (!painter.begin(&svg)) return "the drawing could not be made";
        view_->render(&painter);
        painter.end();
    } else if (!view_->grab().save(&buffer, "PNG")) {
        return "the picture could not be made";
    }
    // The picture is built in memory and the file replaced in one step; an empty text means it was
    // written.
    return quarn::ReplaceFileWith(
        path.toStdString(), std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

std::string CPlotWindow::WriteSeries(const QString& path) {
    // Every series goes into the text, in the order the series were added.
    std::vector<const quarn::RecordSeries*> all;
    for (const quarn::RecordSeries& s : series_)
        all.push_back(&s);
    return quarn::ReplaceFileWith(path.toStdString(), quarn::SeriesText(all));
}

void CPlotWindow::SavePicture() {
    const QString path =
        ChooseFile(this, QStringLiteral("Save Picture"), QStringLiteral("MBPlot.png"),
                   {QStringLiteral("PNG picture (*.png)"), QStringLiteral("SVG drawing (*.svg)")},
                   QStringLiteral("plotPictureDialog"));
    if (path.isEmpty()) return;
    const std::string reason = WritePicture(path);
    if (!reason.empty()) quarn::ShowFileError(this, path, reason);
}

void CPlotWindow::SaveSeries() {
    const QString path =
        ChooseFile(this, QStringLiteral("Save Series"), QStringLiteral("MBPlot.txt"),
                   {QStringLiteral("Text (*.txt *.TXT)")}, QStringLiteral("plotSeriesDialog"));
    if (path.isEmpty()) return;
    const std::string reason = WriteSeries(path);
    if (!reason.empty()) quarn::ShowFileError(this, path, reason);
}
