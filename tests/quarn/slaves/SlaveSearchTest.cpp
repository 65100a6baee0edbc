// The slave search: its pattern arithmetic on its own, and whole searches run
// by the headless engine against the virtual bus (mbus-sim) or a scripted
// CPU repeater on a pseudo-terminal. What is checked is what goes out on the
// wire and which slaves end up in the list.
#include "slaves/SlaveSearch.h"
#include "../support/EngineOnBus.h"
#include "../support/QuietHost.h"
#include "config/ComParameterSet.h"
#include "engine/BusLine.h"
#include "pelka/MBLayer7.h"
#include "pelka/MBTelegram.h"
#include "pelka/Pelka.h"
#include "presentation/TransactionStore.h"
#include "slaves/SlaveList.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace quarn;

// ---------------------------------------------------------------------------
// Pattern arithmetic
// ---------------------------------------------------------------------------

TEST(SlaveSearchPattern, DigitAndByteSteps) {
    struct DigitCase {
        char from, to;
        bool stepped;
    } digits[] = {{'0', '1', true}, {'8', '9', true}, {'9', 'F', false}, {'F', 'F', false}};
    for (const DigitCase& c : digits) {
        char d = c.from;
        EXPECT_EQ(DigitStep(d), c.stepped) << c.from;
        EXPECT_EQ(d, c.to) << c.from;
    }
    struct ByteCase {
        const char* from;
        const char* to;
        bool stepped;
    } bytes[] = {
        {"00", "01", true},  {"09", "0A", true},  {"0F", "10", true},
        {"9F", "A0", true},  {"EF", "F0", true},  {"F9", "FA", true},
        {"FD", "FE", true},  {"FE", "FF", false}, // back at the wildcard: a carry
        {"FF", "FF", false},
    };
    for (const ByteCase& c : bytes) {
        char hi = c.from[0], lo = c.from[1];
        EXPECT_EQ(ByteStep(hi, lo), c.stepped) << c.from;
        EXPECT_EQ(std::string({hi, lo}), c.to) << c.from;
    }
}

// A pattern written as its fields, with "+" marking a ticked box:
// "ID MAN GEN MED [FAB+]" or "CA+ CN" / "CA CN+" / "CA+ CN+" for the
// customer layout.
SelectionFields Pattern(const std::string& text) {
    SelectionFields f;
    std::vector<std::string> t;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find(' ', at), text.size());
        t.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    auto ticked = [](std::string& s) {
        if (s.empty() || s.back() != '+') return false;
        s.pop_back();
        return true;
    };
    if (t.size() == 2) {
        f.customerAddressChecked = ticked(t[0]);
        f.customerNumberChecked = ticked(t[1]);
        f.customerAddress = t[0];
        f.customerNumber = t[1];
        return f;
    }
    f.id = t.at(0);
    f.manufacturer = t.at(1);
    f.generation = t.at(2);
    f.medium = t.at(3);
    if (t.size() > 4) {
        f.fabricationChecked = ticked(t[4]);
        f.fabrication = t[4];
    }
    return f;
}

std::string Text(const SelectionFields& f) {
    if (f.CustomerSelect())
        return f.customerAddress + (f.customerAddressChecked ? "+ " : " ") + f.customerNumber +
               (f.customerNumberChecked ? "+" : "");
    std::string s = f.id + " " + f.manufacturer + " " + f.generation + " " + f.medium;
    if (f.fabricationChecked) s += " " + f.fabrication + "+";
    return s;
}

