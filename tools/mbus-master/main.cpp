// mbus-master: the program's transaction engine without a window, for scripts,
// test rigs and remote sessions. Every request goes through the same engine
// as the main window's buttons (attempts, follow-ups, texts), and every answer
// is printed the way mbus-decode prints it.
#include "FrameText.h"

#include "automation/AutomationFiles.h"
#include "automation/PelkaScript.h"
#include "automation/ScriptRunner.h"
#include "base/HexInput.h"
#include "config/ComParameterSet.h"
#include "engine/BusLine.h"
#include "engine/Engine.h"
#include "engine/TransactionEngine.h"
#include "export/TransmissionExport.h"
#include "pelka/MBLayer2.h"
#include "pelka/MBTelegram.h"
#include "pelka/Pelka.h"
#include "presentation/TransactionStore.h"
#include "request/RequestForm.h"
#include "slaves/SlaveList.h"
#include "slaves/SlaveSearch.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <signal.h>

namespace {

const char kUsage[] =
    "Usage: mbus-master --port DEVICE|COMn [OPTION]... COMMAND...\n"
    "Sends M-Bus requests (EN 13757-2/-3) as the bus master and prints the answers\n"
    "the way mbus-decode prints them.\n"
    "\n"
    "The port is a device path (/dev/ttyUSB0, a pseudo-terminal), COM1 ... COM99,\n"
    "which is /dev/ttyS0 ... /dev/ttyS98, or tcp:HOST:PORT for a level converter\n"
    "behind a TCP gateway (tcp:[IPv6]:PORT; --baud is then the gateway's serial\n"
    "rate, and --dead-time does not apply: a gateway sends no echo). The line\n"
    "runs with 8 data bits, 1 stop bit.\n"
    "\n"
    "Commands (several run one after the other on the same line; the first one\n"
    "that ends without an answer ends the run):\n"
    "  read ADDR            REQ_UD2 to the primary address ADDR (0 ... 255); more\n"
    "                       records (DIF 1Fh) and an access demand (ACD bit) are\n"
    "                       fetched with follow-up requests, each answer printed\n"
    "  nke ADDR             SND_NKE\n"
    "  ud1 ADDR             REQ_UD1\n"
    "  select ID[.MAN[.GEN[.MED]]]\n"
    "                       selection by secondary address at address 253: ID up\n"
    "                       to 8 hexadecimal digits, MAN 4 digits or 3 letters\n"
    "                       (QHX), GEN and MED 2 digits; missing digits and fields\n"
    "                       are wildcards (F). Read the selected meter with\n"
    "                       \"read 253\", e.g. select 26000001 read 253\n"
    "  send HEX             the bytes as they are (quote them when they hold blanks:\n"
    "                       \"10 5B 01 5C 16\"); prints what came back\n"
    "  scan [--primary [FROM-TO]] [--secondary [PATTERN]]\n"
    "                       slave search. --primary: SND_NKE to every address FROM\n"
    "                       ... TO (within 0 ... 250, default 0-250), REQ_UD2 to\n"
    "                       each one that acknowledges. --secondary: selections\n"
    "                       at address 253 by ID pattern, from PATTERN (up to 8\n"
    "                       hexadecimal digits, missing digits F, default\n"
    "                       0FFFFFFF); where several slaves answer at once the\n"
    "                       pattern is narrowed, and the search runs on until\n"
    "                       its first digit has gone past 9. \"scan\" alone runs\n"
    "                       both, the primary search first. Prints a header line,\n"
    "                       then one line per slave found with the Slave List's\n"
    "                       columns Addr., ID, Man, Gen, Medium, Date, Time,\n"
    "                       Customer-Addr., Customer-Num. and Fab.-Num. separated\n"
    "                       by a TAB\n"
    "  run FILE.MBS         runs a script file as the window's script buttons do:\n"
    "                       every step, once (see --repeat), printing a header\n"
    "                       line and then each transaction's list line with the\n"
    "                       columns Count, Time, RC, Request and Answer separated\n"
    "                       by a TAB. A line of the file that cannot be used is\n"
    "                       reported on standard error with its line number and\n"
    "                       skipped. COM steps change the line's parameters, not\n"
    "                       its port\n"
    "A request to address 255 (broadcast) is sent once; no answer is no error.\n"
    "\n"
    "Options:\n"
    "  --port DEVICE|COMn   serial port of the level converter (required)\n"
    "  --baud N             baud rate, 300 ... 921600 (default 2400)\n"
    "  --parity even|odd|none\n"
    "                       parity (default even)\n"
    "  --retries N          attempts per request, the first one included, 1 ... 50\n"
    "                       (default 3)\n"
    "  --timeout MS         milliseconds added to the answer window of 330 bit\n"
    "                       times, 0 ... 32767 (default 50)\n"
    "  --dead-time BITS     bit times after the own transmission whose bytes are\n"
    "                       dropped as the converter's echo, 0 ... 999 (default 11);\n"
    "                       0 for a line without echo, such as a pseudo-terminal;\n"
    "                       not used through a TCP gateway\n"
    "  --json               one JSON document per answer and line instead of the\n"
    "                       list text; \"source\" holds the request. scan: one\n"
    "                       object per slave and line, the column headers as\n"
    "                       keys, and no header line; run: one object per list\n"
    "                       line, the column headers as keys, no header line\n"
    "  --export FILE        run: the transactions between the script's export range\n"
    "                       steps (RecStart, RecStop), as the window's export writes\n"
    "                       them, each as it ends; FILE is replaced by the complete\n"
    "                       export when the run is over (on a failure the old FILE\n"
    "                       stays as it was)\n"
    "  --repeat N           run: passes of the script, 0 = until Ctrl+C (default 1)\n"
    "  --delay TENTHS       run: pause before every pass after the first, in tenths\n"
    "                       of a second (default 0)\n"
    "  --trace              the bytes on the line on standard error: \"> \" and the\n"
    "                       bytes of each attempt's request, \"< \" and what came\n"
    "                       back for it (\"< -\" nothing)\n"
    "  -h, --help           show this help\n"
    "      --version        show the version\n"
    "\n"
    "Output per answer: the answer line, one line per data record row with the\n"
    "seven columns Unit, Tariff, Storage, Data, Value, Funct. and VIB separated by a\n"
    "TAB, then an empty line. Error texts go to standard error. Ctrl+C breaks the\n"
    "running request as the Break button does; in a scan that runs both searches,\n"
    "the first Ctrl+C during the primary search goes on to the secondary search\n"
    "and the next one ends the scan.\n"
    "\n"
    "Exit status: 0 when every request was answered and every scan found a slave,\n"
    "1 when a request (of a script too) got no answer after its attempts or a scan\n"
    "found none, 2 for a wrong command line, a port that cannot be opened, a port\n"
    "lost during the run, a script that cannot be read or an export file that\n"
    "cannot be written, 130 after Ctrl+C.\n";

constexpr const char* kName = "mbus-master";
// The port number a device path is mapped to; nothing else in this process
// uses the port table.
constexpr int kDevicePort = 99;
constexpr int kExitAnswered = 0;
constexpr int kExitNoAnswer = 1;
constexpr int kExitUsage = 2;
constexpr int kExitBreak = 130;

// Ctrl+C presses so far, and how many of them are Breaks: one more ends the
// tool at once. A scan that goes on to its secondary part after a Break
// takes one more.
volatile sig_atomic_t gBreak = 0;
volatile sig_atomic_t gBreaksTaken = 1;

void OnInterrupt(int) {
    gBreak = gBreak + 1;
    if (gBreak > gBreaksTaken) {
        signal(SIGINT, SIG_DFL);
        raise(SIGINT); // delivered when the handler returns
    }
}

// A Break that ends the run has been asked for (the ones a scan went on
// after do not count).
bool BreakPressed() {
    return gBreak >= gBreaksTaken;
}

// Pelka reports a port that does not open through its message box; here the
// text is kept for the one-line error.
std::string gPelkaMessage;

void KeepPelkaMessage(const char*, const char* text) {
    if (!gPelkaMessage.empty()) gPelkaMessage += '\n';
    gPelkaMessage += text ? text : "";
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry 'mbus-master --help'.\n", kName, message.c_str());
    return kExitUsage;
}

bool ParseInt(std::string_view text, int low, int high, int& out) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return false;
    out = value;
    return true;
}

