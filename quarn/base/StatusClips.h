// The clips of the status line's animation: what the bus work is doing.
#pragma once

namespace quarn {

// Status-line clips of the animation control.
enum Clip : int {
    ClipSending = 0,
    ClipAnswer = 1,
    ClipListening = 2,
    ClipForeign = 3,
    ClipAnswered = 4
};

} // namespace quarn
