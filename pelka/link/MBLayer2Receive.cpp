// The evaluation step: drive the answer phase of the line, then classify and
// check what arrived, unwrap repeater and gateway envelopes and report C, A
// and CI. Every failed evaluation reverts the last FCB toggle so that a
// repeated request carries the same FCB.
#include "pelka/MBLayer2.h"

#include <cstring>

namespace {
constexpr int kBufferSize = static_cast<int>(sizeof(MBLayer1::ReceiveBuffer));
constexpr uint8_t kCR = 0x0D;

template <typename T> void Put(T* out, T value) {
    if (out) *out = value;
}

bool StartsWithText(const uint8_t* b, int n, const char* word) {
    const int len = static_cast<int>(std::strlen(word));
    if (n < len + 1) return false;
    for (int i = 0; i < len; ++i) {
        uint8_t ch = b[i];
        if (ch >= 'a' && ch <= 'z') ch = static_cast<uint8_t>(ch - 'a' + 'A');
        if (ch != static_cast<uint8_t>(word[i])) return false;
    }
    return b[len] == kCR;
}

uint8_t Sum(const uint8_t* b, int from, int to) { // inclusive range
    uint8_t s = 0;
    for (int i = from; i <= to; ++i)
        s = static_cast<uint8_t>(s + b[i]);
    return s;
}
} // namespace

int MBLayer2::ReceiveTelegram(uint8_t* c, uint8_t* a, uint8_t* ci, uint8_t** data, int32_t* length,
                              int32_t* answered) {
    if (Layer1.SendBusy.load(std::memory_order_acquire) ||
        Layer1.ReceiveBusy.load(std::memory_order_acquire))
        return MBL2_RESULT_NOT_READY;
    if (Layer1.DiscardReceived) {
        Layer1.ReceiveCount.store(0, std::memory_order_relaxed);
        Layer1.DiscardReceived = 0;
    }
    if (Layer1.ReceiveCount.load(std::memory_order_acquire) == -1) {
        // A lost port starts no collection: there is no answer to wait for.
        if (Layer1.ReceiveBufferContent() == 0 && (Layer1.LineErrors & MBL1_ERR_PORT_LOST))
            return EvaluateReceived(c, a, ci, data, length, answered);
        return MBL2_RESULT_NOT_READY;
    }
    // Whatever came before the port was lost is not an answer.
    if (Layer1.LineErrors & MBL1_ERR_PORT_LOST)
        Layer1.ReceiveCount.store(0, std::memory_order_relaxed);
    return EvaluateReceived(c, a, ci, data, length, answered);
}

