// Meter files of the simulator: which meters hang on the bus and how they answer.
// The format is described in README.md beside this file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mbussim {

struct MeterConfig {
    std::string name;
    std::string file; // where the meter was defined, for messages
    int line = 0;

    uint8_t address = 0;
    uint32_t id = 0;              // 8 BCD digits
    uint16_t manufacturer = 0;    // three-letter code, packed
    std::string manufacturerText; // the letters
    uint8_t version = 0;
    uint8_t medium = 0;
    uint8_t selection = 0x52;
    uint8_t cField = 0x08;
    uint8_t ci = 0x72;
    uint8_t status = 0;
    uint16_t signature = 0;
    uint8_t accessNumber = 0; // of the first answer
    std::string fabrication;  // empty: the library's default
    std::string customerLocation;
    std::string customerNumber;

    std::vector<uint8_t> data1;
    std::vector<uint8_t> data2;
    bool hasData2 = false;
    std::vector<uint8_t> fixed; // bytes after the status of a CI 73h answer
    bool isFixed = false;

    int baud = 2400;
    int delayBits = 11;
    int delayMs = 10;
    bool reqUd1E5 = false;
    // A REQ_UD2 with the frame-count bit of the last one answered gets that
    // answer again (false: every REQ_UD2 gets the next one).
    bool keepsFcb = true;
    int dropEvery = 0;
    bool badChecksum = false;
    int lateMs = 0;
};

// Reads the meter file; on failure returns false with one message (file, line,
// what is wrong) in the language given (0 English, 1 German). Warnings that do
// not stop the load are appended to warnings.
bool LoadMeterFile(const std::string& path, int lang, std::vector<MeterConfig>& meters,
                   std::string& error, std::vector<std::string>& warnings);

// Three letters -> the packed manufacturer code; 0 when the text is not three letters A-Z.
uint16_t ManufacturerCode(const std::string& letters);

} // namespace mbussim
