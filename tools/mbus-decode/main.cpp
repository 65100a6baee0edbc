// mbus-decode: decodes M-Bus answers given as hexadecimal text and prints them
// the way the program's transmission list and data record list show them.
#include "FrameText.h"

#include "pelka/MBTelegram.h"
#include "pelka/Pelka.h"

#include <cerrno>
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
    "line holds one frame; empty lines and lines starting with '#' are skipped. A line\n"
    "longer than 64 KiB ends the reading of its input.\n"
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
    "      --version                   show the version\n"
    "\n"
    "Exit status: 0 when every frame was decoded, 1 when a line was not hexadecimal,\n"
    "not a valid frame or a file could not be read, 2 for a wrong option.\n";

// A line of up to this many characters is read whole; Stream's buffer holds one more element for
// the terminating NUL that getline writes.
constexpr size_t kMaxLineLength = 64 * 1024;

// Only the output form lives here; the decoding options are written straight into the library's
// globals PelkaOption and PelkaLanguage while the arguments are read.
struct Options {
    bool json = false;
};

// ---------------------------------------------------------------------------
// Decoding
// ---------------------------------------------------------------------------

class Decoder {
  public:
    // One Decoder serves every input: bytes_ is reused from line to line, and failed_, once set,
    // stays set for the exit status.
    explicit Decoder(Options options) : options_(options) {}

