// Exporting a transmission list of 100 000 transactions (the recorded meter
// answers, round robin) to a text file and to a workbook: time, and the
// memory the export needs on top of the list (peak resident set during the
// export minus the resident set before it, in MiB).
#include "export/SpreadsheetFile.h"
#include "export/TransmissionExport.h"
#include "pelka/MBTelegram.h"
#include "pelka/Pelka.h"
#include "presentation/TransactionStore.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kTransactions = 100000;

// "VmRSS" or "VmHWM" of this process, KiB.
long StatusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    return -1;
}

// Starts a new peak: the kernel sets the high-water mark to the current size.
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

quarn::TransactionStore& Store() {
    static quarn::TransactionStore* store = [] {
        PelkaResetGlobals();
        std::vector<std::vector<uint8_t>> frames;
        std::vector<std::filesystem::path> paths;
        for (const auto& e :
             std::filesystem::directory_iterator(std::string(QP_CORPUS_DIR) + "/real-meters"))
            if (e.path().extension() == ".hex") paths.push_back(e.path());
        std::sort(paths.begin(), paths.end());
        for (const auto& p : paths) {
            std::ifstream in(p);
            std::vector<uint8_t> f;
            unsigned v;
            while (in >> std::hex >> v)
                f.push_back(static_cast<uint8_t>(v));
            if (f.size() >= 9) frames.push_back(std::move(f));
        }
        auto* s = new quarn::TransactionStore;
        s->Reserve(kTransactions);
        for (size_t i = 0; i < kTransactions; ++i) {
            const std::vector<uint8_t>& f = frames[i % frames.size()];
            quarn::RequestRecord r;
            r.Bytes = {0x10, 0x5B, f[5], static_cast<uint8_t>(0x5B + f[5]), 0x16};
            r.Text = "REQ_UD2: C=5B A=01";
            r.Time = "07:08:09";
            r.Date = "05.03.2009";
            s->AddRequest(std::move(r));
            MBTelegram& t = s->AnswerForAttempt(1);
            t.AnswerNumber = 1;
            t.InterpretAnswer(3, f[4], f[5], f[6], f.data(), static_cast<int>(f.size()));
        }
        return s;
    }();
    return *store;
}

std::string OutPath(const char* name) {
    return (std::filesystem::temp_directory_path() /
            ("quarn-bench-" + std::to_string(getpid()) + "-" + name))
        .string();
}

quarn::ExportOptions Options(int64_t form) {
    quarn::ExportOptions o;
    o.ActType = form == 0 ? 1 : 0; // 0 text, 1 hex bytes
    return o;
}

void Report(benchmark::State& state, long before, const std::string& path) {
    state.counters["peak_MiB"] = static_cast<double>(StatusKiB("VmHWM") - before) / 1024.0;
    state.counters["file_MiB"] =
        static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kTransactions));
    std::filesystem::remove(path);
}

// "F&ile (All)": the lines written piece by piece into the file.
void BM_TextFile(benchmark::State& state) {
    quarn::TransactionStore& store = Store();
    const std::vector<size_t> all = quarn::AllTransactions(kTransactions);
    const quarn::ExportOptions options = Options(state.range(0));
    const std::string path = OutPath("export.txt");
    ResetPeak();
    const long before = StatusKiB("VmRSS");
    for (auto _ : state) {
        const std::string error = quarn::WriteTransmissionExportFile(path, store, all, options);
        if (!error.empty()) state.SkipWithError(error.c_str());
    }
    Report(state, before, path);
}
BENCHMARK(BM_TextFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// "&Excel (All)": the export text (what the clipboard gets), then the workbook.
void BM_Workbook(benchmark::State& state) {
    quarn::TransactionStore& store = Store();
    const std::vector<size_t> all = quarn::AllTransactions(kTransactions);
    const quarn::ExportOptions options = Options(state.range(0));
    const std::string path = OutPath("export.xlsx");
    ResetPeak();
    const long before = StatusKiB("VmRSS");
    for (auto _ : state) {
        const std::string text = quarn::TransmissionExportText(store, all, options);
        const std::string error = quarn::WriteSpreadsheetFile(path, text);
        if (!error.empty()) state.SkipWithError(error.c_str());
    }
    Report(state, before, path);
}
BENCHMARK(BM_Workbook)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
