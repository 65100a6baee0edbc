/*
 * Wires a window to its help browser. GiveHelp stores the window's topic in a dynamic property and
 * adds F1, Shift+F1 and an optional Help button. F1 asks HelpTopicFor, which walks from the
 * focused widget up through its parents to the first one carrying the property. OpenHelp reuses
 * the window's one direct HelpWindow child or creates it.
 */
#include "widgets/qt/WindowHelp.h"

#include "widgets/qt/MainWindowParts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>
#include <QVariant>
#include <QWhatsThis>

namespace quarn {

namespace {

// The main window names its groups' sections under the same property, and
// its context-help clicks read it too.
const char* const kTopicProperty = "helpTopic";

} // namespace

void GiveHelp(QWidget& window, const QString& topic, QAbstractButton* button) {
    window.setProperty(kTopicProperty, topic);
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), &window);
    // F1 acts anywhere inside this window, children included, but not in other windows.
    f1->setContext(Qt::WindowShortcut);
    QWidget* w = &window;
    QObject::connect(f1, &QShortcut::activated, &window,
                     [w] { OpenHelp(*w, HelpTopicFor(*w, QApplication::focusWidget())); });
    // Qt alone only pops up the focused control's own text on Shift+F1; the
    // pages promise "press Shift+F1 and click it".
    auto* whatsThis = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F1), &window);
    whatsThis->setContext(Qt::WindowShortcut);
    QObject::connect(whatsThis, &QShortcut::activated, &window,
                     [] { QWhatsThis::enterWhatsThisMode(); });
    if (button != nullptr)
        QObject::connect(button, &QAbstractButton::clicked, &window,
                         [w] { OpenHelp(*w, w->property(kTopicProperty).toString()); });
}

QPushButton* GiveHelp(QWidget& window, const QString& topic, QDialogButtonBox& buttons) {
    QPushButton* button = buttons.addButton(QObject::tr("&Help"), QDialogButtonBox::HelpRole);
    // Not auto-default, so Return in the dialog does not press Help.
    button->setAutoDefault(false);
    GiveHelp(window, topic, button);
    return button;
}

void SetHelpSection(QWidget& control, const QString& topic) {
    control.setProperty(kTopicProperty, topic);
}

QString HelpTopicFor(const QWidget& window, const QWidget* focus) {
    // A focus widget in another window is ignored and the window's own topic used.
    if (focus != nullptr && focus->window() == &window)
        for (const QWidget* w = focus; w != nullptr; w = w->parentWidget()) {
            const QVariant topic = w->property(kTopicProperty);
            if (topic.isValid()) return topic.toString();
            // Stops at the window, so a topic set on the window's own parent is never taken.
            if (w == &window) break;
        }
    return window.property(kTopicProperty).toString();
}

HelpWindow& OpenHelp(QWidget& window, const QString& topic) {
    // Only a direct child counts, so a help window owned by a child window is not reused.
    auto* help = window.findChild<HelpWindow*>(QString(), Qt::FindDirectChildrenOnly);
    if (help == nullptr) help = new HelpWindow(&window);
    help->ShowTopic(topic);
    return *help;
}

} // namespace quarn
