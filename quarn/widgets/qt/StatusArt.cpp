#include "widgets/qt/StatusArt.h"

#include "base/StatusClips.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace quarn {

namespace {

QPixmap Blank(int w, int h) {
    QPixmap p(w, h);
    p.fill(Qt::transparent);
    return p;
}

QIcon Badge(QColor fill, const QString& text) {
    QPixmap p = Blank(16, 16);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(fill.darker(160), 1));
    g.setBrush(fill);
    g.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    QFont f = g.font();
    f.setPixelSize(10);
    f.setBold(true);
    g.setFont(f);
    g.setPen(Qt::black);
    g.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, text);
    return QIcon(p);
}

} // namespace

std::vector<QIcon> TransmissionIcons() {
    std::vector<QIcon> icons;
    icons.push_back(Badge(QColor(0x6c, 0xd0, 0x6c), QStringLiteral("1")));
    icons.push_back(Badge(QColor(0xf0, 0xe0, 0x50), QStringLiteral("2")));
    icons.push_back(Badge(QColor(0xf0, 0xa0, 0x40), QStringLiteral("3")));
    {
        QPixmap p = Blank(16, 16);
        QPainter g(&p);
        g.setRenderHint(QPainter::Antialiasing);
        g.setPen(Qt::NoPen);
        g.setBrush(QColor(0xd0, 0x20, 0x20));
        g.drawEllipse(QRectF(1, 1, 14, 14));
        g.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
        g.drawLine(QPointF(5, 5), QPointF(11, 11));
        g.drawLine(QPointF(11, 5), QPointF(5, 11));
        icons.push_back(QIcon(p));
    }
    icons.push_back(Badge(QColor(0x80, 0xb0, 0xf0), QStringLiteral("i")));
    return icons;
}

namespace {

QIcon PaintHelpIdleIcon() {
    QPixmap p = Blank(20, 20);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(QColor(0x20, 0x40, 0xa0), 1));
    g.setBrush(QColor(0xe0, 0xe8, 0xff));
    g.drawEllipse(QRectF(1.5, 1.5, 17, 17));
    QFont f = g.font();
    f.setPixelSize(14);
    f.setBold(true);
    g.setFont(f);
    g.drawText(QRect(0, 0, 20, 20), Qt::AlignCenter, QStringLiteral("?"));
    return QIcon(p);
}

QIcon PaintHelpBusyIcon() {
    // An hourglass: the window is busy and offers no help now.
    QPixmap p = Blank(20, 20);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(QColor(0x60, 0x40, 0x10), 1.4));
    g.setBrush(QColor(0xf0, 0xd0, 0x80));
    QPolygonF glass;
    glass << QPointF(5, 3) << QPointF(15, 3) << QPointF(10, 10) << QPointF(15, 17) << QPointF(5, 17)
          << QPointF(10, 10);
    g.drawPolygon(glass);
    g.drawLine(QPointF(4, 3), QPointF(16, 3));
    g.drawLine(QPointF(4, 17), QPointF(16, 17));
    return QIcon(p);
}

} // namespace

QIcon ProgramIcon() {
    QPixmap p = Blank(32, 32);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(QColor(0x10, 0x30, 0x70), 1.5));
    g.setBrush(QColor(0x40, 0x80, 0xd0));
    g.drawRoundedRect(QRectF(2, 2, 28, 28), 5, 5);
    g.setPen(QPen(Qt::white, 2));
    g.drawLine(6, 22, 26, 22); // the bus
    for (int x : {9, 16, 23})
        g.drawRect(QRect(x - 2, 10, 4, 7)); // three meters
    for (int x : {9, 16, 23})
        g.drawLine(x, 17, x, 22);
    return QIcon(p);
}

