// Error-bit texts of the line and the hex formatter.
#include "pelka/Pelka.h"
#include "serial/LanguageSlot.h"

#include <cstring>

const char HTATab[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                         '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

namespace {
// One 20-byte slot per language and bit, bits 0001h ... 0200h in ascending
// order; the third language slot repeats the English texts. 0200h (the port
// failed for good) has a text of its own in MBL1PortLostText with the
// system's reason; here it keeps the bit from reading as no error.
constexpr int kSlot = 20;
constexpr int kBits = 10;
constexpr char kErrorTexts[3][kBits][kSlot] = {
    {"Timeout, ", "Parity, ", "Checksum, ", "Startsign, ", "Lengthbyte, ", "Stopsign, ",
     "Collision, ", "Frame, ", "UART, ", "Port lost, "},
    {"Antwortzeit, ", "Parität, ", "Kontrollziffer, ", "Startzeichen, ", "Längenzeichen, ",
     "Stopzeichen, ", "Kollision, ", "Rahmen, ", "UART, ", "Port verloren, "},
    {"Timeout, ", "Parity, ", "Checksum, ", "Startsign, ", "Lengthbyte, ", "Stopsign, ",
     "Collision, ", "Frame, ", "UART, ", "Port lost, "},
};
constexpr char kNoErrorTexts[3][kSlot] = {"No ERROR found", "Kein Fehler", "No ERROR found"};
constexpr char kErrorSuffix[] = " ERROR";
} // namespace

void MBL1ErrorCodeToASC(uint16_t flags, char* text) {
    if (!text) return;
    const int lang = pelka::LanguageSlot();
    size_t len = 0;
    text[0] = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        if (!(flags & (1u << bit))) continue;
        const size_t add = std::strlen(kErrorTexts[lang][bit]);
        std::memcpy(text + len, kErrorTexts[lang][bit], add);
        len += add;
    }
    if (len == 0) {
        std::strcpy(text, kNoErrorTexts[lang]);
        return;
    }
    len -= 2; // the trailing ", "
    std::memcpy(text + len, kErrorSuffix, sizeof kErrorSuffix);
}

void MBHexToAsciiB(uint8_t value, char* text) {
    text[0] = HTATab[value >> 4];
    text[1] = HTATab[value & 0x0F];
    text[2] = 0;
}
