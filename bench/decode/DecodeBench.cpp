// Answer decoding over the real-meter corpus: frames per second on one core
// (items/s), one telegram reused as the engine reuses it for repeated answers.
#include "pelka/MBTelegram.h"
#include "pelka/Pelka.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

const std::vector<std::vector<uint8_t>>& Corpus() {
    static const std::vector<std::vector<uint8_t>> frames = [] {
        std::vector<std::filesystem::path> paths;
        for (const auto& e :
             std::filesystem::directory_iterator(std::string(QP_CORPUS_DIR) + "/real-meters"))
            if (e.path().extension() == ".hex") paths.push_back(e.path());
        std::sort(paths.begin(), paths.end());
        std::vector<std::vector<uint8_t>> out;
        for (const auto& p : paths) {
            std::ifstream in(p);
            std::vector<uint8_t> f;
            unsigned v;
            while (in >> std::hex >> v)
                f.push_back(static_cast<uint8_t>(v));
            if (f.size() >= 9) out.push_back(std::move(f));
        }
        return out;
    }();
    return frames;
}

// Decoding alone, as a search or a script's follow-up decision needs it: the
// numbers and the header, no texts asked for.
void Interpret(benchmark::State& state) {
    PelkaResetGlobals();
    PelkaOption.OnlyUnitsWithoutMultiplier = static_cast<int32_t>(state.range(0));
    const auto& frames = Corpus();
    MBTelegram t;
    size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& f : frames) {
            t.InterpretAnswer(3, f[4], f[5], f[6], f.data(), static_cast<int>(f.size()));
            benchmark::DoNotOptimize(t.Records);
            bytes += f.size();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    PelkaResetGlobals();
}
BENCHMARK(Interpret)->Arg(0)->Arg(1)->ArgName("foldMultiplier");

// What the record list needs per answer: the decoded frame and, for every
// record, its value text, the description of its VIB and its function name.
// Frames per second over the whole corpus, one core.
void DecodeWithRecordTexts(benchmark::State& state) {
    PelkaResetGlobals();
    const auto& frames = Corpus();
    static const char* const kFunctions[4] = {"Inst.", "Max.", "Min.", "Err."};
    MBTelegram t;
    char text[MBL7_VIB_TEXT_SIZE];
    char made[MBL7_VALUE_TEXT_SIZE];
    size_t characters = 0;
    for (auto _ : state) {
        for (const auto& f : frames) {
            t.InterpretAnswer(3, f[4], f[5], f[6], f.data(), static_cast<int>(f.size()));
            for (int i = 0; i < t.RecordCount; ++i) {
                const DStruct& r = t.Records[i];
                t.VIBInterpret(r.VIB, r.VIBLength, text);
                int length;
                const char* value = t.ValueTextOf(i, made, static_cast<int>(sizeof made), &length);
                if (!value) value = "";
                const char* function = kFunctions[r.Function & 3];
                benchmark::DoNotOptimize(value);
                benchmark::DoNotOptimize(function);
                characters += static_cast<unsigned char>(text[0]);
            }
        }
    }
    benchmark::DoNotOptimize(characters);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) *
                                                        static_cast<double>(frames.size()),
                                                    benchmark::Counter::kIsRate);
    state.counters["frames"] = static_cast<double>(frames.size());
}
BENCHMARK(DecodeWithRecordTexts);

// A fresh telegram per answer, as the engine creates one per transaction.
void InterpretFreshTelegram(benchmark::State& state) {
    PelkaResetGlobals();
    const auto& frames = Corpus();
    for (auto _ : state) {
        for (const auto& f : frames) {
            MBTelegram t;
            t.InterpretAnswer(3, f[4], f[5], f[6], f.data(), static_cast<int>(f.size()));
            benchmark::DoNotOptimize(t.Records);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames.size()));
}
BENCHMARK(InterpretFreshTelegram);

} // namespace

BENCHMARK_MAIN();
