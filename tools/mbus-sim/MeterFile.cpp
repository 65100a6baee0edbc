/*
 * Reads a meter description file into MeterConfig records: bracketed sections name meters, key =
 * value lines set their fields, and include lines before a file's first section pull in further
 * files up to eight levels deep. Loader::Load reads the lines and keeps hex values, which may go
 * on over indented lines, aside until their section ends; SetKey parses each value into a Pending,
 * and Finish checks required keys, merges a captured frame with explicit keys and appends the
 * meter. The first error stops the load with file and line, while oversized data only adds a
 * warning. gLang picks English or German detail texts.
 */
#include "MeterFile.h"

#include "base/TextBasics.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "Texts.h"

namespace mbussim {
namespace {

// The top file is depth 0, so more than eight nested includes fail.
constexpr int kMaxIncludeDepth = 8;
// Files larger than 1 MiB (1 << 20 bytes) are refused before reading.
constexpr off_t kMaxFileBytes = 1 << 20;
// Longer data parts are refused in Finish.
constexpr int kMaxPart = 255;      // a part length is one byte
// Data parts longer than this load with a warning that they will be cut.
constexpr int kMaxPartUncut = 240; // what a long frame without selection records carries
// The only rates the baud key accepts.
constexpr int kBaudRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400};

// Details of a bad value, English and German.
constexpr TextRow kDetails[] = {
    {"odd number of hex digits in a group", "ungerade Anzahl Hex-Ziffern in einer Gruppe"},
    {"'%c' is not a hex digit", "'%c' ist keine Hex-Ziffer"},
    {"byte %02Xh is not a hex digit", "Byte %02Xh ist keine Hex-Ziffer"},
    {"odd number of hex digits", "ungerade Anzahl Hex-Ziffern"},
    {"expected 1 to %d hex digits", "1 bis %d Hex-Ziffern erwartet"},
    {"expected a number from %ld to %ld", "Zahl von %ld bis %ld erwartet"},
    {"expected exactly %zu decimal digits", "genau %zu Dezimalziffern erwartet"},
    {"expected yes or no", "yes oder no erwartet"},
    {"shorter than the 19 bytes of a header frame",
     "kürzer als die 19 Bytes eines Telegramms mit Kopf"},
    {"start bytes are not 68h", "Startzeichen sind nicht 68h"},
    {"length bytes %02X %02X do not match %zu bytes",
     "Längenzeichen %02X %02X passen nicht zu %zu Bytes"},
    {"checksum %02X, expected %02X", "Prüfsumme %02X, erwartet %02X"},
    {"stop byte is not 16h", "Stopzeichen ist nicht 16h"},
    {"CI %02Xh", "CI %02Xh"},
    {"expected three letters A-Z", "drei Buchstaben A-Z erwartet"},
    {"expected 52, 56, 51 or 55", "52, 56, 51 oder 55 erwartet"},
    {"needs the unit word and both counters (10 bytes)",
     "braucht das Einheitenwort und beide Zähler (10 Bytes)"},
    {"expected 300, 600, 1200, 2400, 4800, 9600, 19200 or 38400",
     "300, 600, 1200, 2400, 4800, 9600, 19200 oder 38400 erwartet"},
    {"expected e5 or none", "e5 oder none erwartet"},
    {"give either data or frame, not both", "entweder data oder frame angeben, nicht beides"},
};

// Set to 1 for German by LoadMeterFile before each load; W reads it for every text.
int gLang = 0;

// A text missing from the table comes back unchanged, in English.
const char* W(const char* en) {
    for (const TextRow& row : kDetails)
        if (std::strcmp(row.en, en) == 0) return gLang == 1 ? row.de : row.en;
    return en;
}

std::string Format(const char* fmt, ...) {
    // vsnprintf cuts any output beyond 1023 characters.
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// A value ends at a comment introduced by ';' or '#' after blank space.
std::string StripComment(const std::string& s) {
    // Example: "0C 13 ; note" gives "0C 13 ", while "a;b" is kept whole because the ';' follows no
    // blank.
    for (size_t i = 0; i < s.size(); ++i) {
        if ((s[i] == ';' || s[i] == '#') &&
            (i == 0 || std::isspace(static_cast<unsigned char>(s[i - 1]))))
            return s.substr(0, i);
    }
    return s;
}

std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

int HexDigit(char c) {
    // Callers take a negative result to mean the character is not a hex digit.
    return quarn::HexDigitValue(c);
}

// "0C 13 78", "0c1378" -> bytes. Blanks between pairs are optional.
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>& out, std::string& why) {
    // Digits are gathered first; a blank is allowed only after an even count, so "0C 13" passes
    // and "0C1 3" fails. out is replaced only on success, and empty text gives zero bytes.
    std::string digits;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (digits.size() % 2 != 0) {
                why = W("odd number of hex digits in a group");
                return false;
            }
            continue;
        }
        if (HexDigit(c) < 0) {
            const auto u = static_cast<unsigned char>(c);
            why = u >= 0x20 && u < 0x7F ? Format(W("'%c' is not a hex digit"), c)
                                        : Format(W("byte %02Xh is not a hex digit"), u);
            return false;
        }
        digits += c;
    }
    if (digits.size() % 2 != 0) {
        why = W("odd number of hex digits");
        return false;
    }
    out.clear();
    for (size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(HexDigit(digits[i]) * 16 + HexDigit(digits[i + 1])));
    return true;
}