bool IsHexText(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// One secondary-address field: up to `digits` hex digits, padded with the
// wildcard F.
bool SelectionField(std::string_view text, int digits, std::string& out) {
    if (static_cast<int>(text.size()) > digits || !IsHexText(text)) return false;
    out = quarn::NormalizeHexField(text, digits);
    return true;
}

// Three letters A-Z are the manufacturer's code as the meter sends it.
bool ManufacturerField(std::string_view text, std::string& out) {
    if (text.size() == 3 && std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return std::isalpha(c) != 0; })) {
        unsigned code = 0;
        for (unsigned char c : text)
            code = (code << 5) | static_cast<unsigned>(std::toupper(c) - 64);
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04X", code & 0xFFFF);
        out = digits;
        return true;
    }
    return SelectionField(text, 4, out);
}

bool ParseSelection(std::string_view text, quarn::SelectionFields& f) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.size() > 4 || parts[0].empty()) return false;
    parts.resize(4);
    return SelectionField(parts[0], 8, f.id) && ManufacturerField(parts[1], f.manufacturer) &&
           SelectionField(parts[2], 2, f.generation) && SelectionField(parts[3], 2, f.medium);
}

// The fields a request takes, from the form as the window would hold it.
quarn::RequestFields FormFields(quarn::RequestForm form) {
    quarn::RequestFields f = form.ToRequestFields(PelkaOption.SearchByte);
    f.autoReqUd2OnDif1F = PelkaOption.AutoREQUD2onDIF1F != 0;
    f.autoReqUd1OnAcd = PelkaOption.AutoREQUD1onACD != 0;
    return f;
}

