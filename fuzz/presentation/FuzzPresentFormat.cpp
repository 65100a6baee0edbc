// First byte: bit 0 ValueAfterErrorVIFE, bit 1 OnlyUnitsWithoutMultiplier,
// bit 2 VIF7CInterpretation, bits 3-4 language, bits 5-6 how the reception is
// reported (long frame / by its first byte / failed / single or short), bit 7:
// the rest is a text line for mbus-decode's reader instead of frame bytes.
// One decode per input; inputs are kept to the size of a frame written as
// text (-max_len in fuzz_present_format.options).
#include "FrameText.h"

#include "base/RequestRecord.h"
#include "pelka/MBTelegram.h"
#include "pelka/Pelka.h"
#include "presentation/AnswerFormat.h"
#include "presentation/ExportFormat.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

void FormatEverything(MBTelegram& t, uint8_t options) {
    std::string line;
    std::vector<quarn::RecordRow> rows;
    quarn::FormatAnswer(nullptr, t, line, rows);
    auto width = [](std::string_view s) { return static_cast<int>(s.size()); };
    (void)quarn::RecordColumnWidths(rows, width);

    quarn::RequestRecord request;
    request.Bytes = {0x10, 0x5B, 0x01, 0x5C, 0x16};
    request.Text = "REQ_UD2: C=5B A=01";
    quarn::ExportOptions o;
    o.ActAnswE5 = options & 1;
    o.ActAnswError = (options >> 1) & 1;
    o.ActHexOrDec = (options >> 2) & 1;
    std::string out;
    quarn::FormatOneTransactionExport(out, 1, &request, &t, o);
    quarn::FormatOneTransactionRaw(out, 1, &request, &t, o);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t options = data[0];
    PelkaOption.ValueAfterErrorVIFE = options & 1;
    PelkaOption.OnlyUnitsWithoutMultiplier = (options >> 1) & 1;
    PelkaOption.VIF7CInterpretation = (options >> 2) & 1;
    PelkaLanguage = ((options >> 3) & 3) % 3;

    std::vector<uint8_t> frame;
    int type = 3;
    uint8_t c = 0, a = 0, ci = 0;
    if (options & 0x80) {
        std::string error;
        std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
        mbusdecode::CheckedFrame checked;
        if (!mbusdecode::ParseHexLine(text, frame, error) ||
            !mbusdecode::CheckFrame(frame, checked, error))
            return 0;
        type = checked.AnswerType;
        c = checked.C;
        a = checked.A;
        ci = checked.CI;
    } else {
        frame.assign(data + 1, data + size);
        const size_t base = !frame.empty() && frame[0] == 0x68 ? 4 : 6;
        if (frame.size() > base + 2) {
            c = frame[base];
            a = frame[base + 1];
            ci = frame[base + 2];
        }
        switch ((options >> 5) & 3) {
        case 0:
            type = 3;
            break;
        case 1:
            type = frame.empty() ? 4 : frame[0] == 0x10 ? 1 : frame[0] == 0xE5 ? 0 : 3;
            break;
        case 2:
            type = 4;
            break;
        default: {
            static const int kTypes[] = {0, 1, 2, 5};
            type = kTypes[frame.empty() ? 0 : frame[0] & 3];
            break;
        }
        }
    }

    MBTelegram t;
    t.AnswerNumber = 1;
    t.LinkError = static_cast<int16_t>((options * 0x0101) & 0x01FF);
    t.InterpretAnswer(type, c, a, ci, frame.data(), static_cast<int>(frame.size()));
    FormatEverything(t, options);
    return 0;
}