// One byte or word in hex: "72", "72h", "0x72".
bool ParseHexNumber(std::string text, int maxDigits, unsigned& value, std::string& why) {
    // The 0x prefix is dropped only when more follows it, and a trailing h or H is dropped; with
    // maxDigits 2, "0x7F", "7Fh" and "7F" give 127, while "100" and "0x" fail.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text = text.substr(2);
    if (!text.empty() && (text.back() == 'h' || text.back() == 'H')) text.pop_back();
    if (text.empty() || static_cast<int>(text.size()) > maxDigits) {
        why = Format(W("expected 1 to %d hex digits"), maxDigits);
        return false;
    }
    value = 0;
    for (char c : text) {
        const int d = HexDigit(c);
        if (d < 0) {
            why = Format(W("expected 1 to %d hex digits"), maxDigits);
            return false;
        }
        value = value * 16 + static_cast<unsigned>(d);
    }
    return true;
}

bool ParseDecimal(const std::string& text, long lo, long hi, long& value, std::string& why) {
    // No sign or blanks are accepted and at most nine digits, so v stays below 10^9 and fits a
    // long; value is set only within lo to hi.
    if (text.empty() || text.size() > 9) {
        why = Format(W("expected a number from %ld to %ld"), lo, hi);
        return false;
    }
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            why = Format(W("expected a number from %ld to %ld"), lo, hi);
            return false;
        }
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) {
        why = Format(W("expected a number from %ld to %ld"), lo, hi);
        return false;
    }
    value = v;
    return true;
}

bool ParseDigits(const std::string& text, size_t count, std::string& why) {
    // Checks length and digits only and produces no value; callers keep the text or convert it
    // themselves.
    if (text.size() != count) {
        why = Format(W("expected exactly %zu decimal digits"), count);
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            why = Format(W("expected exactly %zu decimal digits"), count);
            return false;
        }
    }
    return true;
}

bool ParseFlag(const std::string& text, bool& value, std::string& why) {
    // Case-insensitive: yes, 1, true or on and no, 0, false or off.
    const std::string t = Lower(text);
    if (t == "yes" || t == "1" || t == "true" || t == "on") {
        value = true;
        return true;
    }
    if (t == "no" || t == "0" || t == "false" || t == "off") {
        value = false;
        return true;
    }
    why = W("expected yes or no");
    return false;
}

// A captured long frame: 68 L L 68 C A CI ... CS 16 with a correct checksum.
bool CheckCapturedFrame(const std::vector<uint8_t>& f, std::string& why) {
    const size_t n = f.size();
    // Frames shorter than 19 bytes are rejected before any header byte is read.
    if (n < 19) {
        why = W("shorter than the 19 bytes of a header frame");
        return false;
    }
    if (f[0] != 0x68 || f[3] != 0x68) {
        why = W("start bytes are not 68h");
        return false;
    }
    // L and its copy must equal the frame size minus the six framing bytes, e.g. a 25-byte frame
    // needs L = 13h.
    if (f[1] != f[2] || f[1] != n - 6) {
        why = Format(W("length bytes %02X %02X do not match %zu bytes"), f[1], f[2], n);
        return false;
    }
    uint8_t sum = 0;
    for (size_t i = 4; i < n - 2; ++i)
        sum = static_cast<uint8_t>(sum + f[i]);
    if (f[n - 2] != sum) {
        why = Format(W("checksum %02X, expected %02X"), f[n - 2], sum);
        return false;
    }
    if (f[n - 1] != 0x16) {
        why = W("stop byte is not 16h");
        return false;
    }
    // Only CI 72h or 76h is accepted, the variable-data answers whose header Finish unpacks.
    if (f[6] != 0x72 && f[6] != 0x76) {
        why = Format(W("CI %02Xh"), f[6]);
        return false;
    }
    return true;
}