TEST(SlaveSearchPattern, RefineAndAdvance) {
    struct Case {
        bool refine;
        const char* from;
        const char* to;
        bool finished;
    } cases[] = {
        // Refine fixes the leftmost wildcard position.
        {true, "1FFFFFFF FFFF FF FF", "10FFFFFF FFFF FF FF", false},
        {true, "12345678 FFFF FF FF", "12345678 00FF FF FF", false},
        {true, "12345678 00FF FF FF", "12345678 0000 FF FF", false},
        {true, "12345678 0000 FF FF", "12345678 0000 00 FF", false},
        {true, "12345678 0000 00 FF", "12345678 0000 00 00", false},
        {true, "12345678 0000 00 00 FFFFFFFF+", "12345678 0000 00 00 0FFFFFFF+", false},
        // Nothing left to fix: it advances.
        {true, "12345678 0000 00 00", "12345678 0000 00 01", false},
        // Advance steps from the rightmost position.
        {false, "123FFFFF FFFF FF FF", "124FFFFF FFFF FF FF", false},
        {false, "129FFFFF FFFF FF FF", "13FFFFFF FFFF FF FF", false},
        {false, "9FFFFFFF FFFF FF FF", "FFFFFFFF FFFF FF FF", true},
        {false, "12345678 0000 00 09", "12345678 0000 00 0A", false},
        {false, "12345678 0000 07 FE", "12345678 0000 08 FF", false},
        {false, "12345678 00FE FF FF", "12345678 01FF FF FF", false},
        {false, "12345678 FEFE FF FF", "12345679 FFFF FF FF", false},
        {false, "12345678 FE00 FF FF", "12345678 FE01 FF FF", false},
        {false, "12345678 FFFF FF FF 1FFFFFFF+", "12345678 FFFF FF FF 2FFFFFFF+", false},
        {false, "12345678 FFFF FF FF 9FFFFFFF+", "12345679 FFFF FF FF FFFFFFFF+", false},
        // Customer layout: the address's digits first, then the number's.
        {true, "0FFFFFFFFFFF+ 123456789012", "00FFFFFFFFFF+ 123456789012", false},
        {true, "123456789012+ FFFFFFFFFFFF+", "123456789012+ 0FFFFFFFFFFF+", false},
        {true, "123456789012+ 777777777777+", "123456789012+ 777777777778+", false},
        {false, "09FFFFFFFFFF+ FFFFFFFFFFFF", "1FFFFFFFFFFF+ FFFFFFFFFFFF", false},
        {false, "9FFFFFFFFFFF+ FFFFFFFFFFFF", "FFFFFFFFFFFF+ FFFFFFFFFFFF", true},
        {false, "FFFFFFFFFFFF 9FFFFFFFFFFF+", "FFFFFFFFFFFF FFFFFFFFFFFF+", true},
        {false, "123456789012+ 9FFFFFFFFFFF+", "123456789013+ FFFFFFFFFFFF+", false},
        {false, "9FFFFFFFFFFF+ 0FFFFFFFFFFF+", "9FFFFFFFFFFF+ 1FFFFFFFFFFF+", false},
    };
    for (const Case& c : cases) {
        SelectionFields f = Pattern(c.from);
        if (c.refine)
            RefinePattern(f);
        else
            AdvancePattern(f);
        EXPECT_EQ(Text(f), c.to) << (c.refine ? "refine " : "advance ") << c.from;
        EXPECT_EQ(SearchFinished(f), c.finished) << c.from;
    }
}

TEST(SlaveSearchPattern, FirstPatternAndEndTest) {
    struct Case {
        const char* before;
        const char* first;
    } firsts[] = {
        {"FFFFFFFF 1234 01 07", "0FFFFFFF 1234 01 07"},
        {"FFFFFFFFFFFF+ FFFFFFFFFFFF+", "0FFFFFFFFFFF+ FFFFFFFFFFFF+"},
        {"FFFFFFFFFFFF FFFFFFFFFFFF+", "FFFFFFFFFFFF 0FFFFFFFFFFF+"},
    };
    for (const Case& c : firsts) {
        SelectionFields f = Pattern(c.before);
        WriteFirstPattern(f);
        EXPECT_EQ(Text(f), c.first);
        EXPECT_FALSE(SearchFinished(f)) << c.first;
    }
    struct EndCase {
        const char* pattern;
        bool finished;
    } ends[] = {
        {"F0000000 0000 00 00", true},
        {"0FFFFFFF FFFF FF FF", false},
        // With a customer box ticked the ID does not count.
        {"F12345678901+ 0FFFFFFFFFFF", true},
        {"0FFFFFFFFFFF+ FFFFFFFFFFFF", false},
        // With both boxes the customer address alone decides.
        {"FFFFFFFFFFFF+ 0FFFFFFFFFFF+", true},
        {"FFFFFFFFFFFF 0FFFFFFFFFFF+", false},
    };
    for (const EndCase& c : ends) {
        SelectionFields f = Pattern(c.pattern);
        if (f.CustomerSelect()) f.id = "0FFFFFFF";
        EXPECT_EQ(SearchFinished(f), c.finished) << c.pattern;
    }
}

