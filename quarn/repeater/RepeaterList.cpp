/*
 * Converts the repeater slave list between its forms: six column texts per row, the edit-row
 * fields, 16-byte repeater records packed into YMODEM packets, and tab-separated .MBC text. It
 * also decodes rows from a list the repeater sent or from the main window's slave entries. Writing
 * goes from RepeaterRow to RepeaterRecord, then 64 records per 1024-byte data block, then Block
 * adds the CRC. Reading a file goes line by line through SplitRow and RepeaterRowProblem, and each
 * unusable line is dropped and reported. RepeaterHexPair is the shared reading of a hex field used
 * by records, fields and checks.
 */
#include "repeater/RepeaterList.h"

#include "automation/AutomationFiles.h"
#include "base/FileReplacement.h"
#include "base/TextBasics.h"
#include "pelka/Pelka.h"
#include "slaves/SlaveList.h"

#include <algorithm>
#include <sstream>

namespace quarn {
namespace {

constexpr uint8_t kSOH = 0x01, kSTX = 0x02, kEOT = 0x04, kFiller = 0x1A, kEndMark = 0xFF;
constexpr size_t kHeaderData = 128, kBlockData = 1024;
constexpr const char* kFileName = "slavlist.pmz";

// Leading sign and digits as a decimal number, clamped to 0 ... 255;
// anything else reads as 0.
int DecimalByte(const std::string& text) {
    // Example: "300" clamps to 255, "-4" to 0, " 12x" reads as 12 and "x12" as 0.
    const std::string_view t = Trim(text);
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
    long value = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
        value = std::min<long>(value * 10 + (t[i] - '0'), 100000);
    if (negative) value = -value;
    return static_cast<int>(std::clamp<long>(value, 0, 255));
}

// Two decimal digits of the repeater's list text, as the window shows them:
// two hex digits.
std::string DecimalToHex(const std::string& digits) {
    int value = 0;
    for (char c : digits) {
        // Scanning stops at the first non-digit, so "12" gives 12 (0C hexadecimal) and an empty
        // text gives 0.
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
    }
    return HexByte(static_cast<uint8_t>(value));
}

std::vector<uint8_t> Block(uint8_t start, uint8_t number, const uint8_t* data, size_t size) {
    // Layout: start byte, block number, its complement, the data, then the CRC high byte first;
    // block 1 therefore carries FEh as its complement, and a 1024-byte block becomes 1029 bytes.
    std::vector<uint8_t> b(size + 5);
    b[0] = start;
    b[1] = number;
    b[2] = static_cast<uint8_t>(255 - number);
    std::copy(data, data + size, b.begin() + 3);
    const uint16_t crc = XmodemCrc16(data, size);
    b[size + 3] = static_cast<uint8_t>(crc >> 8);
    b[size + 4] = static_cast<uint8_t>(crc);
    return b;
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    // Splits on any whitespace, so runs of blanks give no empty words.
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

} // namespace

const std::array<const char*, kRepeaterColumns>& RepeaterHeaders() {
    static const std::array<const char*, kRepeaterColumns> headers = {"PAdr", "DeviceID", "Man",
                                                                      "Ge",   "Medium",   "Baud"};
    return headers;
}

uint8_t RepeaterHexPair(const std::string& text) {
    if (text.empty()) return 0;
    if (text.size() == 1) return static_cast<uint8_t>(HexDigitOrF(text[0]));
    // Only the first two characters count; "1G" reads as 1Fh, because G is not a hex digit.
    return static_cast<uint8_t>(HexDigitOrF(text[0]) << 4 | HexDigitOrF(text[1]));
}

std::string NormalizeRepeaterAddress(const std::string& text) {
    return std::to_string(DecimalByte(text));
}

std::string NormalizeRepeaterId(const std::string& text) {
    std::string t(Trim(text));
    // The text is cut or padded with F to eight characters before each pair is re-read, so "12"
    // becomes "12FFFFFF" and "ABCDEFGHIJ" becomes "ABCDEFFF".
    t.resize(8, 'F');
    std::string out;
    for (size_t i = 0; i < 8; i += 2)
        AppendHex2(out, RepeaterHexPair(t.substr(i, 2)));
    return out;
}

std::string NormalizeRepeaterMan(const std::string& text) {
    std::string t(Trim(text));
    // Only ASCII letters change, and the length is not limited here.
    for (char& c : t)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return t;
}

std::string NormalizeRepeaterVersion(const std::string& text) {
    return HexByte(RepeaterHexPair(std::string(Trim(text))));
}

RepeaterRow RepeaterRowOf(const RepeaterFields& f) {
    // The three leading blanks do not affect the checks, which trim the address; the baud column
    // holds the box index as a decimal digit, for example "3".
    return {"   " + f.address,
            f.id,
            f.man,
            f.version,
            HexByte(static_cast<uint8_t>(std::clamp(f.medium, 0, 255))),
            std::to_string(f.baud)};
}

RepeaterFields RepeaterFieldsOf(const RepeaterRow& row) {
    RepeaterFields f;
    f.address = std::string(Trim(row[0]));
    f.id = row[1];
    f.man = row[2];
    f.version = row[3];
    // Medium and baud are read as hex: "1F" gives 31 and "3" gives 3, and larger values are capped
    // at 1Fh and 5.
    f.medium = std::min<int>(RepeaterHexPair(row[4]), 0x1F);
    f.baud = std::min<int>(RepeaterHexPair(row[5]), 5);
    return f;
}

std::vector<std::string> RepeaterMediumTexts() {
    std::vector<std::string> texts;
    for (int code = 0; code < 32; ++code) {
        char name[MBL7_MEDIUM_TEXT_SIZE] = {};
        MBExtractMedium(1, static_cast<uint8_t>(code), name);
        texts.push_back(HexByte(static_cast<uint8_t>(code)) + "     " + name);
    }
    return texts;
}

std::vector<std::string> RepeaterBaudTexts() {
    return {"  300 Bd", "  600 Bd", " 1200 Bd", " 2400 Bd", " 4800 Bd", "9600 Bd"};
}

std::array<uint8_t, kRepeaterRecordSize> RepeaterRecord(const RepeaterRow& row) {
    std::array<uint8_t, kRepeaterRecordSize> r;
    // Bytes 10 to 15 are not written below and stay blanks (20h).
    r.fill(0x20);
    r[0] = static_cast<uint8_t>(DecimalByte(row[0]));
    const std::string& id = row[1];
    // The ID is stored in reversed pair order: "12345678" gives r[1] = 78h, r[2] = 56h, r[3] = 34h
    // and r[4] = 12h; a short ID yields 0 for each missing pair.
    for (size_t pair = 0; pair < 4; ++pair) {
        const size_t at = 2 * pair;
        r[4 - pair] = RepeaterHexPair(at < id.size() ? id.substr(at, 2) : std::string());
    }
    uint16_t man = 0;
    MBCalculateManufacturer(row[2].c_str(), &man);
    // The manufacturer code goes high byte first, unlike the ID.
    r[5] = static_cast<uint8_t>(man >> 8);
    r[6] = static_cast<uint8_t>(man);
    r[7] = RepeaterHexPair(row[3]);
    r[8] = RepeaterHexPair(row[4]);
    r[9] = RepeaterHexPair(row[5]);
    return r;
}

uint16_t XmodemCrc16(const uint8_t* data, size_t size) {
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

std::vector<std::vector<uint8_t>> RepeaterFilePackets(const std::vector<RepeaterRow>& rows) {
    std::vector<std::vector<uint8_t>> packets;
    uint8_t header[kHeaderData] = {};
    // Block 0 carries the file name, followed by zeros up to 128 bytes.
    std::copy_n(kFileName, std::char_traits<char>::length(kFileName), header);
    packets.push_back(Block(kSOH, 0, header, kHeaderData));
    uint8_t number = 1;
    // Example: 100 rows give block 1 with 64 records and block 2 with 36, and the rest of block 2
    // is filled with 1Ah; 64 records of 16 bytes fill 1024 bytes exactly. With no rows, only the
    // name block, EOT, the empty block and the end mark are produced.
    for (size_t first = 0; first < rows.size(); first += kRecordsPerBlock) {
        uint8_t data[kBlockData];
        std::fill(std::begin(data), std::end(data), kFiller);
        const size_t count = std::min<size_t>(kRecordsPerBlock, rows.size() - first);
        for (size_t k = 0; k < count; ++k) {
            const auto record = RepeaterRecord(rows[first + k]);
            std::copy(record.begin(), record.end(), data + k * kRepeaterRecordSize);
        }
        packets.push_back(Block(kSTX, number++, data, kBlockData));
    }
    packets.push_back({kEOT});
    // A block 0 of zeros sent after EOT tells the receiver that no further file follows.
    const uint8_t empty[kHeaderData] = {};
    packets.push_back(Block(kSOH, 0, empty, kHeaderData));
    packets.push_back({kEndMark});
    return packets;
}

std::string RepeaterListText(const std::vector<RepeaterRow>& rows) {
    std::string text;
    for (const RepeaterRow& row : rows) {
        for (int c = 0; c < kRepeaterColumns; ++c) {
            // Tabs go only between the six texts, and every row, the last included, ends with CR
            // LF.
            if (c) text += '\t';
            text += row[static_cast<size_t>(c)];
        }
        text += "\r\n";
    }
    return text;
}

namespace {

bool AllHex(std::string_view t) {
    // A character counts as hex when HexDigitValue gives 0 or more; like the two helpers below,
    // this returns true on an empty text, so each caller checks the length itself.
    return std::all_of(t.begin(), t.end(), [](char c) { return HexDigitValue(c) >= 0; });
}

bool AllDigits(std::string_view t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool AllLetters(std::string_view t) {
    return std::all_of(t.begin(), t.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// A field as the report shows it, cut short and with its control bytes
// visible, so that a binary file does not fill the message with noise.
std::string Shown(std::string_view field) {
    std::string out = "\"";
    size_t n = 0;
    for (const char c : field) {
        // At most 20 characters are shown, then an ellipsis; a tab shows as \x09, and each byte of
        // a non-ASCII character gets its own escape.
        if (++n > 20) {
            out += "…";
            break;
        }
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || u >= 0x80) {
            out += "\\x";
            AppendHex2(out, u);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The line's six fields; false when it has fewer or more.
bool SplitRow(std::string_view line, RepeaterRow& row) {
    size_t from = 0;
    // Exactly five tabs are needed: each of the first five fields must end at a tab and the sixth
    // must find none, so "a\tb" fails at the second field and a line of seven fields fails at the
    // sixth.
    for (size_t c = 0; c < row.size(); ++c) {
        const size_t tab = line.find('\t', from);
        const bool last = c + 1 == row.size();
        if ((tab == std::string_view::npos) != last) return false;
        row[c] = std::string(line.substr(from, last ? std::string_view::npos : tab - from));
        from = tab + 1;
    }
    return true;
}

} // namespace

std::string RepeaterRowProblem(const RepeaterRow& row) {
    const std::string_view address = Trim(row[0]);
    // stoi is reached only with one to three digits, so it cannot throw; blanks around the address
    // are allowed.
    if (address.empty() || address.size() > 3 || !AllDigits(address) ||
        std::stoi(std::string(address)) > 255)
        return "the primary address " + Shown(row[0]) + " is not a number 0 … 255";
    if (row[1].size() != 8 || !AllHex(row[1]))
        return "the device ID " + Shown(row[1]) + " is not 8 hexadecimal digits";
    // An empty manufacturer passes, because the length is checked only from above and AllLetters
    // accepts an empty text.
    if (row[2].size() > 3 || !AllLetters(row[2]))
        return "the manufacturer " + Shown(row[2]) + " is not three letters";
    if (row[3].size() != 2 || !AllHex(row[3]))
        return "the version " + Shown(row[3]) + " is not two hexadecimal digits";
    if (row[4].size() != 2 || !AllHex(row[4]) || RepeaterHexPair(row[4]) > 0x1F)
        return "the medium " + Shown(row[4]) + " is not 00 … 1F";
    // The baud field is the box index, not a rate, so "9" or "10" fails.
    if (row[5].size() != 1 || row[5][0] < '0' || row[5][0] > '5')
        return "the baud rate " + Shown(row[5]) + " is not 0 … 5";
    // Only the first failing field is reported.
    return {};
}

FileReport ReadRepeaterList(std::string_view text, const std::string& fileName,
                            std::vector<RepeaterRow>& rows) {
    FileReport report;
    report.ok = true;
    report.path = fileName;
    rows.clear();
    // Every line is counted, empty ones included, so the numbers match a text editor's line
    // numbers.
    int number = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        // A trailing CR is dropped so both CR LF and LF files read; a line holding only CR counts
        // as empty.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        // The limit is checked before the line is parsed, so the message appears only when another
        // non-empty line follows the 16320th accepted row.
        if (rows.size() >= kRepeaterMaxRows) {
            report.Add(fileName, number,
                       "the list already holds " + std::to_string(kRepeaterMaxRows) +
                           " rows, all that one transfer to the repeater can carry; the rest of "
                           "the file was not read");
            break;
        }
        RepeaterRow row;
        if (!SplitRow(line, row)) {
            report.Add(fileName, number,
                       "the line does not hold six fields separated by tabs; "
                       "line skipped");
            continue;
        }
        if (const std::string problem = RepeaterRowProblem(row); !problem.empty()) {
            report.Add(fileName, number, problem + "; line skipped");
            continue;
        }
        rows.push_back(std::move(row));
    }
    return report;
}

FileReport LoadRepeaterList(const std::string& path, std::vector<RepeaterRow>& rows) {
    FileReport report;
    report.path = path;
    std::string text;
    // On a read failure the report returns before rows is touched.
    if (!automation_files::ReadWholeFile(path, text, report.error)) return report;
    std::vector<RepeaterRow> read;
    // Parsing goes into a local vector; rows receives every accepted line even when other lines
    // were skipped.
    report = ReadRepeaterList(text, path, read);
    rows = std::move(read);
    return report;
}

FileReport SaveRepeaterList(const std::string& path, const std::vector<RepeaterRow>& rows) {
    FileReport report;
    report.path = path;
    report.error = ReplaceFileWith(path, RepeaterListText(rows));
    // ok depends only on whether ReplaceFileWith returned an error text.
    report.ok = report.error.empty();
    return report;
}

std::vector<RepeaterRow> RepeaterRowsOfAnswer(const std::string& text, const uint8_t* received,
                                              size_t receivedSize) {
    constexpr size_t kEntry = 51, kUsed = 19, kBaudAt = 23;
    constexpr uint8_t kEsc = 0x1B;
    // Each entry of the answer starts after a run of 1Bh and holds its baud
    // character at a fixed place; the walk is the library's, so the k-th
    // baud character belongs to the k-th entry of the text.
    std::vector<std::string> bauds;
    const auto digitOrBlank = [](uint8_t b) { return (b >= '0' && b <= '9') || b == ' '; };
    size_t e = 0;
    // The leading run of 1Bh is skipped wherever it ends, so a shortened run still finds the same
    // first entry.
    while (e < receivedSize && received[e] == kEsc)
        ++e;
    // An entry continues only while the byte after its start is a digit or a blank; its baud
    // character sits 23 bytes from the start and is kept only if it is a digit, otherwise that
    // row's baud stays empty.
    while (e + 1 < receivedSize && digitOrBlank(received[e + 1])) {
        const size_t at = e + kBaudAt;
        const uint8_t baud = at < receivedSize ? received[at] : 0;
        bauds.push_back(baud >= '0' && baud <= '9' ? std::string(1, static_cast<char>(baud))
                                                   : std::string());
        // From the baud character, the walk moves to the next 1Bh run and past it to the next
        // entry's start.
        size_t next = at;
        while (next < receivedSize && received[next] != kEsc)
            ++next;
        while (next < receivedSize && received[next] == kEsc)
            ++next;
        e = next;
    }
    std::vector<RepeaterRow> rows;
    // Entry k starts at 51k, and only its first 19 characters are used; a 102-character text gives
    // two rows and a 60-character text gives one.
    for (size_t k = 0; k * kEntry + kUsed <= text.size(); ++k) {
        const std::string entry = text.substr(k * kEntry, kUsed);
        RepeaterRow row;
        // Fields: address 0–2, ID 3–10, manufacturer 11–13, character 14 unused, then version
        // 15–16 and medium 17–18 as decimal digits converted to hex.
        row[0] = entry.substr(0, 3);
        row[1] = entry.substr(3, 8);
        row[2] = entry.substr(11, 3);
        row[3] = DecimalToHex(entry.substr(15, 2));
        row[4] = DecimalToHex(entry.substr(17, 2));
        if (k < bauds.size()) row[5] = bauds[k];
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<RepeaterRow> RepeaterRowsOfSlaveEntries(const std::vector<std::string>& entries,
                                                    SlaveLayout layout) {
    // The customer layout has its two customer tokens before the address.
    const size_t skip = layout == SlaveLayout::Customer ? 2 : 0;
    std::vector<RepeaterRow> rows;
    // The loop starts at 1 because entry 0 is not a slave.
    for (size_t i = 1; i < entries.size(); ++i) {
        std::vector<std::string> w = Words(entries[i]);
        // Entries with no words left after the customer tokens are skipped.
        if (w.size() <= skip) continue;
        w.erase(w.begin(), w.begin() + static_cast<long>(skip));
        // Missing words become empty texts, so a short entry still fills every column.
        w.resize(5);
        RepeaterRow row;
        row[0] = w[0];
        row[1] = w[1];
        row[2] = w[2];
        row[3] = w[3];
        uint8_t medium = 0;
        // MBCalculateMedium gets the fifth word; its first argument is 0 for manufacturer FIX and
        // 1 otherwise.
        MBCalculateMedium(w[2] == "FIX" ? 0 : 1, w[4].c_str(), &medium);
        row[4] = HexByte(medium);
        // Every imported row gets baud index 3, the " 2400 Bd" entry of RepeaterBaudTexts.
        row[5] = "3";
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace quarn
