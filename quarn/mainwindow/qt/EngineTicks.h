// When the window ticks the engine after arming it.
#pragma once

namespace quarn {

// The first tick after the engine was armed comes at once, as soon as the
// window has dealt with the click that armed it: a timer's period in front
// of it would only delay the request.
constexpr int kFirstTickPeriod = 0;

} // namespace quarn
