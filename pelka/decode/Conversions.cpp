// Manufacturer and medium conversions and the data field type names.
#include "DecodeText.h"
#include "pelka/Pelka.h"

#include <cstring>

namespace pelka::decode {
// Uppercase hexadecimal digits indexed by a nibble value; the seventeenth byte holds the literal's
// terminator.
const char kHexDigits[17] = "0123456789ABCDEF";
}

using pelka::LanguageSlot;

const char* MBL7DataFieldName(int dataFieldCode) {
    static const char* const kNames[16] = {"---",  "INT1", "INT2",    "INT3",   "INT4", "REAL4",
                                           "INT6", "INT8", "Select.", "BCD2",   "BCD4", "BCD6",
                                           "BCD8", "Var.", "BCD12",   "Special"};
    // Codes outside 0…15 get "Unknown" rather than indexing past the table; code 13, for example,
    // gives "Var.".
    if (dataFieldCode < 0 || dataFieldCode > 15) return "Unknown";
    return kNames[dataFieldCode];
}

void MBExtractManufacturer(uint16_t code, char text[4]) {
    // Each letter takes five bits, from the top down, added to 40h: code 0421h splits into 1, 1, 1
    // and gives "AAA". Bit 15 is not read.
    text[0] = static_cast<char>(0x40 + ((code >> 10) & 0x1F));
    text[1] = static_cast<char>(0x40 + ((code >> 5) & 0x1F));
    text[2] = static_cast<char>(0x40 + (code & 0x1F));
    text[3] = 0;
}

void MBCalculateManufacturer(const char* text, uint16_t* code) {
    if (!code) return;
    // A short text counts its missing letters as 0 bytes instead of reading past it.
    unsigned letters[3] = {0, 0, 0};
    // Reading stops at a null text or at its terminator; "AAA" packs back to 1·1024 + 1·32 + 1 =
    // 0421h.
    for (int i = 0; text && i < 3 && text[i]; ++i)
        letters[i] = static_cast<unsigned char>(text[i]);
    *code = static_cast<uint16_t>((letters[0] - 0x40u) * 1024u + (letters[1] - 0x40u) * 32u +
                                  (letters[2] - 0x40u));
}

// The destination must hold MBL7_MEDIUM_TEXT_SIZE bytes; a longer row is cut, and the text is
// always terminated.
static void CopyMedium(char* text, const char* row) {
    std::strncpy(text, row, MBL7_MEDIUM_TEXT_SIZE - 1);
    text[MBL7_MEDIUM_TEXT_SIZE - 1] = 0;
}

void MBExtractMedium(int variable, uint8_t code, char* text) {
    if (!text) return;
    const int l = LanguageSlot();
    // Variable codes 0…3Fh read the 64-row table and fixed codes 0…15 the 16-row one; any other
    // code gets variable row 0Fh, in the current language column.
    if (variable && code <= 0x3F)
        CopyMedium(text, MBL7_MediumVar[code][l]);
    else if (!variable && code <= 15)
        CopyMedium(text, MBL7_MediumFix[code][l]);
    else
        CopyMedium(text, MBL7_MediumVar[0x0F][l]);
}

void MBCalculateMedium(int variable, const char* text, uint8_t* code) {
    if (!code) return;
    *code = 0;
    if (!text) return;
    const int l = LanguageSlot();
    const int rows = variable ? 64 : 16;
    // The first row that matches exactly wins; with no match, or with a null text, the code stays
    // 0.
    for (int r = 0; r < rows; ++r) {
        const char* row = variable ? MBL7_MediumVar[r][l] : MBL7_MediumFix[r][l];
        if (std::strcmp(row, text) == 0) {
            *code = static_cast<uint8_t>(r);
            return;
        }
    }
}

void MBChangeMediumLanguage(int from, int to, char* text) {
    // From and to are language columns 0…2; the variable table is searched before the fixed one,
    // and text that matches no row is left unchanged.
    if (!text || from < 0 || from > 2 || to < 0 || to > 2) return;
    for (int r = 0; r < 64; ++r)
        if (std::strcmp(MBL7_MediumVar[r][from], text) == 0) {
            CopyMedium(text, MBL7_MediumVar[r][to]);
            return;
        }
    for (int r = 0; r < 16; ++r)
        if (std::strcmp(MBL7_MediumFix[r][from], text) == 0) {
            CopyMedium(text, MBL7_MediumFix[r][to]);
            return;
        }
}