quarn::RequestFields AddressFields(int address) {
    quarn::RequestForm form;
    form.SetAddress(address);
    return FormFields(form);
}

// The frame address of raw bytes, so that the broadcast rule (one attempt,
// silence is no error) holds for a raw broadcast too; 254 when the bytes are
// no addressed frame.
int RawFrameAddress(const std::vector<uint8_t>& b) {
    if (b.size() >= 3 && b[0] == 0x10) return b[2];
    if (b.size() >= 6 && b[0] == 0x68 && b[3] == 0x68) return b[5];
    return 254;
}

// What a scan asks for.
constexpr const char* kFirstPattern = "0FFFFFFF";
struct Scan {
    bool primary = false;
    bool secondary = false;
    int first = 0, last = 250;
    std::string pattern = kFirstPattern;
};

struct Command {
    std::string name; // as typed, for messages
    quarn::RequestKind kind = quarn::RequestKind::ReqUd2;
    quarn::RequestFields fields;
    bool isScan = false;
    Scan scan;
    std::string script; // run: the script file
};

bool IsCommandWord(std::string_view word) {
    return word == "read" || word == "nke" || word == "ud1" || word == "select" || word == "send" ||
           word == "scan" || word == "run";
}

// "FROM-TO" within the addresses a primary search visits.
bool ParseRange(std::string_view text, int& first, int& last) {
    const size_t dash = text.find('-');
    if (dash == std::string_view::npos) return false;
    int a = 0, b = 0;
    if (!ParseInt(text.substr(0, dash), 0, 250, a) || !ParseInt(text.substr(dash + 1), 0, 250, b) ||
        a > b)
        return false;
    first = a;
    last = b;
    return true;
}

