// mbus-decode: decodes M-Bus answers given as hexadecimal text and prints them
// the way the program's transmission list and data record list show them.
#include "FrameText.h"

#include "pelka/MBTelegram.h"
#include "pelka/Pelka.h"
#include "presentation/AnswerFormat.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace {

const char kUsage[] =
    "Usage: mbus-decode [OPTION]... [FRAME | FILE | -]...\n"
    "Decodes M-Bus answers (EN 13757-2/-3) given as hexadecimal text.\n"
    "\n"
    "Each argument that names an existing file is read as a file, \"-\" reads standard\n"
    "input, and any other argument is one frame (quote it when it holds blanks).\n"
    "Without arguments standard input is read. In files and on standard input every\n"
    "line holds one frame; empty lines and lines starting with '#' are skipped.\n"
    "\n"
    "A frame is written as hexadecimal bytes separated by blanks, each byte may carry\n"
    "a trailing \"h\" (68h); bytes may also be written without blanks (\"105B015C16\").\n"
    "Accepted: the single characters E5 and A2, a short frame 10 C A CS 16, a control\n"
    "or long frame 68 L L 68 ... CS 16, and the long frame with 16-bit length\n"
    "D8 Llo Lhi Llo Lhi D8 ... CS 16. Start, length, checksum and stop bytes are\n"
    "checked; no decryption is attempted.\n"
    "\n"
    "Output per frame: the answer line, then one line per data record row with the\n"
    "seven columns Unit, Tariff, Storage, Data, Value, Funct. and VIB separated by a\n"
    "TAB, then an empty line.\n"
    "\n"
    "Options:\n"
    "  --lang=en|de                    language of the texts (default en)\n"
    "  --json                          one JSON document per frame and line instead\n"
    "                                  of the list text: header fields and every record\n"
    "                                  with coordinates, value, VIB bytes, description\n"
    "  --value-after-error-vife=0|1    1: a record whose VIFE reports an error still\n"
    "                                  has its data field; 0: it has none (default %d)\n"
    "  --units-without-multiplier=0|1  1: fold the unit's decimal factor (10, 100)\n"
    "                                  into the value and show the unit without it\n"
    "                                  (default %d)\n"
    "  --vif7c-alt=0|1                 plain-text VIF 7Ch/FCh: 1 reads length and text\n"
    "                                  before the VIFEs, 0 after them (default %d)\n"
    "  -h, --help                      show this help\n"
    "\n"
    "Exit status: 0 when every frame was decoded, 1 when a line was not hexadecimal,\n"
    "not a valid frame or a file could not be read, 2 for a wrong option.\n";

struct Options {
    bool json = false;
};

// ---------------------------------------------------------------------------
// JSON output
// ---------------------------------------------------------------------------

// Length of the valid UTF-8 sequence at s[i], 0 if there is none.
size_t Utf8Sequence(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t n;
    unsigned min;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    unsigned cp = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// Texts from the wire need not be UTF-8: a byte that starts no valid sequence
// is written as the code point of the same value.
void AppendJsonString(std::string& out, std::string_view s) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c == '\n') {
            out += "\\n";
            ++i;
        } else if (c == '\t') {
            out += "\\t";
            ++i;
        } else if (c == '\r') {
            out += "\\r";
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (size_t n = Utf8Sequence(s, i)) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
            ++i;
        }
    }
    out += '"';
}

void AppendKey(std::string& out, const char* key) {
    if (out.back() != '{') out += ',';
    out += '"';
    out += key;
    out += "\":";
}

void AppendField(std::string& out, const char* key, long long value) {
    AppendKey(out, key);
    out += std::to_string(value);
}

void AppendField(std::string& out, const char* key, std::string_view value) {
    AppendKey(out, key);
    AppendJsonString(out, value);
}

std::string Hex(const uint8_t* bytes, size_t n, const char* separator) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i) s += separator;
        quarn::AppendHex2(s, bytes[i]);
    }
    return s;
}

std::string HexNumber(unsigned long value, int digits) {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%0*lX", digits, value);
    return buf;
}

std::string Bounded(const char* text, size_t size) {
    return std::string(text, strnlen(text, size));
}