// What one meter section has said so far.
struct Pending {
    MeterConfig cfg;
    // Keys already set in this section, used to reject a second occurrence.
    std::set<std::string> keys;
    // Optional so that a value given by key can override the one taken from a captured frame in
    // Finish.
    std::optional<uint32_t> id;
    std::optional<std::string> man;
    std::optional<uint8_t> version, medium, cField, ci, status;
    std::optional<uint16_t> signature;
    // Captured frames, already checked by CheckCapturedFrame and unpacked only in Finish.
    std::vector<uint8_t> frame, frame2;
    // Line of each key, so Finish can name where a bad part came from.
    std::map<std::string, int> keyLine;
};

// Appends to the caller's meter and warning lists as each section finishes; error holds the
// message of the first failure.
class Loader {
  public:
    Loader(int lang, std::vector<MeterConfig>& meters, std::vector<std::string>& warnings)
        : lang_(lang), meters_(meters), warnings_(warnings) {}

    bool Load(const std::string& path, int depth, const std::string& from, int fromLine);
    std::string error;

  private:
    // Returns false so a caller can write return Fail(...).
    bool Fail(std::string msg) {
        error = std::move(msg);
        return false;
    }
    bool SetKey(Pending& p, const std::string& file, int line, const std::string& key,
                const std::string& value);
    bool Finish(Pending& p);

    int lang_;
    std::vector<MeterConfig>& meters_;
    std::vector<std::string>& warnings_;
};

// Keys whose values may continue over indented lines and are parsed only when their section ends.
bool IsHexKey(const std::string& key) {
    return key == "data" || key == "data2" || key == "frame" || key == "frame2" || key == "fixed";
}

