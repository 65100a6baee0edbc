// The commit rule of every numeric edit that has an up-down control.
#pragma once

#include <string_view>

namespace quarn {

// Reduces text (at most its first 499 characters) to its digits and minus
// signs, reads the integer at its start (no digits gives 0), clamps it to
// lower … upper and, for a step above 1, moves a value that is not a multiple
// of the step up to the next multiple — or down when it sits on the upper
// bound or the next multiple would pass it.
int CommitSpinEdit(std::string_view text, int lower, int upper, int step = 1);

} // namespace quarn
