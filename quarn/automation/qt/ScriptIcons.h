// The pictures of the assignment list and its drag: a script page and a
// program-function bolt, painted so that they need no image files.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace quarn {

// 16 × 16 list icon: a page with lines (script) or a bolt (function).
QIcon ItemIcon(bool script);
// The drag cursor: the arrow with the item's picture beside it.
QPixmap DragCursorPixmap(bool script);

} // namespace quarn