// Parses one value into p, returning false with error set on a bad value or unknown key.
bool Loader::SetKey(Pending& p, const std::string& file, int line, const std::string& key,
                    const std::string& value) {
    std::string why;
    // why is read when bad() runs, so each check fills it first.
    auto bad = [&]() {
        return Fail(
            Format(Tx(Text::BadValue, lang_), file.c_str(), line, key.c_str(), why.c_str()));
    };
    unsigned u = 0;
    long l = 0;
    MeterConfig& c = p.cfg;
    if (key == "address") {
        if (!ParseDecimal(value, 0, 255, l, why)) return bad();
        c.address = static_cast<uint8_t>(l);
    } else if (key == "id") {
        if (!ParseDigits(value, 8, why)) return bad();
        // The eight decimal digits are read as hex, so "12345678" becomes 0x12345678, one digit
        // per nibble.
        p.id = static_cast<uint32_t>(std::stoul(value, nullptr, 16));
    } else if (key == "manufacturer") {
        // ManufacturerCode returns 0 for anything but three letters, and no valid code is 0.
        if (ManufacturerCode(value) == 0) {
            why = W("expected three letters A-Z");
            return bad();
        }
        p.man = value;
    } else if (key == "version" || key == "medium" || key == "c_field" || key == "ci" ||
               key == "status") {
        if (!ParseHexNumber(value, 2, u, why)) return bad();
        // Picks the optional field the key names; all five take one or two hex digits.
        auto& slot = key == "version"   ? p.version
                     : key == "medium"  ? p.medium
                     : key == "c_field" ? p.cField
                     : key == "ci"      ? p.ci
                                        : p.status;
        slot = static_cast<uint8_t>(u);
    } else if (key == "signature") {
        if (!ParseHexNumber(value, 4, u, why)) return bad();
        p.signature = static_cast<uint16_t>(u);
    } else if (key == "selection") {
        // Only selection bytes 51h, 52h, 55h and 56h are accepted.
        if (!ParseHexNumber(value, 2, u, why) ||
            (u != 0x51 && u != 0x52 && u != 0x55 && u != 0x56)) {
            why = W("expected 52, 56, 51 or 55");
            return bad();
        }
        c.selection = static_cast<uint8_t>(u);
    } else if (key == "fabrication") {
        if (!ParseDigits(value, 8, why)) return bad();
        c.fabrication = value;
    } else if (key == "customer_location" || key == "customer_number") {
        // Both customer fields take exactly twelve decimal digits.
        if (!ParseDigits(value, 12, why)) return bad();
        (key == "customer_location" ? c.customerLocation : c.customerNumber) = value;
    } else if (IsHexKey(key)) {
        std::vector<uint8_t> bytes;
        if (!ParseHexBytes(value, bytes, why)) return bad();
        if (key == "data") c.data1 = bytes;
        // data2 sets hasData2 even when its value has no bytes.
        if (key == "data2") {
            c.data2 = bytes;
            c.hasData2 = true;
        }
        if (key == "frame" || key == "frame2") {
            // A captured frame fails with its own message naming the frame key.
            if (!CheckCapturedFrame(bytes, why))
                return Fail(Format(Tx(Text::BadFrame, lang_), file.c_str(), line, key.c_str(),
                                   why.c_str()));
            (key == "frame" ? p.frame : p.frame2) = bytes;
        }
        if (key == "fixed") {
            // A fixed structure needs at least ten bytes: the unit word and both counters.
            if (bytes.size() < 10) {
                why = W("needs the unit word and both counters (10 bytes)");
                return bad();
            }
            c.fixed = bytes;
            c.isFixed = true;
        }
    } else if (key == "baud") {
        if (!ParseDecimal(value, 300, 38400, l, why)) return bad();
        // The range check is followed by this list check, so 1000 passes the first and fails here.
        bool known = false;
        for (int b : kBaudRates)
            known = known || b == l;
        if (!known) {
            why = W("expected 300, 600, 1200, 2400, 4800, 9600, 19200 or 38400");
            return bad();
        }
        c.baud = static_cast<int>(l);
    } else if (key == "delay_bits" || key == "delay_ms" || key == "late_ms" ||
               key == "drop_every") {
        // Delays and the drop interval each take 0 to 100000; 0 drop_every never drops.
        if (!ParseDecimal(value, 0, 100000, l, why)) return bad();
        (key == "delay_bits" ? c.delayBits
         : key == "delay_ms" ? c.delayMs
         : key == "late_ms"  ? c.lateMs
                             : c.dropEvery) = static_cast<int>(l);
    } else if (key == "req_ud1") {
        const std::string v = Lower(value);
        if (v != "e5" && v != "none") {
            why = W("expected e5 or none");
            return bad();
        }
        // Case-insensitive e5 or none; only e5 makes the meter acknowledge REQ_UD1.
        c.reqUd1E5 = v == "e5";
    } else if (key == "bad_checksum") {
        if (!ParseFlag(value, c.badChecksum, why)) return bad();
    } else if (key == "fcb") {
        if (!ParseFlag(value, c.keepsFcb, why)) return bad();
    } else {
        return Fail(Format(Tx(Text::UnknownKey, lang_), file.c_str(), line, key.c_str()));
    }
    // Only keys that parsed get a line recorded.
    p.keyLine[key] = line;
    return true;
}

