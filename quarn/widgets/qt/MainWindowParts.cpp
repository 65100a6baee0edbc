/*
 * Builds the smaller widgets of the main window and helpers that save and restore a window's
 * placement. ListArea lays out the two stacked lists and the slider itself, converting between the
 * slider's per-mille share and the upper list's height in dialog units; Relayout and OnSlider
 * reach each other through valueChanged, and settingSlider_ breaks that loop. HelpWindow registers
 * the compiled-in help resources before its browser loads a page and places itself only on its
 * first ShowTopic. PlacementOf and RestorePlacementSoon convert between widget geometry and a
 * WindowPlacement with exclusive right and bottom edges.
 */
#include "widgets/qt/MainWindowParts.h"

#include <QTimer>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QResizeEvent>
#include <QSlider>
#include <QTableView>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QWhatsThis>
#include <algorithm>

// The help pages are compiled into quarn_ui, a static library; its resource
// object is linked into a program only when something refers to it, so
// without this call every help page is blank. Outside any namespace, since
// the macro declares the registration function where it stands.
static void RegisterHelpPages() {
    // The lambda runs once per process, however many help windows are made.
    static const bool registered = [] {
        Q_INIT_RESOURCE(quarn);
        return true;
    }();
    (void)registered;
}

namespace quarn {

AttemptIndicator::AttemptIndicator(QWidget* parent) : QWidget(parent) {
    QFont f = font();
    f.setBold(true);
    f.setPixelSize(18);
    setFont(f);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void AttemptIndicator::SetAttempt(int attempt) {
    attempt_ = attempt;
    update();
}

QString AttemptIndicator::Text() const {
    QString t = QString::number(attempt_);
    if (t.size() == 1) t.prepend(QStringLiteral("  "));
    return t;
}

QSize AttemptIndicator::sizeHint() const {
    QFontMetrics fm(font());
    // Three digits plus 8 pixels, leaving room for the 4-pixel right inset used in paintEvent.
    return QSize(fm.horizontalAdvance(QStringLiteral("888")) + 8, fm.height() + 4);
}

void AttemptIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(rect().adjusted(0, 0, -4, 0), Qt::AlignRight | Qt::AlignVCenter, Text());
}

ListArea::ListArea(QTableView* records, QTableView* scriptSteps, QTableView* transmissions,
                   QSlider* slider, QWidget* parent)
    : QWidget(parent), records_(records), scriptSteps_(scriptSteps), transmissions_(transmissions),
      slider_(slider) {
    // All four widgets become children of this area, which positions them itself.
    for (QWidget* w : {static_cast<QWidget*>(records_), static_cast<QWidget*>(scriptSteps_),
                       static_cast<QWidget*>(transmissions_), static_cast<QWidget*>(slider_)})
        w->setParent(this);
    slider_->setOrientation(Qt::Vertical);
    // The slider spans 5% to 95% of the combined height, so it can never squeeze either list to
    // nothing.
    slider_->setRange(50, 950);
    slider_->setInvertedAppearance(true); // top of the groove = small upper list
    connect(slider_, &QSlider::valueChanged, this, &ListArea::OnSlider);
}

void ListArea::SetAnswerListSize(int dialogUnits) {
    answerListSize_ = dialogUnits;
    Relayout();
}

void ListArea::SetSliderOn(bool on) {
    sliderOn_ = on;
    slider_->setVisible(on);
    Relayout();
}

int ListArea::CombinedListHeight() const {
    // The gap between the lists is three vertical units; the result is at least 1, so dividing by
    // it is always defined.
    return std::max(1, height() - static_cast<int>(3 * vUnit_));
}

void ListArea::Relayout() {
    const int w = width();
    const int sliderW = sliderOn_ ? slider_->sizeHint().width() : 0;
    const int gap = static_cast<int>(3 * vUnit_);
    int upper = static_cast<int>(answerListSize_ * vUnit_);
    // The upper list leaves room for the gap and at least 20 pixels below; e.g. height 300, unit
    // 2: gap 6, 65 units = 130 px, within 0..274.
    upper = std::clamp(upper, 0, std::max(0, height() - gap - 20));
    records_->setGeometry(0, 0, w - sliderW, upper);
    // The script-step list takes the same rectangle as the record list.
    scriptSteps_->setGeometry(0, 0, w - sliderW, upper);
    transmissions_->setGeometry(0, upper + gap, w - sliderW, std::max(0, height() - upper - gap));
    slider_->setGeometry(w - sliderW, 0, sliderW, height());
    // The slider shows the upper list's share of the combined height.
    int share = static_cast<int>(1000.0 * upper / CombinedListHeight());
    // setValue emits valueChanged; without the flag OnSlider would recompute answerListSize_ from
    // the rounded share.
    settingSlider_ = true;
    slider_->setValue(std::clamp(share, 50, 950));
    settingSlider_ = false;
}

void ListArea::resizeEvent(QResizeEvent*) {
    Relayout();
}

void ListArea::OnSlider(int position) {
    if (settingSlider_) return;
    position = std::clamp(position, 50, 950);
    double px = static_cast<double>(position) * CombinedListHeight() / 1000.0;
    // Pixels back to dialog units, truncated plus one: position 442 with combined 294 gives 129.9
    // px, 64.97 units, so 65.
    answerListSize_ = static_cast<int>(px / vUnit_) + 1;
    Relayout();
    // Only slider moves report a new size; SetAnswerListSize does not.
    if (onSizeChanged) onSizeChanged(answerListSize_);
}

HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    RegisterHelpPages();
    setWindowTitle(QStringLiteral("Quarn Help"));
    auto* layout = new QVBoxLayout(this);
    browser_ = new QTextBrowser(this);
    browser_->setObjectName(QStringLiteral("helpBrowser"));
    browser_->setOpenExternalLinks(false);
    // Relative links in a page resolve against the help resource folder.
    browser_->setSearchPaths({QStringLiteral(":/help")});
    layout->addWidget(browser_);
    resize(720, 560);
}