// ---------------------------------------------------------------------------
// Searches on the bus
// ---------------------------------------------------------------------------

constexpr int kPort = 12;

// What goes out on the wire, one word per frame: "NKE 05" (SND_NKE to 5),
// "REQ FD" (REQ_UD2 to 253), "SEL 12FFFFFF" (selection with that ID, sent to
// 253), or the bytes in hexadecimal.
// A CPU repeater's envelope (1B 1B 1B 16 length) is taken off first.
std::string FrameWord(std::vector<uint8_t> b) {
    if (b.size() > 5 && b[0] == 0x1B && b[1] == 0x1B && b[2] == 0x1B && b[3] == 0x16)
        b.erase(b.begin(), b.begin() + 5);
    char text[32];
    if (b.size() == 5 && b[0] == 0x10) {
        const bool nke = b[1] == 0x40;
        std::snprintf(text, sizeof text, "%s %02X", nke ? "NKE" : "REQ", b[2]);
        return text;
    }
    if (b.size() >= 11 && b[0] == 0x68 && b[5] == 0xFD && b[6] == 0x52) {
        std::snprintf(text, sizeof text, "SEL %02X%02X%02X%02X", b[10], b[9], b[8], b[7]);
        return text;
    }
    std::string hex;
    for (uint8_t x : b) {
        std::snprintf(text, sizeof text, "%02X", x);
        hex += text;
    }
    return hex;
}

struct RecordingHost : qptest::QuietHost, SearchHost {
    std::vector<std::string> wire;
    std::vector<std::pair<int, std::string>> shown; // address, ID field
    std::function<void()> onSent;

    void RequestSent(const std::vector<uint8_t>& bytes) override {
        wire.push_back(FrameWord(bytes));
        if (onSent) onSent();
    }
    void ShowSearchFields(int address, const SelectionFields& pattern) override {
        shown.emplace_back(address, pattern.id);
    }
};

// Every identified answer, counted by ID, on its way into the slave list.
struct CountingSink : SlaveListSink {
    SlaveListFeed& feed;
    std::map<uint32_t, int> ids;
    explicit CountingSink(SlaveListFeed& f) : feed(f) {}
    void AddSlave(int structureFlag, int address, uint32_t id, uint16_t manufacturer, int version,
                  int medium, const char* customerLocation, const char* customerNumber,
                  const char* fabricationNumber) override {
        ++ids[id];
        feed.AddSlave(structureFlag, address, id, manufacturer, version, medium, customerLocation,
                      customerNumber, fabricationNumber);
    }
};

const std::string kSilentBus = QP_SOURCE_DIR "/tests/quarn/engine/meters/silent.ini";
const std::string kPairBus = QP_SOURCE_DIR "/tools/mbus-sim/meters/pair.ini";
const std::string kBus20 = QP_SOURCE_DIR "/tools/mbus-sim/meters/bus20.ini";