bool Loader::Finish(Pending& p) {
    // Completes a section: requires address, and either a captured frame or id and manufacturer,
    // before the meter is appended.
    MeterConfig& c = p.cfg;
    const char* file = c.file.c_str();
    std::string why;
    if (!p.keys.count("address"))
        return Fail(Format(Tx(Text::MissingKey, lang_), file, c.line, c.name.c_str(), "address"));
    if (!p.frame.empty()) {
        const auto& f = p.frame;
        // Header fields in frame order: C, CI, id at 7 to 10 and manufacturer at 11 and 12, both
        // least significant byte first, then version, medium, access number, status and signature.
        c.cField = f[4];
        c.ci = f[6];
        c.id = static_cast<uint32_t>(f[7] | f[8] << 8 | f[9] << 16 |
                                     static_cast<uint32_t>(f[10]) << 24);
        c.manufacturer = static_cast<uint16_t>(f[11] | f[12] << 8);
        c.version = f[13];
        c.medium = f[14];
        c.accessNumber = f[15];
        c.status = f[16];
        c.signature = static_cast<uint16_t>(f[17] | f[18] << 8);
        // data1 is everything between the 19-byte header and the checksum.
        c.data1.assign(f.begin() + 19, f.end() - 2);
        if (!p.frame2.empty()) {
            c.data2.assign(p.frame2.begin() + 19, p.frame2.end() - 2);
            c.hasData2 = true;
        }
        // A captured frame supplies the data, so data or data2 beside it is an error.
        if (p.keys.count("data") || p.keys.count("data2"))
            return Fail(Format(Tx(Text::BadValue, lang_), file, p.keyLine["data"], "data",
                               W("give either data or frame, not both")));
    } else if (!p.frame2.empty()) {
        return Fail(Format(Tx(Text::MissingKey, lang_), file, c.line, c.name.c_str(), "frame"));
    } else if (!p.id) {
        // Without a frame, id is required.
        return Fail(Format(Tx(Text::MissingKey, lang_), file, c.line, c.name.c_str(), "id"));
    }
    // Explicit keys applied after the frame override its values.
    if (p.id) c.id = *p.id;
    if (p.man) {
        c.manufacturer = ManufacturerCode(*p.man);
    } else if (p.frame.empty()) {
        return Fail(
            Format(Tx(Text::MissingKey, lang_), file, c.line, c.name.c_str(), "manufacturer"));
    }
    c.manufacturerText.clear();
    // Turns the 15-bit code back into three letters, five bits each plus '@'; code 0443h gives
    // "ABC".
    for (int shift = 10; shift >= 0; shift -= 5)
        c.manufacturerText += static_cast<char>('@' + ((c.manufacturer >> shift) & 0x1F));
    if (p.version) c.version = *p.version;
    if (p.medium) c.medium = *p.medium;
    if (p.cField) c.cField = *p.cField;
    if (p.ci) c.ci = *p.ci;
    // A fixed structure always answers with CI 73h, whatever ci says.
    if (c.isFixed) c.ci = 0x73;
    if (p.status) c.status = *p.status;
    if (p.signature) c.signature = *p.signature;

    // Each part's size is checked against the one-byte limit and the warning threshold.
    for (const auto& [key, part] :
         {std::pair<const char*, const std::vector<uint8_t>*>{"data", &c.data1},
          {"data2", &c.data2}}) {
        const int n = static_cast<int>(part->size());
        // Errors point to the part's own key, else the frame line, else the section header.
        const int line = p.keyLine.count(key)       ? p.keyLine[key]
                         : p.keyLine.count("frame") ? p.keyLine["frame"]
                                                    : c.line;
        if (n > kMaxPart)
            return Fail(Format(Tx(Text::DataTooLong, lang_), file, line, key, n, kMaxPart));
        if (n > kMaxPartUncut)
            warnings_.push_back(
                Format(Tx(Text::DataWillBeCut, lang_), file, line, key, n, kMaxPartUncut));
    }
    // Only a meter that passed every check is appended.
    meters_.push_back(c);
    return true;
}

