// Block throughput of the ciphers, key schedule included (every call expands its key).
#include "crypto/Aes128.h"
#include "crypto/Des.h"
#include "pelka/Pelka.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

// Each call encrypts the block in place, so every iteration takes the previous ciphertext as its
// input and the loop times a chain of dependent calls.
void BM_Aes128EncryptBlock(benchmark::State& state) {
    uint8_t key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                       0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
    uint8_t block[16] = {};
    for (auto _ : state) {
        pelka::crypto::Aes128EncryptBlock(key, block, block);
        // DoNotOptimize keeps the block's writes live, so the compiler cannot drop the loop body.
        benchmark::DoNotOptimize(block);
    }
    state.SetBytesProcessed(state.iterations() * 16);
}
BENCHMARK(BM_Aes128EncryptBlock);

void BM_Aes128DecryptBlock(benchmark::State& state) {
    uint8_t key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                       0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
    uint8_t block[16] = {};
    for (auto _ : state) {
        pelka::crypto::Aes128DecryptBlock(key, block, block);
        benchmark::DoNotOptimize(block);
    }
    state.SetBytesProcessed(state.iterations() * 16);
}
BENCHMARK(BM_Aes128DecryptBlock);

void BM_DesBlock(benchmark::State& state) {
    // The argument picks the direction: Arg(1) registered below times encryption, Arg(0)
    // decryption, each as its own benchmark.
    const bool encrypt = state.range(0) != 0;
    uint8_t key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    uint8_t block[8] = {};
    for (auto _ : state) {
        pelka::crypto::DesBlock(encrypt, key, block, block);
        benchmark::DoNotOptimize(block);
    }
    state.SetBytesProcessed(state.iterations() * 8);
}
BENCHMARK(BM_DesBlock)->Arg(1)->Arg(0);

// No bytes-processed figure is set here, so the report gives only time per call; out has room for
// the 16 plain bytes plus 8.
void BM_VumoKeyWrap(benchmark::State& state) {
    uint8_t kek[16] = {}, iv[8] = {}, plain[16] = {}, out[24];
    for (auto _ : state) {
        VumoKeyWrap(kek, iv, plain, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_VumoKeyWrap);

} // namespace