// The words after "scan" that belong to it (--primary, --secondary and
// their values); i is left on the last one taken. Returns -1 when the
// command line may go on, else the exit status.
int ParseScan(int argc, char** argv, int& i, Scan& scan) {
    while (i + 1 < argc) {
        const std::string_view arg = argv[i + 1];
        std::string_view name = arg, value;
        bool hasValue = false;
        if (const auto eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        if (name != "--primary" && name != "--secondary") break;
        ++i;
        // The value is optional: a following word is taken when it is neither
        // an option nor a command.
        if (!hasValue && i + 1 < argc) {
            const std::string_view next = argv[i + 1];
            if (!next.empty() && next[0] != '-' && !IsCommandWord(next)) {
                value = next;
                hasValue = true;
                ++i;
            }
        }
        if (name == "--primary") {
            if (scan.primary) return UsageError("'--primary' given twice");
            scan.primary = true;
            if (hasValue && !ParseRange(value, scan.first, scan.last))
                return UsageError("invalid address range '" + std::string(value) +
                                  "' for '--primary' (FROM-TO, 0 ... 250, FROM not above TO)");
        } else {
            if (scan.secondary) return UsageError("'--secondary' given twice");
            scan.secondary = true;
            if (hasValue && (value.empty() || !SelectionField(value, 8, scan.pattern)))
                return UsageError("invalid pattern '" + std::string(value) +
                                  "' for '--secondary' (up to 8 hexadecimal digits)");
        }
    }
    if (!scan.primary && !scan.secondary) scan.primary = scan.secondary = true;
    return -1;
}

struct Options {
    std::string port;
    int baud = 2400;
    int parity = 1;
    int retries = 3;
    int timeoutMs = 50;
    int deadTime = 11;
    bool json = false;
    bool trace = false;
    std::string exportPath;
    int repeat = 1;
    int delayTenths = 0;
    std::vector<Command> commands;
};

// Returns -1 when the run may go on, else the exit status.
int ParseArguments(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return kExitAnswered;
        }
        if (arg == "--version") {
            std::puts("mbus-master " QP_VERSION);
            return kExitAnswered;
        }
        if (arg == "--json") {
            o.json = true;
            continue;
        }
        if (arg == "--trace") {
            o.trace = true;
            continue;
        }
        if (arg.substr(0, 2) == "--") {
            // --name=value or --name value
            std::string_view name = arg, value;
            bool hasValue = false;
            if (const auto eq = arg.find('='); eq != std::string_view::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                hasValue = true;
            }
            const bool known = name == "--port" || name == "--baud" || name == "--parity" ||
                               name == "--retries" || name == "--timeout" ||
                               name == "--dead-time" || name == "--export" || name == "--repeat" ||
                               name == "--delay";
            if (!known) return UsageError("unknown option '" + std::string(arg) + "'");
            if (!hasValue) {
                if (i + 1 >= argc)
                    return UsageError("option '" + std::string(name) + "' needs a value");
                value = argv[++i];
            }
            bool ok = true;
            if (name == "--port") {
                ok = !value.empty();
                o.port = value;
            } else if (name == "--baud") {
                static constexpr int kRates[] = {300,    600,    1200,   2400,  4800,
                                                 9600,   19200,  38400,  57600, 115200,
                                                 230400, 256000, 460800, 921600};
                ok = ParseInt(value, 300, 921600, o.baud) &&
                     std::find(std::begin(kRates), std::end(kRates), o.baud) != std::end(kRates);
            } else if (name == "--parity") {
                if (value == "none")
                    o.parity = 0;
                else if (value == "even")
                    o.parity = 1;
                else if (value == "odd")
                    o.parity = 2;
                else
                    ok = false;
            } else if (name == "--retries") {
                ok = ParseInt(value, 1, 50, o.retries);
            } else if (name == "--timeout") {
                ok = ParseInt(value, 0, 32767, o.timeoutMs);
            } else if (name == "--export") {
                ok = !value.empty();
                o.exportPath = value;
            } else if (name == "--repeat") {
                ok = ParseInt(value, 0, 1000000, o.repeat);
            } else if (name == "--delay") {
                ok = ParseInt(value, 0, 32767, o.delayTenths);
            } else {
                ok = ParseInt(value, 0, 999, o.deadTime);
            }
            if (!ok)
                return UsageError("invalid value '" + std::string(value) + "' for '" +
                                  std::string(name) + "'");
            continue;
        }
        if (arg == "scan") {
            Command c;
            c.name = "scan";
            c.isScan = true;
            if (const int status = ParseScan(argc, argv, i, c.scan); status >= 0) return status;
            o.commands.push_back(std::move(c));
            continue;
        }
        // A command and its argument.
        if (!IsCommandWord(arg)) return UsageError("unknown command '" + std::string(arg) + "'");
        if (i + 1 >= argc) return UsageError("command '" + std::string(arg) + "' needs a value");
        const std::string_view value = argv[++i];
        Command c;
        c.name = std::string(arg) + " " + std::string(value);
        if (arg == "run") {
            if (value.empty()) return UsageError("command 'run' needs a script file");
            c.script = value;
        } else if (arg == "select") {
            c.kind = quarn::RequestKind::Select;
            quarn::SelectionFields selection;
            if (!ParseSelection(value, selection))
                return UsageError("invalid secondary address '" + std::string(value) +
                                  "' (ID[.MAN[.GEN[.MED]]] in hexadecimal digits)");
            quarn::RequestForm form;
            form.SetAddress(253);
            form.SetSelection(selection);
            c.fields = FormFields(form);
        } else if (arg == "send") {
            c.kind = quarn::RequestKind::RawHex;
            std::string error;
            std::vector<uint8_t> bytes;
            if (!mbusdecode::ParseHexLine(value, bytes, error) || bytes.empty())
                return UsageError("invalid bytes '" + std::string(value) + "'" +
                                  (error.empty() ? std::string() : " (" + error + ")"));
            c.fields = AddressFields(RawFrameAddress(bytes));
            c.fields.rawData = std::move(bytes);
        } else {
            c.kind = arg == "read"  ? quarn::RequestKind::ReqUd2
                     : arg == "nke" ? quarn::RequestKind::SndNke
                                    : quarn::RequestKind::ReqUd1;
            int address = 0;
            if (!ParseInt(value, 0, 255, address))
                return UsageError("invalid address '" + std::string(value) + "' (0 ... 255)");
            c.fields = AddressFields(address);
        }
        o.commands.push_back(std::move(c));
    }
    if (o.port.empty()) return UsageError("no port given (--port DEVICE|COMn)");
    if (o.commands.empty()) return UsageError("no command given");
    return -1;
}

// "COM7" -> 7; 0 for anything else (a device path).
int ComNumber(std::string_view port) {
    if (port.size() < 4 || port.size() > 5) return 0;
    for (int i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(port[i])) != "COM"[i]) return 0;
    int n = 0;
    return ParseInt(port.substr(3), 1, 99, n) ? n : 0;
}

