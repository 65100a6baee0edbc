// Owned memory of an MBTelegram (internal to the decoder).
#pragma once

#include "pelka/MBTelegram.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// Under AddressSanitizer every buffer is its own allocation of the exact size,
// so that a read one byte too far is reported instead of landing in a block.
#if defined(__SANITIZE_ADDRESS__)
#define PELKA_EXACT_BUFFERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELKA_EXACT_BUFFERS 1
#endif
#endif
#ifndef PELKA_EXACT_BUFFERS
#define PELKA_EXACT_BUFFERS 0
#endif

// Owned memory of a telegram. Records, frame copy and the records' buffers
// keep their capacity from one answer to the next, so that decoding a stream
// of answers into one telegram does not allocate once it has warmed up.
struct MBTelegram::Storage {
    std::unique_ptr<DStruct[]> records;
    int recordCapacity = 0;
    std::unique_ptr<uint8_t[]> frame;
    int frameCapacity = 0;

    // Record buffers come from blocks that never move; InitDStruct releases
    // them all at once.
    struct Block {
        std::unique_ptr<uint8_t[]> data;
        size_t size;
        size_t filled = 0; // bytes handed out, once the allocation has moved past the block
    };
    std::vector<Block> blocks;
    size_t current = 0;
    size_t used = 0;
    // The free rest of the current block: most requests are served from it
    // without looking at the block list.
    uint8_t* next = nullptr;
    size_t left = 0;

    std::vector<std::unique_ptr<uint8_t[]>> exact;

    // Plain-text order of the answer being decoded (0 VIFEs first, 1 text
    // first); -1 outside InterpretAnswer, where the option decides.
    int textFirst = -1;

    uint8_t* Allocate(size_t n) {
        if (n <= left) {
            uint8_t* p = next;
            next += n;
            left -= n;
            used += n;
            return p;
        }
        return AllocateSlow(n);
    }

    uint8_t* AllocateSlow(size_t n) {
        if (PELKA_EXACT_BUFFERS) {
            std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[n]);
            if (!data) return nullptr;
            try {
                exact.push_back(std::move(data));
            } catch (...) {
                return nullptr;
            }
            return exact.back().get();
        }
        while (current < blocks.size()) {
            if (used + n <= blocks[current].size) {
                uint8_t* p = blocks[current].data.get() + used;
                used += n;
                next = p + n;
                left = blocks[current].size - used;
                return p;
            }
            blocks[current].filled = used;
            ++current;
            used = 0;
        }
        // Blocks double from a small first one: a telegram kept in a list of
        // 100 000 transactions holds little slack, one that decodes answer
        // after answer soon stops allocating.
        const size_t grown = blocks.empty() ? 256 : std::min<size_t>(blocks.back().size * 2, 4096);
        const size_t size = n > grown ? n : grown;
        std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[size]);
        if (!data) return nullptr;
        uint8_t* p = data.get();
        try {
            blocks.push_back(Block{std::move(data), size});
        } catch (...) {
            return nullptr;
        }
        current = blocks.size() - 1;
        used = n;
        next = p + n;
        left = size - n;
        return p;
    }
    // Record starts of the stored frame for IsStartOfDR, worked out once per
    // answer and option setting (hex views ask for every byte).
    struct Starts {
        const uint8_t* frame = nullptr;
        int length = -1, kind = -1, textFirst = -1, errorWithoutValue = -1;
        std::vector<uint8_t> marks;
    } starts;

    void ReleaseBuffers() {
        exact.clear();
        current = 0;
        used = 0;
        next = blocks.empty() ? nullptr : blocks[0].data.get();
        left = blocks.empty() ? 0 : blocks[0].size;
    }
};

// Inline here: value decoding asks for a text per record.
inline char* MBTelegram::NewText(int size) {
    if (size <= 0 || !store_) return nullptr;
    return reinterpret_cast<char*>(store_->Allocate(static_cast<size_t>(size)));
}

inline uint8_t* MBTelegram::NewBytes(int size) {
    if (size <= 0 || !store_) return nullptr;
    return store_->Allocate(static_cast<size_t>(size));
}