std::string JsonDocument(MBTelegram& t, const std::string& answerLine,
                         const std::vector<quarn::RecordRow>& rows, const std::string& source) {
    std::string o = "{";
    AppendField(o, "source", source);
    AppendField(o, "answerLine", answerLine);
    AppendField(o, "answerType", t.AnswerType);
    AppendField(o, "answerKind", t.AnswerKind);
    AppendField(o, "c", HexNumber(t.CField & 0xFF, 2));
    AppendField(o, "a", HexNumber(t.AField & 0xFF, 2));
    AppendField(o, "ci", HexNumber(t.CIField & 0xFF, 2));
    AppendField(o, "id", HexNumber(t.Id, 8));
    AppendField(o, "manufacturer", Bounded(t.ManufacturerText, sizeof t.ManufacturerText));
    AppendField(o, "manufacturerCode", HexNumber(t.Manufacturer, 4));
    AppendField(o, "version", t.Version);
    AppendField(o, "medium", t.Medium);
    AppendField(o, "mediumText", Bounded(t.MediumText, sizeof t.MediumText));
    AppendField(o, "accessNumber", t.AccessNumber);
    AppendField(o, "status", HexNumber(t.StatusByte & 0xFF, 2));
    AppendField(o, "signature", HexNumber(t.Signature & 0xFFFF, 4));
    AppendField(o, "moreRecordsFollow", t.MoreRecordsFollow);
    AppendField(o, "accessDemand", t.AccessDemand);
    AppendField(o, "customerLocation", Bounded(t.CustomerLocation, sizeof t.CustomerLocation));
    AppendField(o, "customerNumber", Bounded(t.CustomerNumber, sizeof t.CustomerNumber));
    AppendField(o, "fabricationNumber", Bounded(t.FabricationNumber, sizeof t.FabricationNumber));
    AppendKey(o, "records");
    o += '[';
    const bool variable =
        t.AnswerKind == MBL7_KIND_VARIABLE_M1 || t.AnswerKind == MBL7_KIND_VARIABLE_M2;
    std::vector<char> vibText(MBL7_VIB_TEXT_SIZE + 24);
    for (int i = 0; t.Records && i < t.RecordCount; ++i) {
        const DStruct& r = t.Records[i];
        if (i) o += ',';
        o += '{';
        AppendField(o, "index", i);
        AppendField(o, "specialDIF", r.SpecialDIF);
        AppendField(o, "dataFieldCode", r.DataFieldCode);
        AppendField(o, "dataType", MBL7DataFieldName(r.DataFieldCode));
        AppendField(o, "function", r.Function);
        AppendField(o, "functionName", quarn::FunctionName(r.Function));
        AppendField(o, "storageNumber", r.StorageNumber);
        AppendField(o, "tariff", r.Tariff);
        AppendField(o, "subUnit", r.SubUnit);
        AppendField(o, "status", r.Status);
        AppendField(o, "intValue", r.IntValue);
        AppendKey(o, "realValue");
        if (std::isfinite(r.RealValue)) {
            char buf[40];
            std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(r.RealValue));
            o += buf;
        } else {
            o += "null";
        }
        const bool bytes = r.DataFieldCode == 15 && r.ValueText && r.SpecialDIF != 0;
        AppendKey(o, "valueText");
        if (!r.ValueText)
            o += "null";
        else if (bytes)
            AppendJsonString(o, Hex(reinterpret_cast<const uint8_t*>(r.ValueText),
                                    static_cast<size_t>(std::max(r.ValueTextLength, 0)), " "));
        else
            AppendJsonString(o, r.ValueText);
        AppendField(o, "vib",
                    r.VIB ? Hex(r.VIB, static_cast<size_t>(std::max(r.VIBLength, 0)), " ")
                          : std::string());
        std::string description;
        if (variable) {
            vibText[0] = 0;
            if (r.VIB && r.VIBLength > 0)
                t.VIBInterpret(r.VIB, r.VIBLength, vibText.data(),
                               static_cast<int>(vibText.size()));
            vibText.back() = 0;
            description = vibText.data();
        } else {
            for (const auto& row : rows)
                if (row.Record == i && row.DumpRow == 0)
                    description = row.Cells[quarn::RecordColumnVIB];
        }
        AppendField(o, "description", description);
        o += '}';
    }
    o += "]}";
    return o;
}

// ---------------------------------------------------------------------------
// Decoding
// ---------------------------------------------------------------------------

class Decoder {
  public:
    explicit Decoder(Options options) : options_(options) {}

