/*
 * Builds the byte strings of the modem dialogue (dial, command, escape, hang-up), decides whether
 * a modem answer confirms a command, and derives the COM set the modem link runs on. The only
 * state is gConnectionSet and the static backup set, which callers read and write across the
 * connect and hang-up steps.
 */
#include "remote/RemoteConnection.h"

#include <algorithm>
#include <atomic>

namespace quarn {

namespace {

// Stays -1 until SetRemoteConnectionSet stores a set index; it is atomic, so any thread that reads
// it sees a whole value.
std::atomic<int> gConnectionSet{-1};

std::string FirstChars(const std::string& text, size_t n) {
    return text.size() > n ? text.substr(0, n) : text;
}

} // namespace

std::string TrimModemText(const std::string& text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t b = 0, e = text.size();
    while (b < e && blank(text[b]))
        ++b;
    while (e > b && blank(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

std::string DialCommand(bool toneDialing, bool noDialToneWait, const std::string& number) {
    // Example: tone dialing that waits for the dial tone, with "123", gives "ATDT123"; without the
    // wait it gives "ATX3DT123".
    std::string c = noDialToneWait ? "ATX3D" : "ATD";
    c += toneDialing ? 'T' : 'P';
    return c + FirstChars(number, kModemCommandChars);
}

std::vector<uint8_t> CommandBytes(const std::string& text) {
    const std::string t = FirstChars(text, kModemCommandChars);
    std::vector<uint8_t> bytes(t.begin(), t.end());
    bytes.push_back('\r');
    return bytes;
}

std::vector<uint8_t> EscapeBytes() {
    return {'+', '+', '+'};
}

std::vector<uint8_t> HangUpBytes() {
    return {'A', 'T', '\r', 'A', 'T', 'H', '0', '\r'};
}

bool ModemConfirmed(const std::vector<uint8_t>& answer) {
    std::string line;
    bool tooLong = false; // no result code is long
    // The loop runs one step past the last byte, so the final line is judged even when no CR or LF
    // ends it.
    for (size_t i = 0; i <= answer.size(); ++i) {
        const bool end = i == answer.size() || answer[i] == '\r' || answer[i] == '\n';
        if (!end) {
            // Only 8 characters are kept, and a longer line is marked tooLong and never matches,
            // so "OK      xyz" does not count even though its first 8 characters trim to OK.
            if (line.size() < 8)
                line.push_back(static_cast<char>(answer[i]));
            else
                tooLong = true;
            continue;
        }
        const std::string code = TrimModemText(line);
        if (!tooLong && (code == "OK" || code == "0")) return true;
        line.clear();
        tooLong = false;
    }
    return false;
}

ComParameterSet AdaptComSet(const ComParameterSet& set, const RemoteSettings& settings) {
    ComParameterSet s = set;
    s.TimeoutAnswerOffset += settings.AdditionalTimeout;
    // A TB below 5000 is raised to 5000; a larger TB is kept.
    s.TimeoutByte = std::max(s.TimeoutByte, kModemMinTimeoutByte);
    if (settings.ParityBit) s.Parity = 0;
    if (settings.DTRLine) {
        s.RTS = 1;
        s.DTR = 1;
    }
    // This runs after every field change above.
    RebuildShortForms(s);
    return s;
}

int RemoteConnectionSet() {
    return gConnectionSet.load();
}

void SetRemoteConnectionSet(int set) {
    gConnectionSet.store(set);
}

ComParameterSet& RemoteBackupSet() {
    // The set is initialised from DefaultComSet(0) on the first call only; later calls return the
    // same object, so writes through the reference persist.
    static ComParameterSet backup = DefaultComSet(0);
    return backup;
}

} // namespace quarn