    // Decodes one input line; source names it in messages.
    void Line(std::string_view text, const std::string& source, bool fromArgument) {
        // Only real blanks: a NUL byte is bad input, not an empty line.
        std::string_view trimmed = text;
        // The trimmed view only decides whether a line is skipped; ParseHexLine still gets the
        // untrimmed text.
        while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t' ||
                                    trimmed.front() == '\r' || trimmed.front() == '\n'))
            trimmed.remove_prefix(1);
        // An argument is never skipped: an empty or '#' argument goes on to ParseHexLine and is
        // reported as a failure.
        if (!fromArgument && (trimmed.empty() || trimmed.front() == '#')) return;
        std::string error;
        if (!mbusdecode::ParseHexLine(text, bytes_, error)) {
            // Only an argument is explained this way, because main tried it as a path before
            // treating it as a frame.
            if (fromArgument)
                error = "\"" + mbusdecode::Excerpt(text) +
                        "\" is neither an existing file nor a hexadecimal frame (" + error + ")";
            return Fail(source, error);
        }
        // A fresh telegram for each line, since DecodeFrame leaves it untouched when the check
        // fails and nothing is printed then.
        MBTelegram telegram;
        if (!mbusdecode::DecodeFrame(bytes_, telegram, error)) return Fail(source, error);
        // AnswerJson gives no line end, so one is added; AnswerText already ends with its empty
        // line.
        std::string out = options_.json ? mbusdecode::AnswerJson(telegram, source) + '\n'
                                        : mbusdecode::AnswerText(telegram);
        std::fwrite(out.data(), 1, out.size(), stdout);
    }

    void Stream(std::istream& in, const std::string& name) {
        // A line holds at most one frame of 65,544 bytes in hexadecimal, far
        // below this; a longer one (a binary file, /dev/zero) ends the input
        // instead of filling the memory.
        std::vector<char> buffer(kMaxLineLength + 1);
        // n numbers the lines from 1 for the "name:n" source in messages.
        for (long n = 1;; ++n) {
            in.getline(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            // gcount includes the extracted '\n', so "10 5B\n" gives 6 and a line of 5 characters.
            const auto got = static_cast<size_t>(in.gcount());
            if (in.bad()) return Fail(name, "read error");
            // failbit without eofbit means the buffer filled before a line end; the stream is not
            // read further.
            if (in.fail() && !in.eof())
                return Fail(name + ":" + std::to_string(n),
                            "line longer than " + std::to_string(kMaxLineLength) +
                                " bytes; the rest of the input is not read");
            // A read that found nothing at the end of the stream; a file ending in '\n' ends here.
            if (got == 0 && in.eof()) return;
            // gcount counts the line end when there was one.
            std::string_view line(buffer.data(), in.eof() ? got : got - 1);
            // Editors on some systems start a UTF-8 file with a byte order mark.
            if (n == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
            // Each input line is decoded at once, so output appears while the input is still being
            // read.
            Line(line, name + ":" + std::to_string(n), false);
            // A last line without '\n' sets eofbit although it was read; it is decoded above, then
            // the loop ends.
            if (in.eof()) return;
        }
    }

    // stdout is flushed first, so that when both streams reach the same terminal or file the
    // message follows the answers printed before it.
    void Fail(const std::string& source, const std::string& message) {
        std::fflush(stdout);
        std::fprintf(stderr, "mbus-decode: %s: %s\n", source.c_str(), message.c_str());
        failed_ = true;
    }

    bool Failed() const { return failed_; }

  private:
    Options options_;
    std::vector<uint8_t> bytes_;
    bool failed_ = false;
};

// None means stat failed, and main then treats the argument as a frame.
enum class PathKind { None, File, Directory };

// stat follows symbolic links, and anything that is not a directory counts as File, so devices and
// pipes are opened and read as streams.
PathKind KindOfPath(const char* path) {
    struct stat st;
    if (::stat(path, &st) != 0) return PathKind::None;
    return S_ISDIR(st.st_mode) ? PathKind::Directory : PathKind::File;
}

// Only the exact texts "0" and "1" are accepted; on anything else target keeps its value and the
// caller reports the error.
bool FlagValue(std::string_view text, int32_t& target) {
    if (text == "0" || text == "1") {
        target = text == "1";
        return true;
    }
    return false;
}

// Exit status 2 marks a wrong command line, apart from the 1 for bad input.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "mbus-decode: %s\nTry 'mbus-decode --help'.\n", message.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    std::vector<const char*> inputs;
    bool optionsDone = false;
    // One pass over argv: options and inputs may be mixed, and a later value of the same option
    // overwrites an earlier one.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // "-" and every word not starting with '-' are inputs; after "--", every word is, so a
        // file whose name starts with '-' can be given.
        if (optionsDone || arg == "-" || arg.substr(0, 1) != "-") {
            inputs.push_back(argv[i]);
            continue;
        }
        if (arg == "--") {
            optionsDone = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            // Options read before --help have already changed PelkaOption, so "--vif7c-alt=1
            // --help" shows 1 as the default.
            std::printf(kUsage, PelkaOption.ValueAfterErrorVIFE,
                        PelkaOption.OnlyUnitsWithoutMultiplier, PelkaOption.VIF7CInterpretation);
            return 0;
        }
        if (arg == "--version") {
            std::puts("mbus-decode " QP_VERSION);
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
        if (!known) return UsageError("unknown option '" + mbusdecode::Excerpt(arg) + "'");
        if (!hasValue) {
            // Without '=' the next argument is the value, even when it starts with '-'.
            if (i + 1 >= argc)
                return UsageError("option '" + mbusdecode::Excerpt(name) + "' needs a value");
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
            // Only --vif7c-alt can reach this branch, since unknown names were rejected above.
            ok = FlagValue(value, PelkaOption.VIF7CInterpretation);
        }
        if (!ok)
            return UsageError("invalid value '" + mbusdecode::Excerpt(value) + "' for '" +
                              std::string(name) + "'");
    }

    Decoder decoder(options);
    if (inputs.empty()) decoder.Stream(std::cin, "<stdin>");
    // Counts inputs only, not options: "--json 10" reports its frame as "argument 1".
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
            // An argument that is neither a path nor "-" is one frame; it is decoded even when
            // empty or starting with '#'.
            decoder.Line(input, "argument " + std::to_string(argumentNumber), true);
        }
    }
    std::fflush(stdout);
    // A failing line does not stop the run; every input is processed, and any failure on the way
    // gives status 1.
    return decoder.Failed() ? 1 : 0;
}