// The system's reason from Pelka's open-failure text ("COMn (device): reason"
// on one of its lines), else its last line.
std::string OpenFailureReason(const std::string& message) {
    std::vector<std::string> lines;
    for (size_t start = 0; start <= message.size();) {
        size_t end = message.find('\n', start);
        if (end == std::string::npos) end = message.size();
        if (end > start) lines.push_back(message.substr(start, end - start));
        start = end + 1;
    }
    for (const auto& line : lines)
        if (line.rfind("COM", 0) == 0)
            if (const size_t colon = line.find("): "); colon != std::string::npos)
                return line.substr(colon + 3);
    if (lines.empty()) return "cannot be set up";
    // "Error-Code: Unknown Baudrate": the label says nothing on a terminal.
    const std::string& last = lines.back();
    const size_t label = last.find(": ");
    return label != std::string::npos && label + 2 < last.size() ? last.substr(label + 2) : last;
}

std::string HexLine(const uint8_t* bytes, size_t n) {
    std::string text = quarn::HexBytesWithBlanks(bytes, n);
    if (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

void AppendJsonString(std::string& out, std::string_view text);
inline void AppendJson(std::string& out, std::string_view text) {
    AppendJsonString(out, text);
}

// The engine's face on a terminal: answers on standard output, errors and
// the trace on standard error.
class TerminalHost : public quarn::EngineHost {
  public:
    TerminalHost(const Options& options, const quarn::BusLine& line,
                 const quarn::TransactionStore& store)
        : options_(options), line_(line), store_(store) {}

    void EngineBusy(bool) override {}
    void ShowStatus(const std::string&) override {}
    void PlayClip(quarn::Clip) override {}
    void ShowRecords(const std::vector<quarn::RecordRow>&) override {}

    void ShowAttempt(int attempt) override {
        // A repeated request: the previous attempt has been evaluated.
        if (attempt > 1) TraceAnswer();
        sendPending_ = true;
    }

    // A send step ends its tick, so after the tick the bytes are on their way.
    void AfterTick() {
        if (!sendPending_) return;
        sendPending_ = false;
        if (!options_.trace) return;
        const std::vector<uint8_t> sent = line_.LastSentBytes();
        std::fprintf(stderr, "> %s\n", HexLine(sent.data(), sent.size()).c_str());
        answerPending_ = true;
    }

    void AddListLine(const quarn::ListLine& l) override {
        TraceAnswer();
        if (scriptLines_) {
            PrintListLine(l);
            if (!l.failed) lossShown_ = false; // the line is back
            if (scriptLineDone_) scriptLineDone_(l);
            return;
        }
        // A search's silent addresses and collisions are its normal course,
        // and its finds are printed as slaves, not as answers.
        if (scanning_) return;
        // "Send Hex: E5 " ends with the blank after its last byte.
        std::string request = l.request;
        while (!request.empty() && request.back() == ' ')
            request.pop_back();
        if (!lost_.empty()) return; // reported once the engine stopped
        MBTelegram* answer = store_.LastAnswer();
        if (l.answer == quarn::kBroadcastNoAnswerText) {
            std::fprintf(stderr, "%s: %s: %s\n", kName, request.c_str(), l.answer.c_str());
            return;
        }
        if (answer == nullptr || answer->AnswerType == MBL2_RESULT_ERROR) {
            failed_ = true;
            std::fflush(stdout);
            std::fprintf(stderr, "%s: %s: %s (%d %s)\n", kName, request.c_str(), l.answer.c_str(),
                         l.attempt, l.attempt == 1 ? "attempt" : "attempts");
            return;
        }
        const std::string out = options_.json ? mbusdecode::AnswerJson(*answer, request) + '\n'
                                              : mbusdecode::AnswerText(*answer);
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
    }

    void LineLost(const std::string& reason) override {
        lost_ = reason;
        // A script goes on (a gateway is dialled again with the next
        // request), so the loss is told when it happens, once per loss.
        if (scriptLines_ && !lossShown_) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s: %s\n", kName, LossText().c_str());
            lossShown_ = true;
        }
    }
    // "<port>: <reason>" of the last loss.
    std::string LossText() const {
        // A gateway's loss text may name the gateway itself already.
        const bool named = lost_.rfind(options_.port, 0) == 0;
        return named ? lost_ : portName_ + ": " + lost_;
    }
    void SetPortName(const std::string& name) { portName_ = name; }
    // The line was lost during a script, which told it then.
    bool LossToldInScript() const { return lossToldInScript_; }
    // Each list line of a script run, after it was printed, while the
    // transaction's records are still in the store.
    void SetScriptLineHandler(std::function<void(const quarn::ListLine&)> handler) {
        scriptLineDone_ = std::move(handler);
    }

    void SetScanning(bool on) { scanning_ = on; }
    // A script run prints the list lines, not the answers.
    void SetScriptLines(bool on) {
        scriptLines_ = on;
        if (!on && !lost_.empty()) lossToldInScript_ = true;
        lossShown_ = false;
    }
    void PrintListHeader() const {
        if (options_.json) return;
        std::string line;
        for (const quarn::ColumnInfo& c : quarn::TransmissionColumns) {
            if (!line.empty()) line += '\t';
            line += c.Header;
        }
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    bool Failed() const { return failed_; }
    const std::string& Lost() const { return lost_; }

  private:
    void PrintListLine(const quarn::ListLine& l) {
        if (l.failed) failed_ = true;
        // "Send Hex: E5 " ends with the blank after its last byte.
        std::string request = l.request;
        while (!request.empty() && request.back() == ' ')
            request.pop_back();
        const std::string cells[] = {std::to_string(l.lineNumber), l.time,
                                     std::to_string(l.attempt), request, l.answer};
        std::string line;
        for (size_t i = 0; i < std::size(cells); ++i) {
            if (options_.json) {
                line += i ? ',' : '{';
                AppendJson(line, quarn::TransmissionColumns[i].Header);
                line += ':';
                AppendJson(line, cells[i]);
            } else {
                if (i) line += '\t';
                line += cells[i];
            }
        }
        line += options_.json ? "}\n" : "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }

    void TraceAnswer() {
        if (!answerPending_) return;
        answerPending_ = false;
        const MBTelegram* t = store_.LastAnswer();
        if (t == nullptr || t->Frame == nullptr || t->FrameLength <= 0)
            std::fputs("< -\n", stderr);
        else
            std::fprintf(stderr, "< %s\n",
                         HexLine(t->Frame, static_cast<size_t>(t->FrameLength)).c_str());
    }

    const Options& options_;
    const quarn::BusLine& line_;
    const quarn::TransactionStore& store_;
    bool sendPending_ = false;
    bool answerPending_ = false;
    bool failed_ = false;
    bool scanning_ = false;
    bool scriptLines_ = false;
    bool lossShown_ = false;
    bool lossToldInScript_ = false;
    std::string lost_;
    std::string portName_;
    std::function<void(const quarn::ListLine&)> scriptLineDone_;
};

// The terminal has no customer boxes: every slave in the standard layout.
constexpr quarn::SlaveLayout kLayout = quarn::SlaveLayout::Standard;

void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += ch; // the library's texts are UTF-8
        }
    }
    out += '"';
}

