// One COM parameter set: the line parameters and timing of one of the four
// sets the main window offers, and the two caption texts built from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarn {

// Text widths in characters. The slots hold UTF-8, so each is sized for the
// longest text of that many characters (4 bytes each) plus the terminator.
inline constexpr int kComDescriptionChars = 19;
inline constexpr int kComShortFormChars = 49;

struct ComParameterSet {
    char Description[kComDescriptionChars * 4 + 1]; // free text, shown nowhere
    char ShortForm[kComShortFormChars * 4 + 1];     // radio caption part: blanks + baud rate
    char ShortForm1[kComShortFormChars * 4 + 1];    // text under the radio button
    int32_t COMPort;                                // 1 … 99 (COM1 … COM99)
    int32_t Baudrate;                               // 300 … 921600
    int32_t Databits;                               // 5 … 8
    int32_t Stopbits;                               // 1 one, -1 one and a half, 2 two
    int32_t Parity;                                 // 0 none, 1 even, 2 odd
    int32_t RTS;                                    // 0 reset, 1 set, 2 handshake, 3 toggle
    int32_t DTR;                                    // 0 reset, 1 set, 2 handshake
    int32_t TimeoutAnswer;                          // TA, bit times, 1 … 9999
    int32_t TimeoutAnswerOffset;                    // TO, ms, 0 … 32767 in steps of 10
    int32_t TimeoutByte;                            // TB, bit times, 0 … 9999
    int32_t TimeoutParam;                           // wait mode: 0 NoWait, 1 FullWait, 2 PartWait
    int32_t DeadTime;                               // DT, bit times, 0 … 999
    int32_t Retries;                                // attempts of a request, 1 … 50
    int32_t FIFOOn;                                 // flag: use the UART FIFO
    int32_t HighSpeed;                              // flag: converter's high-speed mode (x8)
};

// The set's value when its settings section is missing (index 0 … 3; other
// indexes give set 3's values). The short forms are already built.
ComParameterSet DefaultComSet(int index);

// Copies text into a text slot, cut to maxChars UTF-8 characters and to the
// slot's size, never splitting a character; the slot is always terminated.
void SetSlotText(char* slot, std::size_t slotSize, std::string_view text, int maxChars);
template <std::size_t N> void SetSlotText(char (&slot)[N], std::string_view text, int maxChars) {
    SetSlotText(slot, N, text, maxChars);
}

// Caption part of the radio button: two blanks, padding by the size of the
// baud rate, the baud rate ("    38400" for 38400).
std::string MakeShortForm(int baudrate);
// "Com" port "," data bits "," stop bits "," parity "," retries; stop bits and
// parity other than the known values leave their part out.
std::string MakeShortForm1(int port, int databits, int stopbits, int parity, int retries);
// Rebuilds both short forms from the set's own fields.
void RebuildShortForms(ComParameterSet& set);

} // namespace quarn
