// Script runs, the repeat buttons and the Key Wrap telegram on the headless
// engine against the virtual bus (mbus-sim): what is checked is what went out
// on the wire, the list lines, the status texts and the export ranges.
#include "../support/EngineOnBus.h"
#include "../support/QuietHost.h"
#include "automation/PelkaScript.h"
#include "automation/RepeatRunner.h"
#include "automation/ScriptButtons.h"
#include "automation/ScriptRunner.h"
#include "config/ComParameterSet.h"
#include "engine/BusLine.h"
#include "pelka/Pelka.h"
#include "presentation/TransactionStore.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace quarn;

// ---------------------------------------------------------------------------
// Texts and bytes
// ---------------------------------------------------------------------------

TEST(ScriptButtons, CaptionsStatusLineAndFunctionNames) {
    EXPECT_EQ(ScriptButtonCaption(0, "readall"), "&7 readall");
    EXPECT_EQ(ScriptButtonCaption(3, "averylongname"), "&0 averylong");
    EXPECT_EQ(ScriptButtonCaption(1, ""), "&8 Empty");
    EXPECT_EQ(UserButtonCaption("Remote Conn.X"), "Remote Conn.");

    struct Case {
        int delay, pass, repeat;
        const char* text;
    } cases[] = {
        {20, 1, 3, "Active Script: \"s\"    Delay: 2.0s   Repeat Count: 1 / 3"},
        {0, 7, 0, "Active Script: \"s\"    Delay: 0.0s   Repeat Count: 7 / infinite"},
        {5, 2, -1, "Active Script: \"s\"    Delay: 0.5s   Repeat Count: 2 / infinite"},
        {1234, 1, 1, "Active Script: \"s\"    Delay: 123.4s   Repeat Count: 1 / 1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScriptStatusText("s", c.delay, c.pass, c.repeat), c.text);

    EXPECT_EQ(ProgramFunctionOf("Key Wrap"), ProgramFunction::KeyWrap);
    EXPECT_EQ(ProgramFunctionOf("Res.Tr.List"), ProgramFunction::ResetTransmissionList);
    EXPECT_EQ(ProgramFunctionOf("key wrap"), ProgramFunction::None);
    EXPECT_EQ(ProgramFunctionOf("Exit"), ProgramFunction::Exit);
    EXPECT_EQ(ProgramFunctionOf("Show Script"), ProgramFunction::ShowScript);
    for (int i = 0; i < kFunctionCount; ++i) {
        const auto f = static_cast<ProgramFunction>(i);
        EXPECT_EQ(ProgramFunctionOf(ProgramFunctionName(f)), f) << i;
    }
}

TEST(ScriptButtons, KeyWrapDataCarriesTheTimeAndTheWrappedKeyReversed) {
    uint8_t wrapped[24];
    for (int i = 0; i < 24; ++i)
        wrapped[i] = static_cast<uint8_t>(0xA0 + i);
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11; // December
    t.tm_mday = 14;
    t.tm_hour = 16;
    t.tm_min = 5;
    t.tm_sec = 42;
    const std::vector<uint8_t> d = KeyWrapData(t, wrapped);
    // 26 = 11010b: day 14 | (26 << 5) & FFh = 0x4E; month 12 | (26 >> 3) << 4 = 0x3C.
    const std::vector<uint8_t> expected = {
        0x00, 0x00, 0x00, 0x00, 0x06, 0x6D, 42,   5,    16,   0x4E, 0x3C, 0x00, 0x07, 0xFD, 0x19,
        0xA7, 0xA6, 0xA5, 0xA4, 0xA3, 0xA2, 0xA1, 0xA0, 0x07, 0xFD, 0x19, 0xAF, 0xAE, 0xAD, 0xAC,
        0xAB, 0xAA, 0xA9, 0xA8, 0x07, 0xFD, 0x19, 0xB7, 0xB6, 0xB5, 0xB4, 0xB3, 0xB2, 0xB1, 0xB0,
    };
    EXPECT_EQ(d, expected);
}

// ---------------------------------------------------------------------------
// Runs on the bus
// ---------------------------------------------------------------------------

constexpr int kPort = 13;

// What goes out on the wire, one word per frame: "NKE 05", "REQ2 05",
// "REQ1 05", "UD 05 CI=51 0F01" (SND_UD with its data), "SEL 12345678"
// (selection by ID), "SELC" (by customer numbers), else the bytes.
std::string FrameWord(const std::vector<uint8_t>& b) {
    char text[64];
    std::string hex;
    for (uint8_t x : b) {
        std::snprintf(text, sizeof text, "%02X", x);
        hex += text;
    }
    if (b.size() == 5 && b[0] == 0x10) {
        const char* c = b[1] == 0x40 ? "NKE" : (b[1] & 0x0F) == 0x0B ? "REQ2" : "REQ1";
        std::snprintf(text, sizeof text, "%s %02X", c, b[2]);
        return text;
    }
    if (b.size() >= 9 && b[0] == 0x68 && b[6] == 0x52 && b[5] == 0xFD) {
        if (b[7] == 0xFF && b[8] == 0xFF && b.size() > 17 && b[15] == 0x06) return "SELC";
        std::snprintf(text, sizeof text, "SEL %02X%02X%02X%02X", b[10], b[9], b[8], b[7]);
        return text;
    }
    if (b.size() >= 9 && b[0] == 0x68 && (b[4] & 0x4F) == 0x43) {
        std::snprintf(text, sizeof text, "UD %02X CI=%02X ", b[5], b[6]);
        return text + hex.substr(14, hex.size() - 18);
    }
    return hex;
}

struct Host : qptest::QuietHost, ScriptHost {
    std::vector<std::string> wire;
    std::vector<ListLine> lines;
    std::vector<std::string> statuses;
    std::vector<int> highlighted;
    std::vector<std::string> entries;
    std::vector<std::vector<TransactionRange>> ended;
    std::function<void()> onSent;

    void AddListLine(const ListLine& l) override { lines.push_back(l); }
    void RequestSent(const std::vector<uint8_t>& bytes) override {
        wire.push_back(FrameWord(bytes));
        if (onSent) onSent();
    }
    void ShowScriptStatus(const std::string& text) override { statuses.push_back(text); }
    void HighlightStep(int index) override { highlighted.push_back(index); }
    std::vector<std::string> SlaveEntries() override { return entries; }
    void ScriptEnded(const std::vector<TransactionRange>& ranges) override {
        ended.push_back(ranges);
    }
    std::vector<std::string> Requests() const {
        std::vector<std::string> r;
        for (const ListLine& l : lines)
            r.push_back(l.request);
        return r;
    }
};

const std::string kPairBus = QP_SOURCE_DIR "/tools/mbus-sim/meters/pair.ini";

ComParameterSet BusSet(int answerOffsetMs = 60, int baud = 2400) {
    ComParameterSet set = qptest::PtyComSet(kPort, 1, baud);
    set.TimeoutAnswer = 11;
    set.TimeoutAnswerOffset = answerOffsetMs;
    return set;
}

ScriptSlot Slot(const std::string& name, int repeat, int delay) {
    ScriptSlot s;
    s.Name = name;
    s.Repetitions = repeat;
    s.Delay = delay;
    return s;
}

class RunOnBus : public qptest::EngineOnBus<Host> {
  protected:
    void SetUp() override {
        qptest::EngineOnBus<Host>::SetUp();
        fields_.autoReqUd2OnDif1F = false;
        fields_.autoReqUd1OnAcd = false;
    }
    // mbus-sim (line timing off) on meters, and the line on it.
    void StartOn(const std::string& meters) {
        ASSERT_TRUE(sim_.Start({"--fast", meters}));
        ASSERT_TRUE(Open(BusSet())) << sim_.Device();
    }
    // The same at 38 400 Bd on both ends: requests, answers and the silence
    // that ends them take a 16th of their time at 2400 Bd.
    void StartFastOn(const std::string& meters) {
        meters_ = std::make_unique<qptest::MeterFileAtRate>(meters, kFastBaud);
        ASSERT_TRUE(sim_.Start({"--fast", meters_->Path()}));
        ASSERT_TRUE(Open(BusSet(60, kFastBaud))) << sim_.Device();
    }
    // Ticks the engine until it stops; each tick may press Break.
    void Run(int seconds = 60, const std::function<bool()>& breakNow = {}) {
        ASSERT_TRUE(qptest::TickUntilStopped(engine_, seconds, [&] {
            if (breakNow && !engine_.BreakRequested() && breakNow()) engine_.RequestBreak();
        })) << "the run did not end";
    }

    static constexpr int kFastBaud = 38400;
    std::unique_ptr<qptest::MeterFileAtRate> meters_;
    ScriptRunner runner_{host_};
    // What a run starts from: the request fields (no follow-ups unless a
    // test asks) and the user's search options.
    RequestFields fields_;
    SearchOptions search_;
};

// One step of every kind but the primary search (see the Break test below),
// in one pass: what each put on the wire, the list lines, the export range
// and the step list's highlights.
TEST_F(RunOnBus, EveryStepKindPutsItsFrameOnTheWire) {
    StartFastOn(kPairBus);
    search_.resetList = false;
    // The grid step waits for the next full minute of a clock that moves on
    // by a minute at each reading.
    int64_t minute = 23 * 60 + 58;
    runner_.SetLocalClock([&] {
        std::tm t{};
        t.tm_year = 126;
        t.tm_mday = 1;
        t.tm_min = static_cast<int>(minute++);
        return t;
    });
    const ComParameterSet com = BusSet(60, kFastBaud);
    const std::string standard = "Standard: 12999999,FFFF,FF,FF";
    const std::string customer = "Customer: 0FFFFFFFFFFF,FFFFFFFFFFFF";
    const std::string described = "user data";
    const std::vector<uint8_t> udBytes = {0x51, 0x0F, 0x01};
    const std::vector<uint8_t> raw = {0x10, 0x5B, 0x02, 0x5D, 0x16};
    PelkaScript s;
    ASSERT_TRUE(s.AddStep(StepKind::Com, 0, 0, nullptr, nullptr, &com));
    ASSERT_TRUE(s.AddStep(StepKind::RecStart, 0, 0));
    ASSERT_TRUE(s.AddStep(StepKind::SndNke, 0, 1));
    ASSERT_TRUE(s.AddStep(StepKind::ReqUd1, 0, 1));
    ASSERT_TRUE(s.AddStep(StepKind::ReqUd2, 0, 2));
    ASSERT_TRUE(s.AddStep(StepKind::RecStop, 0, 0));
    ASSERT_TRUE(s.AddStep(StepKind::Listen, 0, 0));
    ASSERT_TRUE(s.AddStep(StepKind::SndUd, 3, 1, &described, &udBytes));
    ASSERT_TRUE(s.AddStep(StepKind::SelectStandard, 0, 0, &standard));
    ASSERT_TRUE(s.AddStep(StepKind::SelectCustomer, 0, 0, &customer));
    ASSERT_TRUE(s.AddStep(StepKind::Delay, 2, 0));
    ASSERT_TRUE(s.AddStep(StepKind::WaitUntil, 1, 0));
    ASSERT_TRUE(s.AddStep(StepKind::SendHex, 5, 0, nullptr, &raw));
    ASSERT_TRUE(s.AddStep(StepKind::SearchCustomer, 0, 0));
    ASSERT_TRUE(s.AddStep(StepKind::SearchSecondary, 0, 0));
    ASSERT_EQ(s.Size(), 15);

    ASSERT_TRUE(runner_.Start(engine_, s, Slot("every", 1, 0), fields_, search_));
    Run(120);

    const std::vector<std::string> expected = {
        // The raw bytes are a REQ_UD2 frame.
        "NKE 01", "REQ1 01", "REQ2 02", "UD 01 CI=51 0F01", "SEL 12999999", "SELC", "REQ2 02",
    };
    ASSERT_GT(host_.wire.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(host_.wire.begin(), host_.wire.begin() + expected.size()),
              expected);
    // The customer search selects by customer numbers until the secondary
    // search begins with its first pattern.
    const auto secondary = std::find(host_.wire.begin(), host_.wire.end(), "SEL 0FFFFFFF");
    ASSERT_NE(secondary, host_.wire.end());
    const std::vector<std::string> customerSearch(host_.wire.begin() + expected.size(), secondary);
    ASSERT_GE(customerSearch.size(), 10u);
    EXPECT_EQ(customerSearch.front(), "SELC");
    for (const std::string& w : customerSearch)
        EXPECT_TRUE(w == "SELC" || w == "REQ2 FD") << w;
    // The secondary search narrows the pattern where both meters answer
    // (their acknowledgements look like one) and reads each meter alone.
    const std::vector<std::string> search(secondary, host_.wire.end());
    for (const char* alone : {"SEL 123FFFFF", "SEL 129FFFFF"}) {
        const auto at = std::find(search.begin(), search.end(), alone);
        ASSERT_NE(at, search.end()) << alone;
        ASSERT_NE(at + 1, search.end()) << alone;
        EXPECT_EQ(at[1], "REQ2 FD") << alone;
    }
    EXPECT_EQ(search.back(), "SEL 9FFFFFFF");

    // The listen step has its line without bytes on the wire; the SND_UD
    // line shows the step's description.
    const std::vector<std::string> requests = host_.Requests();
    ASSERT_GE(requests.size(), 8u);
    EXPECT_EQ(requests[3], "Listen Only");
    EXPECT_TRUE(requests[4].ends_with(" A=01  CI=51  Data=user data")) << requests[4];
    EXPECT_EQ(requests[7], "Send Hex: 10 5B 02 5D 16 ");
    // Lines 0 ... 2 between RecStart and RecStop.
    ASSERT_EQ(host_.ended.size(), 1u);
    ASSERT_EQ(host_.ended[0].size(), 1u);
    EXPECT_EQ(host_.ended[0][0].First, 0);
    EXPECT_EQ(host_.ended[0][0].Last, 2);
    EXPECT_EQ(host_.highlighted.back(), 0);
    EXPECT_FALSE(runner_.Running());
    EXPECT_FALSE(engine_.Running());
}

// Three passes with 2 s between them; the status line counts the passes.
TEST_F(RunOnBus, RepeatThreeWithDelayTwentyRunsThreePasses) {
    StartOn(kPairBus);
    PelkaScript s;
    ASSERT_TRUE(s.AddStep(StepKind::ReqUd2, 0, 1));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(runner_.Start(engine_, s, Slot("pass", 3, 20), fields_, search_));
    Run();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(host_.wire, (std::vector<std::string>{"REQ2 01", "REQ2 01", "REQ2 01"}));
    EXPECT_EQ(host_.statuses, (std::vector<std::string>{
                                  "Active Script: \"pass\"    Delay: 2.0s   Repeat Count: 1 / 3",
                                  "Active Script: \"pass\"    Delay: 2.0s   Repeat Count: 2 / 3",
                                  "Active Script: \"pass\"    Delay: 2.0s   Repeat Count: 3 / 3",
                              }));
    EXPECT_GE(took, std::chrono::milliseconds(4000));
    EXPECT_EQ(runner_.PassesDone(), 3);
    EXPECT_EQ(engine_.LineNumber(), 3);
}

// The waits that end a pass still apply when the next pass begins: a
// "Wait until" at the end of the script holds each pass until the next grid
// point, a delay at the end adds to the pass delay.
TEST_F(RunOnBus, WaitsAtTheEndOfTheScriptHoldTheNextPass) {
    StartOn(kPairBus);
    // A clock that stands still until the line has been quiet for 400 ms,
    // then moves on by a minute.
    int64_t minute = 10 * 60;
    runner_.SetLocalClock([&] {
        std::tm t{};
        t.tm_year = 126;
        t.tm_mday = 1;
        t.tm_min = static_cast<int>(minute);
        return t;
    });
    std::vector<int64_t> sentAt;
    auto quietSince = std::chrono::steady_clock::now();
    host_.onSent = [&] {
        sentAt.push_back(minute);
        quietSince = std::chrono::steady_clock::now();
    };
    PelkaScript grid;
    ASSERT_TRUE(grid.AddStep(StepKind::ReqUd2, 0, 1));
    ASSERT_TRUE(grid.AddStep(StepKind::WaitUntil, 1, 0));
    ASSERT_TRUE(runner_.Start(engine_, grid, Slot("grid", 3, 0), fields_, search_));
    Run(60, [&] {
        if (std::chrono::steady_clock::now() - quietSince > std::chrono::milliseconds(400)) {
            ++minute;
            quietSince = std::chrono::steady_clock::now();
        }
        return false;
    });
    EXPECT_EQ(host_.wire, (std::vector<std::string>{"REQ2 01", "REQ2 01", "REQ2 01"}));
    EXPECT_EQ(sentAt, (std::vector<int64_t>{600, 601, 602}));

    // A delay of 0.6 s that ends the script, and a pass delay of 0.4 s.
    host_ = Host{};
    std::vector<std::chrono::steady_clock::time_point> sent;
    host_.onSent = [&] { sent.push_back(std::chrono::steady_clock::now()); };
    PelkaScript delay;
    ASSERT_TRUE(delay.AddStep(StepKind::ReqUd2, 0, 1));
    ASSERT_TRUE(delay.AddStep(StepKind::Delay, 6, 0));
    ASSERT_TRUE(runner_.Start(engine_, delay, Slot("delay", 2, 4), fields_, search_));
    Run();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_GE(sent[1] - sent[0], std::chrono::milliseconds(1000));
}

// "<All slaves>" by primary address: one REQ_UD2 per entry of the slave
// list, or one to address 0 when the list is empty; by secondary address a
// selection before each.
TEST_F(RunOnBus, AllSlavesExpandOverTheSlaveList) {
    StartOn(kPairBus);
    const std::vector<std::string> three = {
        "001 12345678 QBX 01 Water FFFFFFFFFFFF FFFFFFFFFFFF 14.12.2026 10:00:00 FFFFFFFF",
        "002 12999999 QHX 02 Electricity FFFFFFFFFFFF FFFFFFFFFFFF 14.12.2026 10:00:00 FFFFFFFF",
        "007 00000007 QHX 02 Gas FFFFFFFFFFFF FFFFFFFFFFFF 14.12.2026 10:00:00 FFFFFFFF",
    };
    struct Case {
        int32_t address;
        std::vector<std::string> entries;
        std::vector<std::string> wire;
    } cases[] = {
        {kAddressAllPrimary, three, {"REQ2 01", "REQ2 02", "REQ2 07"}},
        {kAddressAllPrimary, {}, {"REQ2 00"}},
        {kAddressAllSecondary,
         {three[0], three[1]},
         {"SEL 12345678", "REQ2 FD", "SEL 12999999", "REQ2 FD"}},
        {kAddressAllSecondary, {}, {"SEL FFFFFFFF", "REQ2 FD"}},
    };
    for (const Case& c : cases) {
        host_ = Host{};
        host_.entries = c.entries;
        PelkaScript s;
        ASSERT_TRUE(s.AddStep(StepKind::ReqUd2, 0, c.address));
        ASSERT_TRUE(s.AddStep(StepKind::SndNke, 0, 5));
        ASSERT_TRUE(runner_.Start(engine_, s, Slot("all", 1, 0), fields_, search_));
        Run();
        std::vector<std::string> wire = c.wire;
        wire.push_back("NKE 05");
        EXPECT_EQ(host_.wire, wire) << c.address << " " << c.entries.size();
        // The step stays highlighted while it goes over the list.
        EXPECT_EQ(host_.highlighted.front(), 0);
    }
}

// Break ends a run in a delay, in a time-grid wait and in a search step;
// the run ends at once and the next step is not sent.
TEST_F(RunOnBus, BreakEndsTheRunInEveryWait) {
    StartOn(kPairBus);
    search_.resetList = false;
    const int32_t primary = PelkaOption.PrimaryAddressSearch;
    const int32_t secondary = PelkaOption.SecondaryAddressSearch;
    struct Case {
        const char* what;
        StepKind kind;
        int32_t count;
    } cases[] = {
        {"delay", StepKind::Delay, 600},
        {"time grid", StepKind::WaitUntil, 1440},
        {"primary search", StepKind::SearchPrimary, 0},
    };
    for (const Case& c : cases) {
        host_ = Host{};
        PelkaScript s;
        ASSERT_TRUE(s.AddStep(StepKind::RecStart, 0, 0));
        ASSERT_TRUE(s.AddStep(StepKind::SndNke, 0, 1));
        ASSERT_TRUE(s.AddStep(c.kind, c.count, 0));
        ASSERT_TRUE(s.AddStep(StepKind::ReqUd2, 0, 2));
        ASSERT_TRUE(runner_.Start(engine_, s, Slot("brk", 0, 0), fields_, search_));
        const auto start = std::chrono::steady_clock::now();
        // Break once the step waits (300 ms in), or after the search's
        // third SND_NKE.
        Run(60, [&] {
            if (c.kind == StepKind::SearchPrimary) return host_.wire.size() >= 4;
            return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300);
        });
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.what;
        if (c.kind == StepKind::SearchPrimary)
            EXPECT_EQ(host_.wire,
                      (std::vector<std::string>{"NKE 01", "NKE 00", "NKE 01", "REQ2 01"}))
                << c.what;
        else
            EXPECT_EQ(host_.wire, (std::vector<std::string>{"NKE 01"})) << c.what;
        // The range still open at the Break reaches to the end.
        ASSERT_EQ(host_.ended.size(), 1u) << c.what;
        ASSERT_EQ(host_.ended[0].size(), 1u) << c.what;
        EXPECT_EQ(host_.ended[0][0].Last, -1) << c.what;
        EXPECT_FALSE(engine_.Running());
        // The search step chose its parts on the run's copy, not on the
        // user's options.
        EXPECT_EQ(PelkaOption.PrimaryAddressSearch, primary) << c.what;
        EXPECT_EQ(PelkaOption.SecondaryAddressSearch, secondary) << c.what;
    }
}

// An export range opened twice in a row holds each line once.
TEST_F(RunOnBus, RangeOpenedTwiceHoldsEachLineOnce) {
    StartOn(kPairBus);
    PelkaScript s;
    ASSERT_TRUE(s.AddStep(StepKind::RecStart, 0, 0));
    ASSERT_TRUE(s.AddStep(StepKind::RecStart, 0, 0));
    ASSERT_TRUE(s.AddStep(StepKind::ReqUd2, 0, 1));
    ASSERT_TRUE(s.AddStep(StepKind::RecStart, 0, 0));
    ASSERT_TRUE(s.AddStep(StepKind::ReqUd2, 0, 2));
    ASSERT_TRUE(runner_.Start(engine_, s, Slot("rng", 1, 0), fields_, search_));
    Run();
    ASSERT_EQ(host_.ended.size(), 1u);
    const std::vector<size_t> exported =
        TransactionsOfRanges(host_.ended[0], store_.Answers().size());
    EXPECT_EQ(exported, (std::vector<size_t>{0, 1}));
}

// A follow-up the options ask for (here REQ_UD1 after an answer with the
// ACD bit) goes out before the script's next step, on a line of its own.
TEST_F(RunOnBus, FollowUpGoesOutBeforeTheNextStep) {
    StartOn(QP_SOURCE_DIR "/tests/quarn/engine/meters/engine.ini");
    fields_.autoReqUd1OnAcd = true;
    PelkaScript s;
    ASSERT_TRUE(s.AddStep(StepKind::ReqUd2, 0, 7));
    ASSERT_TRUE(s.AddStep(StepKind::SndNke, 0, 5));
    ASSERT_TRUE(runner_.Start(engine_, s, Slot("acd", 1, 0), fields_, search_));
    Run();
    EXPECT_EQ(host_.wire, (std::vector<std::string>{"REQ2 07", "REQ1 07", "NKE 05"}));
    ASSERT_EQ(host_.lines.size(), 3u);
    EXPECT_EQ(host_.lines[2].lineNumber, 3);
}

// "&5 REQ_UD2" with repeat 0 runs until Break; a Break in the delay leaves
// the line counter at the last line written.
TEST_F(RunOnBus, RepeatReqUd2RunsUntilBreakAndKeepsTheLineCount) {
    StartOn(kPairBus);
    RepeatRunner repeat;
    RequestFields f;
    f.address = 2;
    ASSERT_TRUE(repeat.Start(engine_, RequestKind::RepeatReqUd2, f, Slot("&5 REQ_UD2", 0, 3)));
    Run(60, [&] { return host_.lines.size() >= 4; });
    EXPECT_EQ(host_.wire, std::vector<std::string>(4, "REQ2 02"));
    EXPECT_EQ(host_.lines.size(), 4u);
    EXPECT_EQ(engine_.LineNumber(), 4);
    EXPECT_EQ(repeat.Count(), 4);
    EXPECT_EQ(host_.lines.back().lineNumber, 4);
}

// "&6 SND_UDL": SND_UD, then a listening line, twice; the second SND_UD
// sends what the fields hold by then.
TEST_F(RunOnBus, RepeatSndUdListensAfterEachSndUd) {
    StartOn(kPairBus);
    int reads = 0;
    RepeatRunner repeat([&] {
        RequestFields f;
        f.address = 1;
        f.ciText = "51";
        f.commandData = {static_cast<uint8_t>(++reads)};
        f.dataText = "0" + std::to_string(reads);
        return f;
    });
    RequestFields f;
    f.address = 1;
    f.ciText = "51";
    f.commandData = {0x00};
    f.dataText = "00";
    ASSERT_TRUE(repeat.Start(engine_, RequestKind::RepeatSndUd, f, Slot("&6 SND_UDL", 2, 1)));
    Run();
    EXPECT_EQ(host_.wire, (std::vector<std::string>{"UD 01 CI=51 00", "UD 01 CI=51 01"}));
    const std::vector<std::string> requests = host_.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_TRUE(requests[0].ends_with(" A=01  CI=51  Data=00")) << requests[0];
    EXPECT_EQ(requests[1], "Listen Only");
    EXPECT_TRUE(requests[2].ends_with(" A=01  CI=51  Data=01")) << requests[2];
    EXPECT_EQ(requests[3], "Listen Only");
}

// The Key Wrap telegram: SND_UD with CI 5Ah and the 45 bytes, every one of
// them in the list text.
TEST_F(RunOnBus, KeyWrapSendsFortyFiveBytesWithCi5A) {
    StartOn(kPairBus);
    for (int i = 0; i < 24; ++i)
        AESWrapOutput[i] = static_cast<uint8_t>(i);
    std::tm t{};
    t.tm_year = 126;
    t.tm_mday = 1;
    RequestFields f;
    f.address = 1;
    f.rawData = KeyWrapData(t, AESWrapOutput);
    ASSERT_TRUE(engine_.Arm(RequestKind::KeyWrapSndUd, f));
    Run();
    ASSERT_EQ(host_.wire.size(), 1u);
    const std::string& w = host_.wire[0];
    ASSERT_EQ(w.rfind("UD 01 CI=5A ", 0), 0u) << w;
    EXPECT_EQ(w.size() - 12, 90u); // 45 bytes
    ASSERT_EQ(host_.lines.size(), 1u);
    const std::string& text = host_.lines[0].request;
    const std::string data = text.substr(text.find("Data=") + 5);
    EXPECT_EQ(data.size(), 45u * 3);
    EXPECT_NE(text.find(" A=01  CI=5A  Data=00 00 00 00 06 6D "), std::string::npos) << text;
    EXPECT_NE(data.find("07 FD 19 07 06 05 04 03 02 01 00 07 FD 19 0F 0E"), std::string::npos);
}

} // namespace
