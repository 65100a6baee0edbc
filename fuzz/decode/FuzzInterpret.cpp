// Arbitrary bytes as a received frame through the whole answer decoding, with
// the interpretation options and the language taken from the first byte, and
// every reader of the decoded telegram run over the result. One decode per
// input: a frame is at most 261 bytes, so short inputs (-max_len in
// fuzz_decode_interpret.options) reach deep quickly.
#include "pelka/MBTelegram.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t opts = data[0];
    PelkaResetGlobals();
    PelkaOption.OnlyUnitsWithoutMultiplier = opts & 1;
    PelkaOption.VIF7CInterpretation = (opts >> 1) & 1;
    PelkaOption.ValueAfterErrorVIFE = (opts >> 2) & 1;
    PelkaLanguage = (opts >> 3) & 3; // 3 is out of range on purpose
    static const int kTypes[4] = {3, 3, 3, 2};
    const int type = (opts >> 5) & 1 ? kTypes[(opts >> 6) & 3] : 3;

    // The frame in a buffer of its exact size, so that any read beyond it shows.
    std::vector<uint8_t> frame(data + 1, data + size);
    const int len = static_cast<int>(frame.size());
    auto at = [&](int i) -> uint8_t { return i < len ? frame[static_cast<size_t>(i)] : 0; };
    const int o = len > 0 && frame[0] != 0x68 ? 2 : 0;

    MBTelegram t;
    t.InterpretAnswer(type, at(4 + o), at(5 + o), at(6 + o), len ? frame.data() : nullptr, len);
    char text[MBL7_VIB_TEXT_SIZE];
    int group;
    double m;
    // A text made on demand reads the same as the one kept in the record.
    std::vector<std::string> made(static_cast<size_t>(std::max(t.RecordCount, 0)));
    for (int i = 0; i < t.RecordCount; ++i) {
        char value[MBL7_VALUE_TEXT_SIZE];
        int length;
        const char* v = t.ValueTextOf(i, value, static_cast<int>(sizeof value), &length);
        made[static_cast<size_t>(i)] = v ? std::string(v) + "|" + std::to_string(length) : "-";
    }
    t.MakeValueTexts();
    for (int i = 0; i < t.RecordCount; ++i) {
        const DStruct& r0 = t.Records[i];
        if (made[static_cast<size_t>(i)] !=
            (r0.ValueText ? std::string(r0.ValueText) + "|" + std::to_string(r0.ValueTextLength)
                          : "-"))
            __builtin_trap();
    }
    for (int i = 0; i < t.RecordCount; ++i) {
        const DStruct& r = t.Records[i];
        t.VIBInterpret(r.VIB, r.VIBLength, text);
        t.VIBInterpret2(r.VIB, r.VIBLength, text, &group, &m, 64);
        const int c = r.DataFieldCode;
        if (r.ValueText && r.SpecialDIF == 0 && c != 0 && c != 8 && c != 15 &&
            static_cast<size_t>(r.ValueTextLength) != std::strlen(r.ValueText))
            __builtin_trap();
    }
    for (int p = -1; p <= t.FrameLength; ++p)
        t.IsStartOfDR(p);
    return 0;
}
