// Decoding plus formatting over the recorded meter answers: frames per second
// on one core (items/s).
#include "base/RequestRecord.h"
#include "pelka/MBTelegram.h"
#include "pelka/Pelka.h"
#include "presentation/AnswerFormat.h"
#include "presentation/ExportFormat.h"
#include "presentation/TransactionStore.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <vector>

namespace {

// One recorded answer: its bytes plus the C, A and CI fields, copied from file offsets 4, 5 and 6
// so the timed loops don't index the vector.
struct Frame {
    std::vector<uint8_t> bytes;
    uint8_t c, a, ci;
};

// Loads the corpus on first call, through the local static initialiser, and every benchmark then
// shares it. The paths are sorted so that frame order, and the round-robin order built from it, is
// the same on every run.
const std::vector<Frame>& Corpus() {
    static const std::vector<Frame> frames = [] {
        std::vector<Frame> out;
        std::vector<std::filesystem::path> paths;
        for (const auto& e :
             std::filesystem::directory_iterator(std::string(QP_CORPUS_DIR) + "/real-meters"))
            if (e.path().extension() == ".hex") paths.push_back(e.path());
        std::sort(paths.begin(), paths.end());
        for (const auto& p : paths) {
            std::ifstream in(p);
            Frame f;
            unsigned v;
            while (in >> std::hex >> v)
                f.bytes.push_back(static_cast<uint8_t>(v));
            // Frames under 9 bytes are dropped, so offsets 4 to 6 always exist.
            if (f.bytes.size() < 9) continue;
            f.c = f.bytes[4];
            f.a = f.bytes[5];
            f.ci = f.bytes[6];
            out.push_back(std::move(f));
        }
        return out;
    }();
    return frames;
}

// Both fields are set before every decode because the telegram may be reused from frame to frame;
// each decode then starts from the same values.
void Decode(MBTelegram& t, const Frame& f) {
    t.AnswerNumber = 1;
    t.LinkError = 0;
    t.InterpretAnswer(3, f.c, f.a, f.ci, f.bytes.data(), static_cast<int>(f.bytes.size()));
}

// Reference: decoding alone.
void BM_Decode(benchmark::State& state) {
    PelkaResetGlobals();
    const auto& frames = Corpus();
    MBTelegram t;
    for (auto _ : state)
        for (const Frame& f : frames) {
            Decode(t, f);
            // Keeps the decode's result observed, so the compiler cannot drop the loop body.
            benchmark::DoNotOptimize(t.RecordCount);
        }
    // One item is one frame, so a corpus of 50 files run for 1000 iterations counts 50 000 items.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames.size()));
}
BENCHMARK(BM_Decode);

// Decoding and the answer line with its record rows, the telegram and the row
// model reused (Show Buffers, mbus-decode).
void BM_DecodeAndFormat(benchmark::State& state) {
    PelkaResetGlobals();
    // The Arg(0) and Arg(1) runs select the language. The globals are reset again at the end, so
    // later benchmarks don't inherit it.
    PelkaLanguage = static_cast<int32_t>(state.range(0));
    const auto& frames = Corpus();
    MBTelegram t;
    std::string line;
    std::vector<quarn::RecordRow> rows;
    for (auto _ : state)
        for (const Frame& f : frames) {
            Decode(t, f);
            quarn::FormatAnswer(nullptr, t, line, rows);
            benchmark::DoNotOptimize(rows.data());
        }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames.size()));
    PelkaResetGlobals();
}
BENCHMARK(BM_DecodeAndFormat)->Arg(0)->Arg(1);

// As the engine does it: a new telegram per transaction (the list keeps
// them), the rows refilled.
void BM_DecodeAndFormatFreshTelegram(benchmark::State& state) {
    PelkaResetGlobals();
    const auto& frames = Corpus();
    std::string line;
    std::vector<quarn::RecordRow> rows;
    for (auto _ : state)
        for (const Frame& f : frames) {
            // The telegram is built and destroyed inside the loop, so its construction and release
            // are part of each frame's time, unlike BM_DecodeAndFormat.
            MBTelegram t;
            Decode(t, f);
            quarn::FormatAnswer(nullptr, t, line, rows);
            benchmark::DoNotOptimize(rows.data());
        }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames.size()));
}
BENCHMARK(BM_DecodeAndFormatFreshTelegram);

// Interpreted export lines of decoded transactions (the log file's per-transaction work).
void BM_ExportLines(benchmark::State& state) {
    PelkaResetGlobals();
    const auto& frames = Corpus();
    // All telegrams are decoded before timing starts, so the loop measures export formatting
    // alone.
    std::vector<MBTelegram> telegrams(frames.size());
    for (size_t i = 0; i < frames.size(); ++i)
        Decode(telegrams[i], frames[i]);
    quarn::RequestRecord request;
    request.Bytes = {0x10, 0x5B, 0x01, 0x5C, 0x16};
    request.Text = "REQ_UD2: C=5B A=01";
    request.Time = "07:08:09";
    request.Date = "05.03.2009";
    const quarn::ExportOptions options;
    std::string out;
    for (auto _ : state)
        for (auto& t : telegrams) {
            // Cleared rather than recreated: each transaction's text starts empty but keeps the
            // string's capacity.
            out.clear();
            quarn::FormatOneTransactionExport(out, 1, &request, &t, options);
            benchmark::DoNotOptimize(out.data());
        }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * telegrams.size()));
}
BENCHMARK(BM_ExportLines);

// The list mode's memory: heap bytes per kept transaction (its request and
// its decoded answer) in a store of 100 000, the answers round robin.
void BM_KeptTransactions(benchmark::State& state) {
    PelkaResetGlobals();
    const auto& frames = Corpus();
    constexpr size_t kTransactions = 100000;
    double perTransaction = 0;
    for (auto _ : state) {
        // The glibc figure of heap bytes in use, taken before the store exists so the difference
        // counts only what it allocates.
        const size_t before = mallinfo2().uordblks;
        {
            quarn::TransactionStore store;
            store.Reserve(kTransactions);
            for (size_t i = 0; i < kTransactions; ++i) {
                // Round robin: with 7 frames, transaction 9 uses frame 2.
                const Frame& f = frames[i % frames.size()];
                quarn::RequestRecord r;
                // The checksum byte wraps through the uint8_t cast: for address A5h, 5Bh + A5h =
                // 100h, stored as 00h.
                r.Bytes = {0x10, 0x5B, f.a, static_cast<uint8_t>(0x5B + f.a), 0x16};
                r.Text = "REQ_UD2: C=5B A=01";
                r.Time = "07:08:09";
                r.Date = "05.03.2009";
                store.AddRequest(std::move(r));
                Decode(store.AnswerForAttempt(1), f);
            }
            // Read while the store is still in scope; its destruction at the closing brace would
            // otherwise return the memory first.
            perTransaction = static_cast<double>(mallinfo2().uordblks - before) / kTransactions;
        }
    }
    state.counters["heap_B_per_transaction"] = perTransaction;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kTransactions));
}
// One iteration builds one store of 100 000, which is enough for a bytes-per-transaction figure.
BENCHMARK(BM_KeptTransactions)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
