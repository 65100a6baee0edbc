// Small text helpers shared by the decoder's sources.
#pragma once

#include "pelka/Pelka.h"
#include "serial/LanguageSlot.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pelka::decode {

extern const char kHexDigits[17];

// The decimal factor (1, 10, 100) that each unit code's English text names,
// worked out once from the code tables. Hidden: the decoder's own calls stay
// inside the library.
struct MultiplierTables {
    uint8_t fixed[64], var[128], fb[128], fd[128];
    MultiplierTables();
};
// Made when the library is loaded (from the constant code tables), so that a
// record's lookup is a plain read rather than a call that guards a first use.
__attribute__((visibility("hidden"))) extern const MultiplierTables kMultipliers;
inline const MultiplierTables& Multipliers() {
    return kMultipliers;
}

// VIBMultiplierCheck for a variable-structure VIF (and its FBh/FDh table byte).
inline int VariableMultiplier(uint8_t vif, uint8_t tableByte) {
    const MultiplierTables& m = kMultipliers;
    if (vif == 0xFB) return m.fb[tableByte & 0x7F];
    if (vif == 0xFD) return m.fd[tableByte & 0x7F];
    return m.var[vif & 0x7F];
}

// Appends to a caller's buffer of a given size, cutting what does not fit;
// the buffer is always terminated.
class TextOut {
  public:
    TextOut(char* buf, int size) : buf_(buf), cap_(size > 0 ? static_cast<size_t>(size) : 0) {
        if (cap_) buf_[0] = 0;
    }
    void Add(const char* s) {
        if (!cap_) return;
        while (*s && len_ + 1 < cap_)
            buf_[len_++] = *s++;
        buf_[len_] = 0;
    }
    void Add(const char* s, size_t n) {
        if (!cap_) return;
        if (n > cap_ - 1 - len_) n = cap_ - 1 - len_;
        std::memcpy(buf_ + len_, s, n);
        len_ += n;
        buf_[len_] = 0;
    }
    // A text of n characters from a zero-padded row of Width bytes. With room
    // for the whole row it is copied whole, a copy of fixed size that needs no
    // loop; the padding lands after the terminator.
    template <size_t Width> void AddRow(const char* row, size_t n) {
        if (cap_ && cap_ - len_ > Width) {
            std::memcpy(buf_ + len_, row, Width);
            len_ += n;
            buf_[len_] = 0;
        } else {
            Add(row, n);
        }
    }
    void AddChar(char c) { Add(&c, 1); }
    void AddHex(uint8_t b) {
        const char h[2] = {kHexDigits[b >> 4], kHexDigits[b & 15]};
        Add(h, 2);
    }
    size_t Length() const { return len_; }
    // The text was re-written in place (by the non-metric relabelling).
    void Resync() { len_ = cap_ ? std::strlen(buf_) : 0; }
    char* Data() { return buf_; }
    int Size() const { return static_cast<int>(cap_); }

  private:
    char* buf_;
    size_t cap_;
    size_t len_ = 0;
};

} // namespace pelka::decode
