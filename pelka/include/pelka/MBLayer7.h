// MBLayer7: the application layer's protocol object. It holds the link layer
// and offers the manufacturer and medium conversions.
#pragma once

#include "pelka/MBLayer2.h"
#include "pelka/Pelka.h"

#include <cstdint>

class MBLayer7 {
  public:
    MBLayer7() = default;
    virtual ~MBLayer7() = default;
    MBLayer7(const MBLayer7&) = delete;
    MBLayer7& operator=(const MBLayer7&) = delete;

    MBLayer2 Layer2;

    static void ExtractManufacturer(uint16_t code, char text[4]) {
        MBExtractManufacturer(code, text);
    }
    static void CalculateManufacturer(const char* text, uint16_t* code) {
        MBCalculateManufacturer(text, code);
    }
    // text: at least MBL7_MEDIUM_TEXT_SIZE bytes.
    static void ExtractMedium(int variable, uint8_t code, char* text) {
        MBExtractMedium(variable, code, text);
    }
    static void CalculateMedium(int variable, const char* text, uint8_t* code) {
        MBCalculateMedium(variable, text, code);
    }
    static void ChangeMediumLanguage(int from, int to, char* text) {
        MBChangeMediumLanguage(from, to, text);
    }
};
