// Received frames of any shape against a slave with settings of any value:
// the address checks and the answer must stay inside their buffers and the
// answer must always be a valid long frame.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pelka/MBSlaveValues.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 12) return 0;
    MBSlaveValues s;
    s.PrimaryAddress = data[0];
    s.SelectionByte = data[1];
    s.SelectState = data[2] & 3;
    s.AlternateData = data[3] & 1;
    uint32_t packed;
    std::memcpy(&packed, data + 4, 4);
    s.SetPackedDataLength(packed);
    const int dataSize = data[8] * 2;
    std::vector<uint8_t> answerData(static_cast<size_t>(dataSize), 0x5A);
    s.SetData(answerData.data(), dataSize);
    data += 9;
    size -= 9;

    // The rest is a sequence of frames: kind byte, length byte, frame bytes.
    while (size >= 2) {
        const int kind = data[0] % 4;
        size_t n = data[1];
        data += 2;
        size -= 2;
        if (n > size) n = size;
        std::vector<uint8_t> frame(data, data + n); // exact size: overreads are caught
        const uint8_t c = n > 4 ? frame[4] : (n > 1 ? frame[1] : 0);
        const uint8_t a = n > 5 ? frame[5] : (n > 2 ? frame[2] : 0);
        const uint8_t ci = n > 6 ? frame[6] : 0;
        s.CheckAddress(kind, c, a, ci, frame.data(), static_cast<int>(n));
        data += n;
        size -= n;

        uint8_t answer[MBSlaveValues::MinAnswerBuffer];
        int len = 0;
        s.PrepareRSPUD(c, a, answer, &len);
        if (len < 21 || len > MBSlaveValues::MinAnswerBuffer || answer[1] != len - 6 ||
            answer[2] != answer[1] || answer[len - 1] != 0x16)
            std::abort();
        uint8_t sum = 0;
        for (int i = 4; i < len - 2; ++i)
            sum = static_cast<uint8_t>(sum + answer[i]);
        if (answer[len - 2] != sum) std::abort();
    }
    return 0;
}
