// Data field text in every format, after a predefined command of any length.
#include "request/DataFieldFormat.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int format = data[0] % (quarn::kDataFieldFormatCount + 1);
    static uint8_t buffer[512];
    int length = data[1] * 2; // 0 … 510
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    quarn::ParseDataField(format, text, buffer, length, static_cast<int>(sizeof buffer));
    if (length > static_cast<int>(sizeof buffer)) __builtin_trap();
    return 0;
}