class SearchOnBus : public qptest::EngineOnBus<RecordingHost> {
  protected:
    void SetUp() override {
        qptest::EngineOnBus<RecordingHost>::SetUp();
        engine_.SetSlaveList(&sink_);
    }
    // One attempt per transaction, as the virtual bus never loses a frame;
    // the answer time-out is short where nobody answers anyway. A long search
    // takes a second attempt, so that one answer delayed past the short
    // window on a loaded machine does not lose a meter.
    void Open(const std::string& device, int answerOffsetMs = 60, bool repeater = false,
              int attempts = 1) {
        ComParameterSet set = qptest::PtyComSet(kPort, attempts);
        set.TimeoutAnswer = 11;
        set.TimeoutAnswerOffset = answerOffsetMs;
        ASSERT_TRUE(qptest::EngineOnBus<RecordingHost>::Open(set, repeater, device)) << device;
    }
    // The meters of `bus` and the line at 38 400 Bd, the set otherwise as a
    // user has it (three attempts, dead time, 330 bit times + 50 ms): a
    // pattern nobody answers costs three windows of 60 ms, an answer a 16th
    // of its time at 2400 Bd.
    void OpenFast(const std::string& bus) {
        meters_ = std::make_unique<qptest::MeterFileAtRate>(bus, 38400);
        ASSERT_TRUE(sim_.Start({"--fast", meters_->Path()}));
        ComParameterSet set = DefaultComSet(0);
        set.COMPort = kPort;
        set.Baudrate = 38400;
        ASSERT_TRUE(qptest::EngineOnBus<RecordingHost>::Open(set)) << sim_.Device();
    }
    void Search(bool primary, bool secondary) {
        ASSERT_TRUE(runner_.Start(engine_, RequestFields{}, SearchOptions{primary, secondary}));
        ASSERT_TRUE(qptest::TickUntilStopped(engine_, 240)) << "the search did not end";
    }
    std::set<std::string> ListedIds() const {
        std::set<std::string> ids;
        for (int i = 1; i < list_.Count(); ++i)
            ids.insert(list_.Entries()[static_cast<size_t>(i)].substr(4, 8));
        return ids;
    }

    std::unique_ptr<qptest::MeterFileAtRate> meters_;
    SlaveSearchRunner runner_{&host_};
    SlaveList list_;
    SlaveListFeed feed_{list_, engine_, [] { return SlaveLayout::Standard; }};
    CountingSink sink_{feed_};
};

std::vector<std::string> Nkes(int from, int to) {
    std::vector<std::string> w;
    char text[16];
    for (int a = from; a <= to; ++a) {
        std::snprintf(text, sizeof text, "NKE %02X", a);
        w.push_back(text);
    }
    return w;
}

TEST_F(SearchOnBus, PrimarySearchOverAnEmptyBusSends251SndNkeAndEnds) {
    ASSERT_TRUE(sim_.Start({"--fast", kSilentBus}));
    Open(sim_.Device(), 10);
    Search(true, false);
    EXPECT_EQ(host_.wire, Nkes(0, 250));
    EXPECT_EQ(runner_.Tally().nke, 251);
    EXPECT_EQ(runner_.Tally().reads, 0);
    EXPECT_EQ(host_.shown.back().first, 250);
    EXPECT_EQ(list_.Count(), 1);
}

// Every address that acknowledges its SND_NKE is read with REQ_UD2 at once,
// and what it answers lands in the slave list. A second search finds the
// same slaves again: their entries stay as they are, and nothing new is
// announced.
TEST_F(SearchOnBus, PrimarySearchReadsEveryAcknowledgingAddress) {
    ASSERT_TRUE(sim_.Start({"--fast", kPairBus}));
    Open(sim_.Device());
    std::vector<std::string> announced;
    feed_.added = [&](const std::string& entry) { announced.push_back(entry); };
    runner_.SetPrimaryRange(0, 4);
    Search(true, false);
    EXPECT_EQ(host_.wire, (std::vector<std::string>{"NKE 00", "NKE 01", "REQ 01", "NKE 02",
                                                    "REQ 02", "NKE 03", "NKE 04"}));
    EXPECT_EQ(runner_.Tally().nke, 5);
    EXPECT_EQ(runner_.Tally().reads, 2);
    EXPECT_EQ(ListedIds(), (std::set<std::string>{"12345678", "12999999"}));
    ASSERT_EQ(list_.Count(), 3);
    EXPECT_TRUE(list_.Entries()[1].starts_with("001 12345678 ")) << list_.Entries()[1];
    const std::vector<std::string> entries(list_.Entries().begin() + 1, list_.Entries().end());
    EXPECT_EQ(announced, entries);

    Search(true, false);
    EXPECT_EQ(runner_.Tally().reads, 2);
    EXPECT_EQ(std::vector<std::string>(list_.Entries().begin() + 1, list_.Entries().end()),
              entries);
    EXPECT_EQ(announced.size(), 2u);
}

