// The program's own small pictures, painted at run time: list icons, the
// help button's bitmaps and the frames of the status animation clips.
#pragma once

#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <vector>

namespace quarn {

// Icons of the transmission list: attempt 1, attempt 2, attempt 3 or more,
// error, and a neutral marker.
std::vector<QIcon> TransmissionIcons();
QIcon HelpIdleIcon();
QIcon HelpBusyIcon();
QIcon ProgramIcon();

// Frames of one clip (Clip value of engine/Engine.h); remote = the variant
// shown while a modem connection is up.
std::vector<QPixmap> ClipFrames(int clip, bool remote);

// The status animation: plays a clip once from its first frame.
class StatusClip : public QLabel {
    Q_OBJECT
  public:
    explicit StatusClip(QWidget* parent = nullptr);
    // Shows the clip's first frame without playing (the idle state).
    void Open(int clip, bool remote);
    void Play(int clip, bool remote);
    int CurrentClip() const { return clip_; }
    int PlayCount() const { return plays_; }

  private:
    void NextFrame();
    std::vector<QPixmap> frames_;
    size_t frame_ = 0;
    int clip_ = -1;
    int plays_ = 0;
    QTimer timer_;
};

} // namespace quarn