// Reads one file at the given include depth; from and fromLine name the including file and line
// for errors.
bool Loader::Load(const std::string& path, int depth, const std::string& from, int fromLine) {
    if (depth > kMaxIncludeDepth)
        return Fail(Format(Tx(Text::IncludeDepth, lang_), from.c_str(), fromLine));
    // An include that cannot be opened is named with the line that asked for it.
    auto cannotOpen = [&](const char* reason) {
        if (depth == 0) return Fail(Format(Tx(Text::CannotOpenFile, lang_), path.c_str(), reason));
        return Fail(Format(Tx(Text::CannotOpenInclude, lang_), from.c_str(), fromLine, path.c_str(),
                           reason));
    };
    // Only plain files of sensible size: an include of a device or a fifo
    // would otherwise block or read without end.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return cannotOpen(std::strerror(errno));
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxFileBytes)
        return cannotOpen(Tx(Text::NotPlainFile, lang_));
    // The open is checked again after stat, since the file may still be unreadable.
    std::ifstream in(path);
    if (!in) return cannotOpen(std::strerror(errno));

    // Each call keeps its own open section, so an included file's sections finish inside that
    // call.
    std::unique_ptr<Pending> meter;
    std::string lastHexKey; // a hex value continues on indented lines
    std::string raw;
    int lineNo = 0;
    // A section is finished when the next one starts or the file ends.
    auto finishMeter = [&]() -> bool {
        if (!meter) return true;
        // Hex values were collected whole; parse them now.
        bool ok = Finish(*meter);
        meter.reset();
        return ok;
    };
    // Hex values by key, each with the line it started on and the text gathered so far.
    std::map<std::string, std::pair<int, std::string>> hexValues; // key -> (line, text)
    // Runs SetKey on each gathered hex value in key order (data, data2, fixed, frame, frame2),
    // with its starting line.
    auto flushHex = [&]() -> bool {
        for (auto& [key, lv] : hexValues)
            if (!SetKey(*meter, path, lv.first, key, lv.second)) return false;
        hexValues.clear();
        return true;
    };

    while (std::getline(in, raw)) {
        ++lineNo;
        // Lines with CR LF endings lose the CR before parsing.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        const std::string line = Trim(StripComment(raw));
        if (line.empty()) continue;
        // Indentation is read from the raw line, since Trim has already removed it from line.
        const bool indented = std::isspace(static_cast<unsigned char>(raw[0]));
        // A continuation must follow a hex key line or another continuation, contain no '=' and
        // not start a section; blank and comment-only lines between them are skipped above.
        if (indented && !lastHexKey.empty() && line.find('=') == std::string::npos &&
            line[0] != '[') {
            hexValues[lastHexKey].second += " " + line;
            continue;
        }
        // Any other line ends the hex value being continued.
        lastHexKey.clear();
        if (line[0] == '[') {
            // "[]" and headers without a closing ']' are syntax errors.
            if (line.back() != ']' || line.size() < 3)
                return Fail(Format(Tx(Text::Syntax, lang_), path.c_str(), lineNo));
            if (meter && !flushHex()) return false;
            if (!finishMeter()) return false;
            meter = std::make_unique<Pending>();
            meter->cfg.name = Trim(line.substr(1, line.size() - 2));
            // "[meter Hall 2]" and "[Hall 2]" both give the name "Hall 2".
            if (meter->cfg.name.rfind("meter ", 0) == 0)
                meter->cfg.name = Trim(meter->cfg.name.substr(6));
            meter->cfg.file = path;
            meter->cfg.line = lineNo;
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0)
            return Fail(Format(Tx(Text::Syntax, lang_), path.c_str(), lineNo));
        // Keys are case-insensitive; values keep their case.
        const std::string key = Lower(Trim(line.substr(0, eq)));
        const std::string value = Trim(line.substr(eq + 1));
        // Before a file's first section only include is allowed; after a section starts, include
        // reaches SetKey and fails as an unknown key.
        if (!meter) {
            if (key != "include")
                return Fail(
                    Format(Tx(Text::KeyOutsideMeter, lang_), path.c_str(), lineNo, key.c_str()));
            std::string target = value;
            // A relative include is resolved against the including file's directory; when that
            // path has no '/', it stays as given.
            if (!target.empty() && target[0] != '/') {
                const size_t slash = path.rfind('/');
                if (slash != std::string::npos) target = path.substr(0, slash + 1) + target;
            }
            // A failure in an included file ends this load too, with the error the include set.
            if (!Load(target, depth + 1, path, lineNo)) return false;
            continue;
        }
        // A key may appear only once per section, hex keys included.
        if (!meter->keys.insert(key).second)
            return Fail(Format(Tx(Text::DuplicateKey, lang_), path.c_str(), lineNo, key.c_str()));
        if (IsHexKey(key)) {
            hexValues[key] = {lineNo, value};
            lastHexKey = key;
            continue;
        }
        if (!SetKey(*meter, path, lineNo, key, value)) return false;
    }
    // The last section is completed at end of file like any other.
    if (meter && !flushHex()) return false;
    return finishMeter();
}

} // namespace

uint16_t ManufacturerCode(const std::string& letters) {
    // Three letters, case-insensitive, five bits each with A = 1, first letter highest: "ABC"
    // gives 1 << 10 | 2 << 5 | 3 = 0443h; anything else gives 0.
    if (letters.size() != 3) return 0;
    uint16_t code = 0;
    for (char ch : letters) {
        const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (u < 'A' || u > 'Z') return 0;
        code = static_cast<uint16_t>(code << 5 | (u - '@'));
    }
    return code;
}

bool LoadMeterFile(const std::string& path, int lang, std::vector<MeterConfig>& meters,
                   std::string& error, std::vector<std::string>& warnings) {
    // meters is cleared first; warnings are only appended to.
    meters.clear();
    gLang = lang;
    Loader loader(lang, meters, warnings);
    if (!loader.Load(path, 0, path, 0)) {
        error = loader.error;
        return false;
    }
    // A file that loads without error but defines no meter is still a failure.
    if (meters.empty()) {
        error = Format(Tx(Text::NoMeters, lang), path.c_str());
        return false;
    }
    return true;
}

} // namespace mbussim