// With both searches on, a Break in the primary part (during a SND_NKE, or
// during the REQ_UD2 of an address that answered) skips to the secondary
// part and leaves the Break usable; the second Break ends the search at the
// answer of the first selection.
TEST_F(SearchOnBus, BreakInThePrimaryPartJumpsToTheSecondaryPart) {
    struct Case {
        std::string bus;
        std::vector<std::string> beforeBreak;
    } cases[] = {
        {kSilentBus, {"NKE 00", "NKE 01", "NKE 02"}},
        {kPairBus, {"NKE 00", "NKE 01", "REQ 01"}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(sim_.Start({"--fast", c.bus}));
        Open(sim_.Device());
        host_ = RecordingHost{};
        std::vector<bool> stayEnabled;
        host_.onSent = [&] {
            if (host_.wire.size() == c.beforeBreak.size() || host_.wire.size() == 4)
                stayEnabled.push_back(engine_.RequestBreak());
        };
        Search(true, true);
        std::vector<std::string> expected = c.beforeBreak;
        expected.push_back("SEL 0FFFFFFF");
        EXPECT_EQ(host_.wire, expected) << c.bus;
        EXPECT_EQ(stayEnabled, (std::vector<bool>{true, false})) << c.bus;
        EXPECT_EQ(host_.shown.back(), (std::pair<int, std::string>{253, "0FFFFFFF"})) << c.bus;
        EXPECT_FALSE(engine_.BreakRequested());
        line_.Close();
    }
}

TEST_F(SearchOnBus, SecondarySearchOverAnEmptyBusSendsTenSelections) {
    ASSERT_TRUE(sim_.Start({"--fast", kSilentBus}));
    Open(sim_.Device(), 10);
    Search(false, true);
    std::vector<std::string> expected;
    for (char d = '0'; d <= '9'; ++d)
        expected.push_back(std::string("SEL ") + d + "FFFFFFF");
    EXPECT_EQ(host_.wire, expected);
    EXPECT_EQ(runner_.Tally().selections, 10);
    EXPECT_EQ(host_.shown.back(), (std::pair<int, std::string>{253, "FFFFFFFF"}));
}

// 12345678 and 12999999: the selections collide at 1FFFFFFF and 12FFFFFF
// (both acknowledge, and their answers to the REQ_UD2 garble each other),
// the pattern narrows digit by digit and each slave is read alone; before it
// counts, it is selected by its full address and read once more.
TEST_F(SearchOnBus, ThePairIsFoundThroughTheNarrowingPatterns) {
    ASSERT_TRUE(sim_.Start({"--fast", kPairBus}));
    Open(sim_.Device());
    Search(false, true);
    std::vector<std::string> expected = {
        "SEL 0FFFFFFF", "SEL 1FFFFFFF", "REQ FD",       "SEL 10FFFFFF", "SEL 11FFFFFF",
        "SEL 12FFFFFF", "REQ FD",       "SEL 120FFFFF", "SEL 121FFFFF", "SEL 122FFFFF",
        "SEL 123FFFFF", "REQ FD",       "SEL 12345678", "REQ FD"};
    for (char d = '4'; d <= '9'; ++d)
        expected.push_back(std::string("SEL 12") + d + "FFFFF");
    expected.insert(expected.end(), {"REQ FD", "SEL 12999999", "REQ FD"});
    for (char d = '3'; d <= '9'; ++d)
        expected.push_back(std::string("SEL 1") + d + "FFFFFF");
    for (char d = '2'; d <= '9'; ++d)
        expected.push_back(std::string("SEL ") + d + "FFFFFFF");
    EXPECT_EQ(host_.wire, expected);
    EXPECT_EQ(runner_.Tally().collisions, 2);
    EXPECT_EQ(runner_.Tally().reads, 6);
    EXPECT_EQ(runner_.Tally().confirmations, 2);
    EXPECT_EQ(runner_.Tally().unconfirmed, 0);
    EXPECT_EQ(sink_.ids, (std::map<uint32_t, int>{{0x12345678, 1}, {0x12999999, 1}}));
    EXPECT_EQ(ListedIds(), (std::set<std::string>{"12345678", "12999999"}));
}

// A bus read unevenly: after four reads of 12999999 alone its access number
// is four ahead of 12345678's, and the two answers to a read at 253, merged
// on the bus, make a frame with a valid checksum that names 12101018, a
// meter that does not exist. Its confirming selection draws no answer, so
// the branch is refined and both meters are found. With the default three
// attempts, in every run (the runs alternate between merged frames that
// pass their checksum and ones that do not).
TEST_F(SearchOnBus, AMergedAnswerIsNoMeter) {
    ASSERT_TRUE(sim_.Start({"--fast", kPairBus}));
    Open(sim_.Device(), 60, false, 3);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(Run(RequestKind::ReqUd2, 2));
    ASSERT_EQ(store_.LastAnswer()->AccessNumber, 3);
    for (int run = 0; run < 4; ++run) {
        host_.wire.clear();
        sink_.ids.clear();
        list_.Reset();
        Search(false, true);
        EXPECT_EQ(ListedIds(), (std::set<std::string>{"12345678", "12999999"})) << run;
        EXPECT_EQ(sink_.ids, (std::map<uint32_t, int>{{0x12345678, 1}, {0x12999999, 1}})) << run;
        const bool merged =
            std::find(host_.wire.begin(), host_.wire.end(), "SEL 12101018") != host_.wire.end();
        EXPECT_EQ(merged, run % 2 == 0) << run;
        EXPECT_EQ(runner_.Tally().unconfirmed, run % 2 == 0 ? 2 : 0) << run;
    }
}

TEST_F(SearchOnBus, TheTwentyMeterSegmentIsFoundCompletely) {
    std::ifstream in(kBus20);
    std::set<std::string> ids;
    for (std::string l; std::getline(in, l);)
        if (l.starts_with("id ")) ids.insert(l.substr(l.find('=') + 2, 8));
    ASSERT_EQ(ids.size(), 20u);
    OpenFast(kBus20);
    Search(false, true);
    EXPECT_EQ(ListedIds(), ids);
    // Every slave was read exactly once.
    EXPECT_EQ(sink_.ids.size(), 20u);
    for (const auto& [id, count] : sink_.ids)
        EXPECT_EQ(count, 1) << std::hex << id;
}

// Behind a CPU repeater a collision is reported by the repeater itself (its
// message ends with F4h 0Dh): the pattern is skipped, not narrowed. The same
// bytes on a plain line are a collision to narrow.
TEST_F(SearchOnBus, ARepeaterCollisionReportSkipsThePattern) {
    struct Case {
        ProgramMode mode;
        std::string next;
    } cases[] = {{ProgramMode::Repeater, "SEL 1FFFFFFF"}, {ProgramMode::Master, "SEL 00FFFFFF"}};
    for (const Case& c : cases) {
        int master = -1, slave = -1;
        char name[256] = {};
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        const bool repeater = c.mode == ProgramMode::Repeater;
        Open(name, 100, repeater);
        engine_.SetMode(c.mode);
        std::thread peer([&] {
            const uint8_t report[] = {0xE3, 0x21, 0xF4, 0x0D};
            for (int i = 0; i < 2; ++i) {
                pollfd p{master, POLLIN, 0};
                if (poll(&p, 1, 5000) <= 0) return;
                char buf[64];
                const ssize_t n = read(master, buf, sizeof buf);
                // The pseudo-terminal hands the request over at once; a unit on
                // the wire answers only after it has been clocked in at 2400 Bd.
                usleep(
                    static_cast<useconds_t>(std::max<ssize_t>(n, 0) * 11 * 1000000 / 2400 + 5000));
                (void)!write(master, report, sizeof report);
            }
        });
        host_ = RecordingHost{};
        host_.onSent = [&] {
            if (host_.wire.size() == 2) engine_.RequestBreak();
        };
        Search(false, true);
        peer.join();
        ASSERT_EQ(host_.wire.size(), 2u);
        EXPECT_EQ(host_.wire[1], c.next);
        EXPECT_EQ(runner_.Tally().collisions, 1);
        line_.Close();
        close(master);
        close(slave);
    }
}

} // namespace