// Found slaves as rows of the Slave List dialog, from column 1 on (the count
// column is the line number on a terminal).
class SlavePrinter {
  public:
    explicit SlavePrinter(bool json) : json_(json) {}

    void Header() const {
        if (json_) return;
        const auto& headers = quarn::SlaveListHeaders(kLayout);
        std::string line;
        for (int c = 1; c < quarn::kSlaveListColumnCount; ++c) {
            if (c > 1) line += '\t';
            line += headers[c];
        }
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }

    void Row(const std::string& entry) {
        ++count_;
        const quarn::SlaveListRow row = quarn::SlaveListRowOf(entry, kLayout, count_);
        const auto& headers = quarn::SlaveListHeaders(kLayout);
        std::string line;
        for (int c = 1; c < quarn::kSlaveListColumnCount; ++c) {
            if (json_) {
                line += c > 1 ? ',' : '{';
                AppendJsonString(line, headers[c]);
                line += ':';
                AppendJsonString(line, row[c]);
            } else {
                if (c > 1) line += '\t';
                line += row[c];
            }
        }
        line += json_ ? "}\n" : "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }

    int Count() const { return count_; }

  private:
    bool json_;
    int count_ = 0;
};

// Ticks the engine until it stops, passing each Ctrl+C on as Break once the
// engine has dealt with the one before. A Break the search takes without
// stopping (on to the secondary part; breakGoesOn: the next stage of a scan
// follows) makes room for one more. breaksSent counts the presses passed on;
// true when a Break ended the run.
bool RunEngine(quarn::TransactionEngine& engine, TerminalHost& host, int& breaksSent,
               bool breakGoesOn = false) {
    bool ended = false;
    for (;;) {
        if (gBreak > breaksSent && !engine.BreakRequested()) {
            ++breaksSent;
            if (engine.RequestBreak() || breakGoesOn)
                gBreaksTaken = gBreaksTaken + 1;
            else
                ended = true;
        }
        const quarn::TransactionEngine::Tick tick = engine.OnTick();
        host.AfterTick();
        if (tick.stopped) break;
        quarn::SleepUntilDue(engine.Line(), tick);
    }
    return ended;
}

// A slave search. Returns -1 when the run may go on, else the exit status.
int RunScan(const Scan& scan, const Options& options, quarn::TransactionEngine& engine,
            TerminalHost& host, int& breaksSent) {
    quarn::SlaveList list;
    quarn::SlaveListFeed feed(list, engine, [] { return kLayout; });
    SlavePrinter printer(options.json);
    feed.added = [&printer](const std::string& entry) { printer.Row(entry); };
    engine.SetSlaveList(&feed);
    host.SetScanning(true);
    printer.Header();

    // Both searches from the first pattern: the runner goes on to the
    // secondary part itself, as in the window. Another start pattern needs a
    // secondary search of its own after the primary one.
    struct Stage {
        bool primary, secondary, fromPattern;
    };
    std::vector<Stage> stages;
    if (scan.primary && scan.secondary && scan.pattern == kFirstPattern) {
        stages.push_back({true, true, false});
    } else {
        if (scan.primary) stages.push_back({true, false, false});
        if (scan.secondary) stages.push_back({false, true, true});
    }
    bool broken = false, busy = false;
    for (size_t s = 0; s < stages.size() && !broken; ++s) {
        quarn::SearchOptions options;
        options.primary = stages[s].primary;
        options.secondary = stages[s].secondary;
        quarn::SlaveSearchRunner runner;
        runner.SetPrimaryRange(scan.first, scan.last);
        quarn::RequestForm form;
        form.SetAddress(stages[s].primary ? scan.first : 253);
        form.SetText(quarn::FormField::Id, scan.pattern);
        const quarn::RequestFields fields = FormFields(form);
        const bool armed = stages[s].fromPattern ? runner.StartSecondary(engine, fields)
                                                 : runner.Start(engine, fields, options);
        if (!armed) {
            busy = true;
            break;
        }
        broken = RunEngine(engine, host, breaksSent, s + 1 < stages.size());
        if (!host.Lost().empty()) break;
    }
    engine.SetSlaveList(nullptr);
    host.SetScanning(false);
    if (busy) {
        std::fprintf(stderr, "%s: scan: the line is busy\n", kName);
        return kExitNoAnswer;
    }
    if (!host.Lost().empty()) return kExitUsage; // main names the port
    if (broken) return kExitBreak;
    return printer.Count() > 0 ? -1 : kExitNoAnswer;
}

// A script run's surroundings on a terminal: the slave list that its search
// steps fill for its steps over all slaves, and the device of --port, which
// COM steps keep while they change the line's parameters.
class TerminalScriptHost : public quarn::ScriptHost {
  public:
    TerminalScriptHost(int port, quarn::SlaveList& list) : port_(port), list_(list) {}

