// Evaluation step on typical long frames: frames per second without and
// with an AES-128 decryption.
#include "pelka/MBLayer2.h"
#include "pelka/Pelka.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <memory>
#include <vector>

namespace {

std::vector<uint8_t> SampleFrame(MBLayer2& link, int type) {
    link.InsertTestTelegram(type);
    const int n = link.Layer1.ReceiveCount.load();
    return std::vector<uint8_t>(link.Layer1.ReceiveBuffer, link.Layer1.ReceiveBuffer + n);
}

void RunEvaluation(benchmark::State& state, int type, int aesOption) {
    PelkaResetGlobals();
    for (int i = 0; i < 16; ++i)
        AESPassKey128[i] = static_cast<uint8_t>(i); // the samples' test key
    EnableAES128Decryption = aesOption;
    auto link = std::make_unique<MBLayer2>();
    const std::vector<uint8_t> frame = SampleFrame(*link, type);
    uint8_t c, a, ci;
    uint8_t* data;
    int32_t length, answered;
    link->Layer1.ReceiveCount.store(static_cast<int32_t>(frame.size()));
    if (link->EvaluateReceived(&c, &a, &ci, &data, &length, &answered) != MBL2_RESULT_LONG ||
        (aesOption != 0 && type == 8 && length >= static_cast<int32_t>(frame.size()))) {
        state.SkipWithError("the sample was not evaluated as expected");
        return;
    }
    for (auto _ : state) {
        std::memcpy(link->Layer1.ReceiveBuffer, frame.data(), frame.size());
        link->Layer1.ReceiveCount.store(static_cast<int32_t>(frame.size()));
        const int result = link->EvaluateReceived(&c, &a, &ci, &data, &length, &answered);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(data);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
    PelkaResetGlobals();
}

// 199-byte plain RSP_UD; the decryption checks run and find nothing to do.
void BM_EvaluatePlain199(benchmark::State& state) {
    RunEvaluation(state, 6, 1);
}
// 75-byte plain RSP_UD.
void BM_EvaluatePlain75(benchmark::State& state) {
    RunEvaluation(state, 1, 1);
}
// 168-byte RSP_UD with 8 AES-128 blocks, decrypted and verified.
void BM_EvaluateAes168(benchmark::State& state) {
    RunEvaluation(state, 8, 1);
}
// 69-byte RSP_UD with 3 AES-128 blocks.
void BM_EvaluateAes69(benchmark::State& state) {
    RunEvaluation(state, 2, 1);
}

BENCHMARK(BM_EvaluatePlain199);
BENCHMARK(BM_EvaluatePlain75);
BENCHMARK(BM_EvaluateAes168);
BENCHMARK(BM_EvaluateAes69);

} // namespace

BENCHMARK_MAIN();
