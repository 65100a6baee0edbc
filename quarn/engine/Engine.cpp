/*
 * Stateless helpers of the transaction engine. They build the list texts and the selection frame's
 * data bytes, pick the icon, the frame address and the selection CI, and decide after an answer
 * whether to retry, fail or succeed, what follow-up a REQ_UD gets, and what hint a failed
 * selection adds. TransactionEngine calls them from its send and answer steps.
 */
#include "engine/Engine.h"

#include "pelka/MBLayer2.h"

namespace quarn {

int LineIcon(int attempt, std::string_view answerText, bool failed) {
    // Examples: attempt 0 gives -1, attempt 2 gives 1 and attempt 5 gives 2, while any attempt
    // with failed set or a text that starts with "ERROR" gives 3.
    if (attempt <= 0) return -1;
    if (failed || answerText.substr(0, 5) == "ERROR") return kErrorIcon;
    return attempt <= 3 ? attempt - 1 : 2;
}

int FrameAddress(int spin) {
    // Example: 300 and -1 both become 254; 0 and 255 stay as they are.
    return spin < 0 || spin > 255 ? 254 : spin;
}

std::string SndNkeText(int address) {
    return "SND_NKE:  C=40  A=" + HexByte(static_cast<uint8_t>(address));
}

std::string ReqUdText(RequestKind kind, uint8_t c, int address) {
    std::string head = kind == RequestKind::ReqUd1 ? "REQ_UD1: C=" : "REQ_UD2: C=";
    return head + HexByte(c) + " A=" + HexByte(static_cast<uint8_t>(address));
}

std::string SendHexText(const uint8_t* data, size_t length) {
    return "Send Hex: " + HexBytesWithBlanks(data, length);
}

std::string SndUdText(uint8_t c, int address, std::string_view ciText, bool difChecked,
                      std::string_view difText, std::string_view dataPart) {
    std::string t = "SND_UD  : C=" + HexByte(c) + " A=" + HexByte(static_cast<uint8_t>(address)) +
                    "  CI=" + std::string(ciText);
    if (difChecked) t += "  DIF=" + std::string(difText);
    t += "  Data=";
    t += dataPart;
    return t;
}

uint8_t SelectionCI(int searchByte) {
    switch (searchByte) {
    case 1:
        return 0x56;
    case 2:
        return 0x51;
    case 3:
        return 0x55;
    default:
        return 0x52;
    }
}

namespace {
// Bytes of a hex field in the search byte's order (0 and 2: least
// significant byte first).
std::string FieldBytes(std::string_view text, int searchByte) {
    // Example: "1234" with search byte 0 gives the bytes 12 34, reversed to 34 12; with search
    // byte 1 they stay 12 34. An odd last digit or a non-hex pair yields a 0 byte.
    bool msbFirst = searchByte == 1 || searchByte == 3;
    std::string bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = HexDigitValue(text[i]);
        int lo = i + 1 < text.size() ? HexDigitValue(text[i + 1]) : -1;
        bytes.push_back(static_cast<char>(hi < 0 || lo < 0 ? 0 : hi * 16 + lo));
    }
    if (!msbFirst) return std::string(bytes.rbegin(), bytes.rend());
    return bytes;
}
} // namespace

std::string SelectionData(const SelectionFields& f, int searchByte) {
    std::string d;
    // The fixed-address form: the four fields in order, plus the 0C 78 prefix and the fabrication
    // number when that box is checked.
    if (!f.CustomerSelect()) {
        d += FieldBytes(f.id, searchByte);
        d += FieldBytes(f.manufacturer, searchByte);
        d += FieldBytes(f.generation, searchByte);
        d += FieldBytes(f.medium, searchByte);
        if (f.fabricationChecked) {
            d += "\x0C\x78";
            d += FieldBytes(f.fabrication, searchByte);
        }
        return d;
    }
    // The customer form puts eight FFh bytes in place of the four fields, then each checked field
    // behind its own three-byte prefix, in the same byte order.
    d.assign(8, '\xFF');
    if (f.customerAddressChecked) {
        d += "\x06\xFD\x10";
        d += FieldBytes(f.customerAddress, searchByte);
    }
    if (f.customerNumberChecked) {
        d += "\x06\xFD\x11";
        d += FieldBytes(f.customerNumber, searchByte);
    }
    return d;
}

std::string SelectionText(uint8_t c, int address, const SelectionFields& f, int searchByte) {
    std::string t = "Select  : C=" + HexByte(c) + " A=" + HexByte(static_cast<uint8_t>(address));
    if (f.CustomerSelect()) {
        t += "  CI=52";
        if (f.customerAddressChecked) t += "  CustAddr=" + f.customerAddress;
        if (f.customerNumberChecked) t += "  CustNo=" + f.customerNumber;
        return t;
    }
    t += "  CI=" + HexByte(SelectionCI(searchByte)) + "  ID=" + f.id + "  Man=" + f.manufacturer +
         "  Gen=" + f.generation + "  Med=" + f.medium;
    if (f.fabricationChecked) t += "  Fab=" + f.fabrication;
    return t;
}

AnswerOutcome DecideAnswer(int r, int address, int attempt, int maxAttempts, bool breakRequested) {
    // Any result other than an error succeeds, and so does an error at 255. Example with
    // maxAttempts 3: an error at address 5 retries on attempt 1 and fails on attempt 3, and a
    // Break on attempt 1 fails at once.
    if (r != MBL2_RESULT_ERROR || address == 255) return AnswerOutcome::Success;
    if (attempt < maxAttempts && !breakRequested) return AnswerOutcome::Retry;
    return AnswerOutcome::Failure;
}

std::optional<RequestKind> FollowUpKind(RequestKind kind, bool success, bool breakRequested,
                                        bool moreRecords, bool accessDemand, bool autoDif1F,
                                        bool autoAcd) {
    switch (kind) {
    case RequestKind::ReqUd1:
    case RequestKind::ReqUd2:
        if (!success || breakRequested) return std::nullopt;
        // More records take precedence over the access demand when both are set and both options
        // are on.
        if (moreRecords && autoDif1F) return kind;
        if (accessDemand && autoAcd) return RequestKind::ReqUd1;
        return std::nullopt;
    case RequestKind::SndNke:
    case RequestKind::SndUd:
    case RequestKind::Select:
    case RequestKind::SearchNke:
    case RequestKind::SearchSelect:
    case RequestKind::SearchReqUd2:
    case RequestKind::SlaveListen:
    case RequestKind::ListenOnly:
    case RequestKind::RepeatSndUd:
    case RequestKind::KeyWrapSndUd:
    case RequestKind::RepeatReqUd2:
    case RequestKind::RawHex:
    case RequestKind::ScriptBookkeeping:
        return std::nullopt;
    }
    return std::nullopt;
}

std::string FailureHint(std::string_view statusText, int address) {
    constexpr std::string_view kError = " ERROR";
    // Examples at 253: "Lengthbyte ERROR" gets the hint, while "Timeout ERROR", a bare " ERROR"
    // and any text at another address get an empty string.
    if (address != 253 || statusText.size() <= kError.size() ||
        statusText.substr(statusText.size() - kError.size()) != kError ||
        statusText == "Timeout ERROR")
        return {};
    return " \u2013 several meters answered at once: the selection matched more than one";
}

} // namespace quarn