    void AdjustComSet(quarn::ComParameterSet& set) override {
        set.COMPort = port_;
        quarn::RebuildShortForms(set);
    }
    std::vector<std::string> SlaveEntries() override {
        const std::vector<std::string>& all = list_.Entries();
        return std::vector<std::string>(all.begin() + 1, all.end());
    }
    void ResetSlaveListForSearch() override { list_.Reset(); }

  private:
    int port_;
    quarn::SlaveList& list_;
};

// The script's name as the status line would show it: the file name without
// its folder and extension.
std::string ScriptName(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

// A script file run once (or --repeat times). Returns -1 when the run may go
// on, else the exit status.
int RunScript(const Command& command, const Options& options, int port,
              quarn::TransactionEngine& engine, quarn::TransactionStore& store, TerminalHost& host,
              int& breaksSent) {
    const std::string& path = command.script;
    quarn::PelkaScript script;
    {
        // The program's file limit: a wrong pick (an image, /dev/zero) ends
        // with a message instead of taking the memory.
        std::string text, why;
        if (!quarn::automation_files::ReadWholeFile(path, text, why)) {
            std::fprintf(stderr, "%s: cannot read %s: %s\n", kName, path.c_str(), why.c_str());
            return kExitUsage;
        }
        const quarn::FileReport report = script.Read(text, path);
        for (const quarn::LineProblem& p : report.lines)
            std::fprintf(stderr, "%s: %s, line %d: %s\n", kName, p.file.c_str(), p.line,
                         p.what.c_str());
        if (report.moreProblems > 0)
            std::fprintf(stderr, "%s: %s: %lld more lines cannot be used\n", kName, path.c_str(),
                         report.moreProblems);
    }
    if (script.Empty()) {
        std::fprintf(stderr, "%s: %s holds no step that can run\n", kName, path.c_str());
        return kExitUsage;
    }

    // The export is written transaction by transaction as the run goes, and
    // replaces the file only when the run is over.
    quarn::TransmissionExportWriter exporter;
    const bool exporting = !options.exportPath.empty();
    if (exporting &&
        !exporter.Begin(options.exportPath, quarn::ExportOptionsOf(quarn::ExportSettings{}))) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", kName, options.exportPath.c_str(),
                     exporter.Error().c_str());
        return kExitUsage;
    }