namespace {

std::vector<QPixmap> PaintClipFrames(int clip, bool remote) {
    constexpr int kW = 48, kH = 24, kFrames = 8;
    std::vector<QPixmap> frames;
    const QColor bus = remote ? QColor(0x90, 0x40, 0xa0) : QColor(0x20, 0x50, 0x90);
    for (int i = 0; i < kFrames; ++i) {
        QPixmap p = Blank(kW, kH);
        QPainter g(&p);
        g.setRenderHint(QPainter::Antialiasing);
        // Master box on the left, meter box on the right, the bus between.
        g.setPen(QPen(bus, 1.2));
        g.setBrush(QColor(0xe8, 0xee, 0xf8));
        g.drawRect(QRectF(1, 6, 9, 12));
        g.drawRect(QRectF(38, 6, 9, 12));
        g.drawLine(QPointF(10, 12), QPointF(38, 12));
        if (remote) { // a handset over the master: the line goes through a modem
            g.drawArc(QRectF(1, 0, 9, 6), 0, 180 * 16);
        }
        const double t = static_cast<double>(i) / (kFrames - 1);
        switch (clip) {
        case ClipSending: { // a telegram travels from the master to the meter
            double x = 12 + t * 22;
            g.setBrush(QColor(0x30, 0xa0, 0x30));
            g.setPen(Qt::NoPen);
            g.drawPolygon(QPolygonF() << QPointF(x, 8) << QPointF(x + 5, 12) << QPointF(x, 16));
            break;
        }
        case ClipAnswer: { // and back from the meter to the master
            double x = 36 - t * 22;
            g.setBrush(QColor(0xd0, 0x80, 0x10));
            g.setPen(Qt::NoPen);
            g.drawPolygon(QPolygonF() << QPointF(x, 8) << QPointF(x - 5, 12) << QPointF(x, 16));
            break;
        }
        case ClipListening: { // waves arriving at the master's ear
            g.setPen(QPen(QColor(0x30, 0x70, 0xc0), 1.2));
            g.setBrush(Qt::NoBrush);
            for (int k = 0; k < 3; ++k) {
                double r = 3 + std::fmod(t * 12 + k * 4, 12);
                g.drawArc(QRectF(10 - r, 12 - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
            }
            break;
        }
        case ClipForeign: { // a telegram for someone else passes by
            double x = 12 + t * 22;
            g.setPen(QPen(Qt::darkGray, 1));
            g.setBrush(QColor(0xc0, 0xc0, 0xc0));
            g.drawEllipse(QRectF(x, 9, 6, 6));
            g.setPen(Qt::black);
            QFont f = g.font();
            f.setPixelSize(8);
            g.setFont(f);
            g.drawText(QRectF(20, 0, 10, 9), Qt::AlignCenter, QStringLiteral("?"));
            break;
        }
        default: { // answered: a tick grows over the meter
            g.setPen(QPen(QColor(0x20, 0x90, 0x20), 2, Qt::SolidLine, Qt::RoundCap));
            QPainterPath tick;
            tick.moveTo(18, 12);
            tick.lineTo(22, 17);
            tick.lineTo(30, 5);
            g.setBrush(Qt::NoBrush);
            QPainterPath part;
            double len = tick.length() * t;
            part.moveTo(tick.pointAtPercent(0));
            for (int s = 1; s <= 20; ++s) {
                double pct = tick.percentAtLength(len * s / 20.0);
                part.lineTo(tick.pointAtPercent(pct));
            }
            g.drawPath(part);
            break;
        }
        }
        frames.push_back(p);
    }
    return frames;
}

} // namespace

// The pictures are painted once and then handed out again: the window asks
// for them on every change between busy and idle and on every transaction,
// and Qt keeps a copy of each new picture in its pixmap cache, so fresh ones
// would make the program grow with every request. They are kept for the
// whole run and never destroyed, so that no picture outlives the
// application in a static destructor.
QIcon HelpIdleIcon() {
    static const QIcon* const icon = new QIcon(PaintHelpIdleIcon());
    return *icon;
}

QIcon HelpBusyIcon() {
    static const QIcon* const icon = new QIcon(PaintHelpBusyIcon());
    return *icon;
}

std::vector<QPixmap> ClipFrames(int clip, bool remote) {
    // One set of frames per clip and variant; any other clip number is
    // painted as the "answered" clip, as PaintClipFrames does.
    static std::vector<QPixmap>* const frames = new std::vector<QPixmap>[2 * (ClipAnswered + 1)];
    const int known = clip >= ClipSending && clip <= ClipAnswered ? clip : ClipAnswered;
    std::vector<QPixmap>& slot = frames[2 * known + (remote ? 1 : 0)];
    if (slot.empty()) slot = PaintClipFrames(known, remote);
    return slot;
}

StatusClip::StatusClip(QWidget* parent) : QLabel(parent) {
    setFixedSize(48, 24);
    timer_.setInterval(40);
    connect(&timer_, &QTimer::timeout, this, &StatusClip::NextFrame);
}

void StatusClip::Open(int clip, bool remote) {
    timer_.stop();
    frames_ = ClipFrames(clip, remote);
    clip_ = clip;
    frame_ = 0;
    setPixmap(frames_.front());
}

void StatusClip::Play(int clip, bool remote) {
    Open(clip, remote);
    ++plays_;
    timer_.start();
}

void StatusClip::NextFrame() {
    if (++frame_ >= frames_.size()) {
        timer_.stop();
        return;
    }
    setPixmap(frames_[frame_]);
}

} // namespace quarn
