// Lenient reading of hexadecimal entry fields: every byte the user types is
// turned into two upper-case digits, whatever was typed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarn {

// One byte from the first two characters of text. Empty text fails; one
// character c gives F0h + nibble(c); a character that is not a hex digit
// (and "F"/"f" itself) counts as F. Any non-empty text succeeds.
bool ReadHexPair(std::string_view text, uint8_t& value);

// Normalises a hexadecimal identity field (ID, manufacturer, ...): trimmed,
// padded on the right with "F" to padTo characters (0 = no padding, and an
// empty text becomes "00"), then every pair re-read with ReadHexPair and
// written back as two upper-case digits; a pair whose first character is no
// hex digit does not parse and becomes "00" (12G4 -> 1200FFFF). The result is cut to padTo
// characters when padTo is given.
std::string NormalizeHexField(std::string_view text, int padTo);

} // namespace quarn
