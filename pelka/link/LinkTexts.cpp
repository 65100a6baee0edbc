// Error-bit texts of the line and the hex formatter.
#include "pelka/Pelka.h"
#include "serial/CutText.h"
#include "serial/LanguageSlot.h"

#include <algorithm>
#include <cstring>
#include <string>

const char HTATab[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                         '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

namespace {
// One 20-byte slot per language and bit, bits 0001h ... 0400h in ascending
// order; the third language slot repeats the English texts. 0200h (the port
// failed for good) has a text of its own in MBL1PortLostText with the
// system's reason; here it keeps the bit from reading as no error. 0400h
// names the bytes in MBL1ReceptionErrorText.
constexpr int kSlot = 20;
constexpr int kBits = 11;
constexpr int kUnexpectedBit = 10;
constexpr char kErrorTexts[3][kBits][kSlot] = {
    {"Timeout, ", "Parity, ", "Checksum, ", "Startsign, ", "Lengthbyte, ", "Stopsign, ",
     "Collision, ", "Frame, ", "UART, ", "Port lost, ", "unexpected bytes, "},
    {"Antwortzeit, ", "Parität, ", "Kontrollziffer, ", "Startzeichen, ", "Längenzeichen, ",
     "Stopzeichen, ", "Kollision, ", "Rahmen, ", "UART, ", "Port verloren, ",
     "unerwartete Bytes, "},
    {"Timeout, ", "Parity, ", "Checksum, ", "Startsign, ", "Lengthbyte, ", "Stopsign, ",
     "Collision, ", "Frame, ", "UART, ", "Port lost, ", "unexpected bytes, "},
};
// The unexpected bytes named: one byte, several bytes (the bytes follow).
constexpr char kUnexpectedOne[3][kSlot] = {"unexpected byte ", "unerwartetes Byte ",
                                           "unexpected byte "};
constexpr char kUnexpectedMany[3][kSlot] = {"unexpected bytes ", "unerwartete Bytes ",
                                            "unexpected bytes "};
// More bytes than this are cut with an ellipsis: the text names the noise,
// it does not dump it.
constexpr int kNamedBytes = 16;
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

void MBL1ReceptionErrorText(uint16_t flags, const uint8_t* bytes, int count, char* text, int size) {
    if (!text || size < 1) return;
    if (!bytes || count < 0) count = 0;
    const int lang = pelka::LanguageSlot();
    std::string full;
    for (int bit = 0; bit < kBits; ++bit) {
        if (!(flags & (1u << bit))) continue;
        if (bit != kUnexpectedBit || count == 0) {
            full += kErrorTexts[lang][bit];
            continue;
        }
        full += count == 1 ? kUnexpectedOne[lang] : kUnexpectedMany[lang];
        char hex[3];
        for (int i = 0; i < count && i < kNamedBytes; ++i) {
            MBHexToAsciiB(bytes[i], hex);
            if (i > 0) full += ' ';
            full += hex;
        }
        if (count == 1) full += 'h';
        if (count > kNamedBytes) full += " ...";
        full += ", ";
    }
    if (full.empty()) {
        full = kNoErrorTexts[lang];
    } else {
        full.resize(full.size() - 2);
        full += kErrorSuffix;
    }
    pelka::CopyCutText(full, text, size);
}

void MBHexToAsciiB(uint8_t value, char* text) {
    text[0] = HTATab[value >> 4];
    text[1] = HTATab[value & 0x0F];
    text[2] = 0;
}
