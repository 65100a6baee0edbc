/*
 * Gives an entry field visible answers without changing its text. MarkCharacters draws formats
 * over flagged runs through an input-method event that carries no text. TextAfterTyping predicts
 * the text a key would produce, so a caller can check it before accepting the key. FlashRefused
 * tints the field for half a second and keeps its state in a dynamic property on the widget, so
 * refusals during one flash do not stack.
 */
#include "widgets/qt/InputMarks.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QTextCharFormat>
#include <QTimer>
#include <algorithm>

namespace quarn {

void MarkCharacters(QLineEdit& edit, const std::vector<bool>& flags) {
    // A line edit has no character formats of its own; the formats of an
    // input-method event without text are drawn over its text and stay
    // until the next such event.
    QTextCharFormat mark;
    mark.setForeground(QColor(0xC0, 0x00, 0x00));
    mark.setFontStrikeOut(true);
    QList<QInputMethodEvent::Attribute> attributes;
    const int cursor = edit.cursorPosition();
    // Flags past the end of the text, and characters past the end of the flags, are ignored; an
    // empty vector sends an event with no attributes.
    const int n = std::min(static_cast<int>(flags.size()), static_cast<int>(edit.text().size()));
    for (int i = 0; i < n;) {
        if (!flags[static_cast<size_t>(i)]) {
            ++i;
            continue;
        }
        int end = i;
        while (end < n && flags[static_cast<size_t>(end)])
            ++end;
        attributes.append(
            QInputMethodEvent::Attribute(QInputMethodEvent::TextFormat, i - cursor, end - i, mark));
        i = end;
    }
    QInputMethodEvent event(QString(), attributes);
    QCoreApplication::sendEvent(&edit, &event);
}

QString TextAfterTyping(const QLineEdit& edit, const QString& typed) {
    QString next = edit.text();
    if (edit.hasSelectedText())
        next.replace(edit.selectionStart(), edit.selectedText().size(), typed);
    else
        next.insert(edit.cursorPosition(), typed);
    return next;
}

void FlashRefused(QWidget& field) {
    // A flash already running is not restarted, so the palette saved below is always the unflashed
    // one.
    if (field.property("refusedFlash").toBool()) return;
    field.setProperty("refusedFlash", true);
    const QPalette normal = field.palette();
    QPalette red = normal;
    red.setColor(QPalette::Base, QColor(0xFF, 0xB0, 0xB0));
    field.setPalette(red);
    // The guard turns null if the field is destroyed before the timer fires.
    QPointer<QWidget> guard(&field);
    QTimer::singleShot(500, &field, [guard, normal] {
        if (!guard) return;
        guard->setPalette(normal);
        guard->setProperty("refusedFlash", false);
    });
}

} // namespace quarn
