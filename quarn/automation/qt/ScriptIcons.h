// What the script dialogs share: the pictures of the assignment list and its
// drag (a script page and a program-function bolt, painted so that they need
// no image files) and their note on a file's unusable lines.
#pragma once

#include <QIcon>
#include <QPixmap>

class QLabel;
class QWidget;

namespace quarn {

// 16 × 16 list icon: a page with lines (script) or a bolt (function).
QIcon ItemIcon(bool script);
// The drag cursor: the arrow with the item's picture beside it.
QPixmap DragCursorPixmap(bool script);
// The red note above an editor's list that names a file's unusable lines;
// hidden until there is something to say.
QLabel* FileReportLabel(QWidget* parent);

} // namespace quarn