int MBLayer2::EvaluateReceived(uint8_t* c, uint8_t* a, uint8_t* ci, uint8_t** data, int32_t* length,
                               int32_t* answered) {
    uint8_t* const b = Layer1.ReceiveBuffer;
    bool revert = true; // a bare 1Bh run is the one failure that keeps the toggle
    int result = MBL2_RESULT_ERROR;

    auto fail = [&](uint16_t bit) {
        Layer1.LineErrors = static_cast<uint16_t>(Layer1.LineErrors | bit);
        return MBL2_RESULT_ERROR;
    };

    // Envelopes are unwrapped in this loop rather than by recursion: each
    // pass strictly shortens the frame, and nesting depth is up to the line.
    for (;;) {
        Put<uint8_t>(c, 0);
        Put<uint8_t>(a, 0);
        Put<uint8_t>(ci, 0);
        Put<int32_t>(length, 0);

        int n = Layer1.ReceiveCount.load(std::memory_order_acquire);
        if (n > kBufferSize) n = kBufferSize;
        if (n <= 0) {
            Layer1.ReceiveCount.store(0, std::memory_order_relaxed);
            if (revert) FCBitHandling(0, 255);
            return MBL2_RESULT_ERROR;
        }
        Layer1.ReceiveCount.store(n, std::memory_order_relaxed);
        Put<int32_t>(answered, 1);
        Put<uint8_t*>(data, b);
        Put<int32_t>(length, n);

        if (Layer1.TextCommandMode) {
            if (StartsWithText(b, n, "START")) {
                result = MBL2_RESULT_TEXT_START;
                Put<int32_t>(length, 6);
            } else if (StartsWithText(b, n, "ENDE")) {
                result = MBL2_RESULT_TEXT_ENDE;
            } else if (StartsWithText(b, n, "ABBRUCH")) {
                result = MBL2_RESULT_TEXT_ABBRUCH;
            } else if (n == 48 && b[47] == kCR) {
                result = MBL2_RESULT_TEXT_LINE48;
            } else {
                result = MBL2_RESULT_TEXT_OTHER;
            }
            break;
        }

        // Envelope with a header of `header` bytes: what remains after the
        // header and the trailer is evaluated as the answer.
        // An envelope with nothing in it (a lone NAK 15h, a 14h) is no
        // answer: false, and the bytes are left as they came.
        auto unwrapHeaderEnvelope = [&](int header) {
            if (header >= n) return false;
            const int trailer = b[n - 1] == 0x00 ? 1 : 2;
            const int inner = n - header - trailer;
            if (inner <= 0) return false;
            std::memmove(b, b + header, static_cast<size_t>(inner));
            Layer1.ReceiveCount.store(inner, std::memory_order_relaxed);
            return true;
        };
        // A house-centre slave list or a repeater's message counts as an
        // answer only in CPU-repeater work: on a plain line such bytes are
        // noise, however they begin. The list is converted in any case, so
        // that a list transfer (which sends without the framing) finds it.
        const bool repeater = Layer1.RepeaterFraming != 0;
        auto slaveList = [&] {
            PrepareHauszentraleSlaveList();
            const bool entries = SlaveListText != nullptr && SlaveListText[0] != 0;
            return repeater && entries ? MBL2_RESULT_E5 : fail(MBL1_ERR_UNEXPECTED);
        };
        // Length envelope: `skip` bytes before the inner frame, which claims
        // `inner` bytes. A claim beyond what arrived is refused.
        auto unwrapLengthEnvelope = [&](int skip, int inner) {
            std::memmove(b, b + skip, static_cast<size_t>(inner));
            Layer1.ReceiveCount.store(inner, std::memory_order_relaxed);
        };

        // Long frames (68h and D8h) whose C field starts at `body`: stop byte
        // and checksum, then C, A and CI (when it arrived).
        auto trailerError = [&](int body) -> uint16_t {
            if (b[n - 1] != 0x16) return MBL1_ERR_STOPSIGN;
            if (Sum(b, body, n - 3) != b[n - 2]) return MBL1_ERR_CHECKSUM;
            return 0;
        };
        auto putHeader = [&](int body) {
            Put(c, b[body]);
            Put(a, b[body + 1]);
            Put<uint8_t>(ci, n > body + 2 ? b[body + 2] : 0);
        };

        const uint8_t b0 = b[0];
        bool again = false;
        switch (b0) {
        case 0xE5:
            result = n == 1 ? MBL2_RESULT_E5 : fail(MBL1_ERR_LENGTHBYTE);
            break;
        case 0xA2:
            result = n == 1 ? MBL2_RESULT_A2 : fail(MBL1_ERR_LENGTHBYTE);
            break;
        case 0x10:
            if (n != 5)
                result = fail(MBL1_ERR_LENGTHBYTE);
            else if (b[4] != 0x16)
                result = fail(MBL1_ERR_STOPSIGN);
            else if (static_cast<uint8_t>(b[1] + b[2]) != b[3])
                result = fail(MBL1_ERR_CHECKSUM);
            else {
                Put(c, b[1]);
                Put(a, b[2]);
                result = MBL2_RESULT_SHORT;
            }
            break;
        case 0x68:
            if (n < 4)
                result = fail(MBL1_ERR_LENGTHBYTE); // the second start byte never came
            else if (b[3] != 0x68)
                result = fail(MBL1_ERR_STARTSIGN);
            else if (b[1] != b[2] || b[1] != n - 6)
                result = fail(MBL1_ERR_LENGTHBYTE);
            else if (const uint16_t e = trailerError(4))
                result = fail(e);
            else {
                putHeader(4);
                if (b[1] <= 3) {
                    result = MBL2_RESULT_CONTROL;
                } else {
                    DESCheckAndDecryptRadioTelegram();
                    PRIOSCheckAndDecryptRadioTelegram();
                    AES128CheckAndDecryptTelegram();
                    Put<int32_t>(length, Layer1.ReceiveCount.load(std::memory_order_relaxed));
                    result = MBL2_RESULT_LONG;
                }
            }
            break;
        case 0xD8:
            if (n < 6)
                result = fail(MBL1_ERR_LENGTHBYTE);
            else if (b[5] != 0xD8)
                result = fail(MBL1_ERR_STARTSIGN);
            else if (b[1] != b[3] || b[2] != b[4] || b[1] + 256 * b[2] != n - 8)
                result = fail(MBL1_ERR_LENGTHBYTE);
            else if (const uint16_t e = trailerError(6))
                result = fail(e);
            else {
                putHeader(6);
                result = MBL2_RESULT_LONG;
            }
            break;
        case 0x01:
        case 0x02:
        case 0x04:
        case 0x06:
        case 0x13:
        case 0x18:
        case 0x43:
            result = Layer1.YmodemMode ? YMODEMStoreAndTestBlock() : fail(MBL1_ERR_STARTSIGN);
            break;
        case 0x14:
        case 0x15:
            if (Layer1.YmodemMode) {
                result = YMODEMStoreAndTestBlock();
                break;
            }
            if (unwrapHeaderEnvelope(b0 == 0x14 ? 3 : 10))
                again = true;
            else
                result = fail(MBL1_ERR_UNEXPECTED);
            break;
        case 0x16:
            if (n < 3 || b[1] == 0)
                result = fail(MBL1_ERR_UNEXPECTED);
            else if (b[1] > n - 2)
                result = fail(MBL1_ERR_LENGTHBYTE);
            else {
                unwrapLengthEnvelope(2, b[1]);
                again = true;
            }
            break;
        case 0x20:
            result = slaveList();
            break;
        case 0x1B: {
            int i = 0;
            while (i < n && b[i] == 0x1B)
                ++i;
            if (i >= n) {
                revert = false;
                result = fail(MBL1_ERR_LENGTHBYTE);
                break;
            }
            switch (b[i]) {
            case 0x01:
            case 0x02:
            case 0x03:
            case 0x31:
            case 0x33:
                result = repeater ? MBL2_RESULT_E5 : fail(MBL1_ERR_UNEXPECTED);
                break;
            case 0x13:
                result = repeater ? MBL2_RESULT_REPEATER_REPORT : fail(MBL1_ERR_UNEXPECTED);
                break;
            case 0x14:
            case 0x15:
                if (unwrapHeaderEnvelope(b[i] == 0x14 ? i + 3 : i + 10))
                    again = true;
                else
                    result = fail(MBL1_ERR_UNEXPECTED);
                break;
            case 0x16:
                if (i + 1 >= n || b[i + 1] == 0)
                    result = fail(MBL1_ERR_UNEXPECTED);
                else if (b[i + 1] > n - (i + 2))
                    result = fail(MBL1_ERR_LENGTHBYTE);
                else {
                    unwrapLengthEnvelope(i + 2, b[i + 1]);
                    again = true;
                }
                break;
            case 0x20:
                result = slaveList();
                break;
            default:
                result = fail(MBL1_ERR_STARTSIGN);
                break;
            }
            break;
        }
        default:
            result = fail(MBL1_ERR_STARTSIGN);
            break;
        }
        if (!again) break;
    }

    // The answer is consumed; the frame itself stays in the buffer.
    Layer1.ReceiveCount.store(0, std::memory_order_release);
    if (result == MBL2_RESULT_ERROR && revert) FCBitHandling(0, 255);
    return result;
}