    quarn::SlaveList list;
    quarn::SlaveListFeed feed(list, engine, [] { return kLayout; });
    engine.SetSlaveList(&feed);
    TerminalScriptHost scriptHost(port, list);
    quarn::ScriptRunner runner(scriptHost);
    runner.SetKeepRanges(false);
    host.SetScriptLineHandler([&](const quarn::ListLine& l) {
        if (exporting && runner.RangeOpen())
            exporter.Add(l.lineNumber, store.LastRequest(), store.LastAnswer());
    });
    quarn::ScriptSlot slot;
    slot.Name = ScriptName(path);
    slot.Repetitions = options.repeat;
    slot.Delay = options.delayTenths;
    // A script sets the address with its own steps.
    const quarn::RequestFields fields = AddressFields(0);
    host.SetScriptLines(true);
    host.PrintListHeader();
    // A script's search steps start from the options a fresh program has.
    if (!runner.Start(engine, script, slot, fields, quarn::SearchOptions{})) {
        engine.SetSlaveList(nullptr);
        std::fprintf(stderr, "%s: %s: the line is busy\n", kName, command.name.c_str());
        return kExitNoAnswer;
    }
    RunEngine(engine, host, breaksSent);
    engine.SetSlaveList(nullptr);
    host.SetScriptLines(false);
    host.SetScriptLineHandler({});
    if (exporting && !exporter.Finish()) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", kName, options.exportPath.c_str(),
                     exporter.Error().c_str());
        return kExitUsage;
    }
    if (!host.Lost().empty()) return kExitUsage; // told when it happened
    if (BreakPressed()) return kExitBreak;
    return host.Failed() ? kExitNoAnswer : -1;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (const int status = ParseArguments(argc, argv, options); status >= 0) return status;

    // The port: COMn through the library's port table, a device path mapped
    // to a port number of its own.
    int port = ComNumber(options.port);
    std::string portName = options.port;
    if (port == 0) {
        port = kDevicePort;
        MBSetPortDevice(port, options.port.c_str());
    } else {
        char device[4096] = {};
        MBGetPortDevice(port, device, static_cast<int>(sizeof device));
        portName = options.port + " (" + device + ")";
    }

    quarn::ComParameterSet set = quarn::DefaultComSet(0);
    set.COMPort = port;
    set.Baudrate = options.baud;
    set.Databits = 8;
    set.Stopbits = 1;
    set.Parity = options.parity;
    set.TimeoutAnswerOffset = options.timeoutMs;
    set.DeadTime = options.deadTime;
    set.Retries = options.retries;
    quarn::RebuildShortForms(set);

    PelkaOption.ShowMessages = 1;
    MBSetMessageHandler(KeepPelkaMessage);
    quarn::BusLine line;
    if (!line.Activate(set, false).comOn) {
        std::fprintf(stderr, "%s: cannot open %s: %s\n", kName, portName.c_str(),
                     OpenFailureReason(gPelkaMessage).c_str());
        return kExitUsage;
    }
    // The frame-count bits start from the loaded options, as in the window.
    line.Link()->FCBitHandling(255, 0);

    // Every answer is printed (and exported) as its transaction ends: an
    // unattended run keeps no records and its memory stays flat.
    quarn::TransactionStore store;
    store.SetKeepRecords(false);
    TerminalHost host(options, line, store);
    host.SetPortName(portName);
    quarn::TransactionEngine engine(line, store, host);

    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);

    int breaksSent = 0;
    for (const Command& command : options.commands) {
        if (BreakPressed()) break;
        int status = -1;
        if (command.isScan) {
            status = RunScan(command.scan, options, engine, host, breaksSent);
        } else if (!command.script.empty()) {
            status = RunScript(command, options, port, engine, store, host, breaksSent);
        } else {
            if (!engine.Arm(command.kind, command.fields)) {
                std::fprintf(stderr, "%s: %s: the line is busy\n", kName, command.name.c_str());
                return kExitNoAnswer;
            }
            RunEngine(engine, host, breaksSent);
            if (host.Failed()) status = BreakPressed() ? kExitBreak : kExitNoAnswer;
        }
        if (!host.Lost().empty()) {
            if (!host.LossToldInScript())
                std::fprintf(stderr, "%s: %s\n", kName, host.LossText().c_str());
            return kExitUsage;
        }
        if (status >= 0) return status;
    }
    return BreakPressed() ? kExitBreak : kExitAnswered;
}
