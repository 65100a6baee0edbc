// The conversions of the calculations window, free of widgets: the medium
// lists, manufacturer letters and code, M-Bus dates of types F (CP32) and
// G (CP16), and one DES block. Every function takes a field's text as the
// user left it (UTF-8) and returns what the other field shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::calc {

// The items of the medium lists: code as two hex digits, five blanks, the
// medium text in the language slot (0 ... 2). Fixed structure: 16 items;
// variable structure: 64.
std::vector<std::string> MediumItems(bool variable, int language);

// "Text:" -> "HEX:": the first three characters (Latin-1 bytes), blanks
// added up to three, as the four hex digits of the code, high byte first.
std::string ManufacturerHexFromText(std::string_view latin1);
// "HEX:" -> "Text:": the first four characters, "0" added up to four; empty
// when a pair is not hexadecimal.
std::string ManufacturerTextFromHex(std::string_view hex);

// A type F date: "dd.mm.yy hh:mm", "S" (summer time) and "I" (invalid)
// anywhere -> "MM HH DD MY" (least significant byte first).
std::string DateFHexFromText(std::string_view date);
// The reverse; empty when the bytes are not hexadecimal.
std::string DateFTextFromHex(std::string_view hex);
// A type G date: "dd.mm.yy" -> "DD MY".
std::string DateGHexFromText(std::string_view date);
std::string DateGTextFromHex(std::string_view hex);

// A key, IV or data field as it is left: 16 upper-case hex digits.
std::string NormaliseBlockText(std::string_view text);
// One DES block: encrypt = (data XOR iv) enciphered, decrypt = deciphered
// data XOR iv. Each text is normalised first; the result is 16 hex digits.
std::string DesBlockText(bool encrypt, std::string_view key, std::string_view iv,
                         std::string_view data);

} // namespace quarn::calc