    // Decodes one input line; source names it in messages.
    void Line(std::string_view text, const std::string& source, bool fromArgument) {
        std::string_view trimmed = text;
        while (!trimmed.empty() && std::strchr(" \t\r\n", trimmed.front()))
            trimmed.remove_prefix(1);
        if (!fromArgument && (trimmed.empty() || trimmed.front() == '#')) return;
        std::string error;
        if (!mbusdecode::ParseHexLine(text, bytes_, error)) {
            if (fromArgument)
                error = "\"" + std::string(text) +
                        "\" is neither an existing file nor a hexadecimal frame (" + error + ")";
            return Fail(source, error);
        }
        mbusdecode::CheckedFrame frame;
        if (!mbusdecode::CheckFrame(bytes_, frame, error)) return Fail(source, error);

        // What the engine does with a reception: the attempt and the line
        // errors first, then the decoding.
        MBTelegram telegram;
        telegram.AnswerNumber = 1;
        telegram.LinkError = 0;
        telegram.InterpretAnswer(frame.AnswerType, frame.C, frame.A, frame.CI, bytes_.data(),
                                 static_cast<int>(bytes_.size()));
        quarn::FormatAnswer(nullptr, telegram, answerLine_, rows_);
        if (options_.json) {
            std::string doc = JsonDocument(telegram, answerLine_, rows_, source);
            doc += '\n';
            std::fwrite(doc.data(), 1, doc.size(), stdout);
            return;
        }
        std::string out = answerLine_;
        out += '\n';
        for (const auto& row : rows_) {
            for (int c = 0; c < quarn::RecordColumnCount; ++c) {
                if (c) out += '\t';
                out += row.Cells[c];
            }
            out += '\n';
        }
        out += '\n';
        std::fwrite(out.data(), 1, out.size(), stdout);
    }

    void Stream(std::istream& in, const std::string& name) {
        std::string line;
        for (long n = 1; std::getline(in, line); ++n) {
            // Editors on some systems start a UTF-8 file with a byte order mark.
            if (n == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
            Line(line, name + ":" + std::to_string(n), false);
        }
        if (in.bad()) Fail(name, "read error");
    }

    void Fail(const std::string& source, const std::string& message) {
        std::fflush(stdout);
        std::fprintf(stderr, "mbus-decode: %s: %s\n", source.c_str(), message.c_str());
        failed_ = true;
    }

    bool Failed() const { return failed_; }

  private:
    Options options_;
    std::vector<uint8_t> bytes_;
    std::string answerLine_;
    std::vector<quarn::RecordRow> rows_;
    bool failed_ = false;
};

enum class PathKind { None, File, Directory };

PathKind KindOfPath(const char* path) {
    struct stat st;
    if (::stat(path, &st) != 0) return PathKind::None;
    return S_ISDIR(st.st_mode) ? PathKind::Directory : PathKind::File;
}

bool FlagValue(std::string_view text, int32_t& target) {
    if (text == "0" || text == "1") {
        target = text == "1";
        return true;
    }
    return false;
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "mbus-decode: %s\nTry 'mbus-decode --help'.\n", message.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    std::vector<const char*> inputs;
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (optionsDone || arg == "-" || arg.substr(0, 1) != "-") {
            inputs.push_back(argv[i]);
            continue;
        }
        if (arg == "--") {
            optionsDone = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            std::printf(kUsage, PelkaOption.ValueAfterErrorVIFE,
                        PelkaOption.OnlyUnitsWithoutMultiplier, PelkaOption.VIF7CInterpretation);
            return 0;
        }
        if (arg == "--json") {
            options.json = true;
            continue;
        }
        // --name=value or --name value
        std::string_view name = arg, value;
        bool hasValue = false;
        if (auto eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        const bool known = name == "--lang" || name == "--value-after-error-vife" ||
                           name == "--units-without-multiplier" || name == "--vif7c-alt";
        if (!known) return UsageError("unknown option '" + std::string(arg) + "'");
        if (!hasValue) {
            if (i + 1 >= argc)
                return UsageError("option '" + std::string(name) + "' needs a value");
            value = argv[++i];
        }
        bool ok;
        if (name == "--lang") {
            ok = value == "en" || value == "de";
            if (ok) PelkaLanguage = value == "de" ? 1 : 0;
        } else if (name == "--value-after-error-vife") {
            ok = FlagValue(value, PelkaOption.ValueAfterErrorVIFE);
        } else if (name == "--units-without-multiplier") {
            ok = FlagValue(value, PelkaOption.OnlyUnitsWithoutMultiplier);
        } else {
            ok = FlagValue(value, PelkaOption.VIF7CInterpretation);
        }
        if (!ok)
            return UsageError("invalid value '" + std::string(value) + "' for '" +
                              std::string(name) + "'");
    }

    Decoder decoder(options);
    if (inputs.empty()) decoder.Stream(std::cin, "<stdin>");
    int argumentNumber = 0;
    for (const char* input : inputs) {
        ++argumentNumber;
        if (std::strcmp(input, "-") == 0) {
            decoder.Stream(std::cin, "<stdin>");
        } else if (KindOfPath(input) == PathKind::Directory) {
            decoder.Fail(input, "is a directory");
        } else if (KindOfPath(input) == PathKind::File) {
            std::ifstream file(input, std::ios::binary);
            if (!file)
                decoder.Fail(input, std::string("cannot read: ") + std::strerror(errno));
            else
                decoder.Stream(file, input);
        } else {
            decoder.Line(input, "argument " + std::to_string(argumentNumber), true);
        }
    }
    std::fflush(stdout);
    return decoder.Failed() ? 1 : 0;
}
