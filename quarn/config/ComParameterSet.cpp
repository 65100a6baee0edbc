/*
 * Fills fixed-size text slots with UTF-8 cut at character boundaries, builds the two caption texts
 * of a set and provides default sets. DefaultComSet fills the numeric fields first and calls
 * RebuildShortForms last, because the short forms are made from those fields.
 */
#include "config/ComParameterSet.h"

#include <cstring>

namespace quarn {

void SetSlotText(char* slot, std::size_t slotSize, std::string_view text, int maxChars) {
    if (slotSize == 0) return;
    std::size_t end = 0;
    int chars = 0;
    while (end < text.size() && chars < maxChars) {
        std::size_t next = end + 1;
        // Continuation bytes have the form 10xxxxxx, so next ends up just past the whole
        // character.
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80)
            ++next;
        // Stops before a character that would not fit with the terminator: with slotSize 5,
        // "abcdé" keeps "abcd", since the two-byte é would end at byte 6.
        if (next > slotSize - 1) break;
        end = next;
        ++chars;
    }
    // A NUL inside the text ends it, as it would in a C string.
    std::size_t nul = text.substr(0, end).find('\0');
    if (nul != std::string_view::npos) end = nul;
    std::memcpy(slot, text.data(), end);
    // The rest is zeroed; since end never exceeds slotSize − 1, the slot always ends in at least
    // one NUL.
    std::memset(slot + end, 0, slotSize - end);
}

std::string MakeShortForm(int baudrate) {
    std::string s = "  ";
    // The padding shrinks as the rate grows: 300 gives 8 blanks then "300", 38400 gives 4 blanks,
    // and 100000 or more gets only the leading two.
    if (baudrate < 100)
        s += "        ";
    else if (baudrate < 1000)
        s += "      ";
    else if (baudrate < 10000)
        s += "    ";
    else if (baudrate < 100000)
        s += "  ";
    return s + std::to_string(baudrate);
}

std::string MakeShortForm1(int port, int databits, int stopbits, int parity, int retries) {
    std::string s = "Com" + std::to_string(port) + "," + std::to_string(databits) + ",";
    switch (stopbits) {
    case 1:
        s += "1,";
        break;
    case -1:
        s += "1.5,";
        break;
    case 2:
        s += "2,";
        break;
    default:
        break;
    }
    switch (parity) {
    case 0:
        s += "N,";
        break;
    case 1:
        s += "E,";
        break;
    case 2:
        s += "O,";
        break;
    default:
        break;
    }
    s += std::to_string(retries);
    // The cut counts bytes, which equals characters since every part is ASCII.
    if (s.size() > static_cast<std::size_t>(kComShortFormChars)) s.resize(kComShortFormChars);
    return s;
}

void RebuildShortForms(ComParameterSet& set) {
    SetSlotText(set.ShortForm, MakeShortForm(set.Baudrate), kComShortFormChars);
    SetSlotText(set.ShortForm1,
                MakeShortForm1(set.COMPort, set.Databits, set.Stopbits, set.Parity, set.Retries),
                kComShortFormChars);
}

ComParameterSet DefaultComSet(int index) {
    static constexpr int kBaud[4] = {38400, 9600, 2400, 300};
    // Indexes outside 0 … 3 become 3, so they also get the description "Set4".
    if (index < 0 || index > 3) index = 3;
    ComParameterSet set{};
    SetSlotText(set.Description, "Set" + std::to_string(index + 1), kComDescriptionChars);
    set.COMPort = 2;
    set.Baudrate = kBaud[index];
    set.Databits = 8;
    set.Stopbits = 1;
    set.Parity = 1;
    set.RTS = 0;
    set.DTR = 0;
    set.TimeoutAnswer = 330;
    set.TimeoutAnswerOffset = 50;
    set.TimeoutByte = 4;
    set.TimeoutParam = 2;
    set.DeadTime = 11;
    set.Retries = 3;
    set.FIFOOn = 1;
    set.HighSpeed = 0;
    RebuildShortForms(set);
    return set;
}

} // namespace quarn
