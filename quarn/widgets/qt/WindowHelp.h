// The help of every window: its page in the help window, F1 for the page (or
// the section of the control that has the focus), Shift+F1 for context help
// and the "&Help" button of the windows that have one.
#pragma once

#include <QString>

class QAbstractButton;
class QDialogButtonBox;
class QPushButton;
class QWidget;

namespace quarn {

class HelpWindow;

// Gives `window` its help page ("com.html", "options.html#mbus"). F1 opens
// the section named by the focused control or the nearest of its parents
// that has one (SetHelpSection), else the page; Shift+F1 enters context-help
// mode, in which a click on a control explains it. `button`, when given,
// opens the page.
void GiveHelp(QWidget& window, const QString& topic, QAbstractButton* button = nullptr);

// As above, with a "&Help" button added to the window's button box; the
// button never takes Enter from the window's default button.
QPushButton* GiveHelp(QWidget& window, const QString& topic, QDialogButtonBox& buttons);

// Names the help section that F1 opens while `control` or one of its
// children has the focus.
void SetHelpSection(QWidget& control, const QString& topic);

// The topic F1 opens in `window` while `focus` has the focus.
QString HelpTopicFor(const QWidget& window, const QWidget* focus);

// Shows `topic` in the window's own help window, created on first use. It
// belongs to `window`, so that it stays usable while `window` is modal.
HelpWindow& OpenHelp(QWidget& window, const QString& topic);

} // namespace quarn
