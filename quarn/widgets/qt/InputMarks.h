// Visible answers of an entry field to input it will not take as typed.
#pragma once

#include <QString>
#include <vector>

class QLineEdit;
class QWidget;

namespace quarn {

// Shows the flagged characters of `edit` in red and struck out; the text
// itself stays as typed. One flag per character; an empty or all-false
// vector removes the marks.
void MarkCharacters(QLineEdit& edit, const std::vector<bool>& flags);

// The text `edit` would hold after the key `typed` (the selection replaced,
// or the text inserted at the cursor).
QString TextAfterTyping(const QLineEdit& edit, const QString& typed);

// Flashes the field's background red for half a second: the key just typed
// was refused.
void FlashRefused(QWidget& field);

} // namespace quarn
