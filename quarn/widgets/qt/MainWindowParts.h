// Smaller pieces of the main window: the attempt indicator, the list area
// with its resizing slider, the help window and the repeater password dialog.
#pragma once

#include "base/WindowPlacement.h"

#include <QDialog>
#include <QWidget>
#include <functional>

class QKeyEvent;
class QLineEdit;
class QSlider;
class QTableView;
class QTextBrowser;

namespace quarn {

// Paints the engine's attempt count right-aligned, two blanks before a
// one-digit number.
class AttemptIndicator : public QWidget {
    Q_OBJECT
  public:
    explicit AttemptIndicator(QWidget* parent = nullptr);
    void SetAttempt(int attempt);
    int Attempt() const { return attempt_; }
    QString Text() const;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int attempt_ = 0;
};

// The lists below the entry fields: the data-record list (or the script-step
// list in its place) on top, the transmission list below, and the slider at
// the right that shares the height between them.
class ListArea : public QWidget {
    Q_OBJECT
  public:
    ListArea(QTableView* records, QTableView* scriptSteps, QTableView* transmissions,
             QSlider* slider, QWidget* parent = nullptr);
    // Height of the upper list in dialog units (vertical unit in pixels).
    void SetAnswerListSize(int dialogUnits);
    int AnswerListSize() const { return answerListSize_; }
    void SetSliderOn(bool on);
    void SetVerticalUnit(double pixels) { vUnit_ = pixels; }
    void Relayout();
    int CombinedListHeight() const;
    // Called when the slider changed answerListSize.
    std::function<void(int)> onSizeChanged;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void OnSlider(int position);
    QTableView* records_;
    QTableView* scriptSteps_;
    QTableView* transmissions_;
    QSlider* slider_;
    int answerListSize_ = 65;
    bool sliderOn_ = true;
    double vUnit_ = 2.0;
    bool settingSlider_ = false;
};

// The help pages, compiled into the program, in one browser window. Escape
// and Ctrl+W close it; it opens over its owner and fully on the screen.
class HelpWindow : public QWidget {
    Q_OBJECT
  public:
    explicit HelpWindow(QWidget* parent = nullptr);
    // topic: a page of the help ("main.html#com") or empty for the contents.
    void ShowTopic(const QString& topic);
    QString CurrentSource() const;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void PlaceOnScreen();
    QTextBrowser* browser_;
    bool placed_ = false;
};

// "Password": the CPU repeater's log-in password, at most 14 characters.
class PasswordDlg : public QDialog {
    Q_OBJECT
  public:
    explicit PasswordDlg(QWidget* parent = nullptr);
    QString Password() const;
    QLineEdit* Edit() const { return edit_; }

  private:
    QLineEdit* edit_;
};

// The placement of a window as the settings keep it (its normal geometry
// when maximised).
WindowPlacement PlacementOf(const QWidget& window);
// Applies a stored placement 25 ms after the window stands, so that the
// platform's own placement of a new window does not undo it; too small a
// rectangle is ignored.
void RestorePlacementSoon(QWidget& window, const WindowPlacement& placement);

} // namespace quarn