void HelpWindow::keyPressEvent(QKeyEvent* event) {
    // The browser leaves these keys to its window.
    if (event->key() == Qt::Key_Escape ||
        (event->key() == Qt::Key_W && event->modifiers() == Qt::ControlModifier)) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void HelpWindow::PlaceOnScreen() {
    // Centres over the owner's top-level window when there is one, otherwise over the screen's
    // available area.
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect avail = screen->availableGeometry();
    // The window manager's frame is not known before the first show; leave
    // room for a title bar and the borders so that the window stays on the
    // screen whole.
    const int titleBar = 40;
    const int border = 10;
    // E.g. an available area of 800x600 gives min(720, 760) = 720 by min(560, 520) = 520.
    const QSize size(std::min(720, avail.width() - 4 * border),
                     std::min(560, avail.height() - titleBar - 4 * border));
    resize(size);
    const QPoint centre = owner ? owner->frameGeometry().center() : avail.center();
    move(std::clamp(centre.x() - size.width() / 2, avail.left() + border,
                    avail.right() - size.width() - border),
         std::clamp(centre.y() - size.height() / 2, avail.top() + border,
                    avail.bottom() - size.height() - titleBar - border));
}

void HelpWindow::ShowTopic(const QString& topic) {
    // An empty topic opens the contents page.
    QString t = topic.isEmpty() ? QStringLiteral("index.html") : topic;
    browser_->setSource(QUrl(QStringLiteral("qrc:/help/") + t));
    // A click in context-help mode that opens a page has answered the
    // question; the help cursor must not stay.
    if (QWhatsThis::inWhatsThisMode()) QWhatsThis::leaveWhatsThisMode();
    // Placed only once, so later topics keep the window wherever the user moved it.
    if (!placed_) {
        placed_ = true;
        PlaceOnScreen();
    }
    show();
    raise();
    activateWindow();
}

QString HelpWindow::CurrentSource() const {
    return browser_->source().toString();
}

PasswordDlg::PasswordDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Password"));
    auto* form = new QFormLayout(this);
    edit_ = new QLineEdit(this);
    edit_->setMaxLength(14);
    edit_->setEchoMode(QLineEdit::Password);
    edit_->clear();
    form->addRow(QStringLiteral("Password:"), edit_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

QString PasswordDlg::Password() const {
    return edit_->text();
}

WindowPlacement PlacementOf(const QWidget& window) {
    // A maximised window stores its normal geometry, so a restore brings back its size from before
    // maximising.
    const QRect n = window.isMaximized() ? window.normalGeometry() : window.geometry();
    WindowPlacement p;
    p.Length = 44;
    // RestorePlacementSoon treats only ShowCmd 3 as maximised.
    p.ShowCmd = window.isMaximized() ? 3 : 1;
    p.NormalLeft = n.left();
    p.NormalTop = n.top();
    // QRect's right and bottom are inclusive; the stored edges lie one past them, e.g. left 10,
    // width 100: right 109, stored 110.
    p.NormalRight = n.right() + 1;
    p.NormalBottom = n.bottom() + 1;
    return p;
}

void RestorePlacementSoon(QWidget& window, const WindowPlacement& placement) {
    if (!placement.Stored()) return;
    // With the window as context, the call is dropped if the window is destroyed before the timer
    // fires.
    QTimer::singleShot(25, &window, [&window, placement] {
        const QRect r(QPoint(placement.NormalLeft, placement.NormalTop),
                      QPoint(placement.NormalRight - 1, placement.NormalBottom - 1));
        // Rectangles of 100 pixels or less either way are skipped, but a maximised state is still
        // restored.
        if (r.width() > 100 && r.height() > 100) window.setGeometry(r);
        if (placement.ShowCmd == 3) window.showMaximized();
    });
}

} // namespace quarn
