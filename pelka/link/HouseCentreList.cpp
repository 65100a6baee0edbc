// Converts the slave list a house-centre unit (CPU repeater) sends after its
// 1Bh run into the fixed 51-character text per slave that the repeater list
// window reads.
#include "pelka/MBLayer2.h"

#include <new>

namespace {
constexpr int kEntryText = 19; // address 3, id 8, manufacturer 4, version 2, medium 2
constexpr int kFiller = 32;    // fabrication number, customer location and number
constexpr int kLastField = 22; // last byte of an entry that is read

bool DigitOrBlank(uint8_t ch) {
    return (ch >= '0' && ch <= '9') || ch == ' ';
}
char BlankToZero(uint8_t ch) {
    return ch == ' ' ? '0' : static_cast<char>(ch);
}
} // namespace

void MBLayer2::PrepareHauszentraleSlaveList() {
    const uint8_t* b = Layer1.ReceiveBuffer;
    int n = Layer1.ReceiveCount.load(std::memory_order_relaxed);
    if (n < 0) n = 0;
    if (n > static_cast<int>(sizeof Layer1.ReceiveBuffer))
        n = static_cast<int>(sizeof Layer1.ReceiveBuffer);

    delete[] SlaveListText;
    SlaveListText = nullptr;
    // Room for 51 characters per 34-byte entry plus the terminator; at least
    // the terminator, so that even a short answer yields a text.
    const int size = (n / 30) * 53 > 0 ? (n / 30) * 53 : 1;
    char* text = new (std::nothrow) char[size];
    if (!text) return;
    SlaveListText = text;
    SlaveListReady = 1;
    text[0] = 0;

    int e = 0;
    while (e < n && b[e] == 0x1B)
        ++e;
    int pos = 0;
    // An entry is converted only when all its fields arrived and its text
    // fits; the rest of a list that would overflow the text is dropped.
    while (e + kLastField < n && DigitOrBlank(b[e + 1]) && pos + kEntryText < size) {
        for (int i = 1; i <= 11; ++i)
            text[pos++] = BlankToZero(b[e + i]);
        text[pos++] = static_cast<char>(b[e + 13]);
        text[pos++] = static_cast<char>(b[e + 14]);
        text[pos++] = static_cast<char>(b[e + 15]);
        text[pos++] = BlankToZero(b[e + 17]);
        text[pos++] = BlankToZero(b[e + 18]);
        text[pos++] = BlankToZero(b[e + 19]);
        text[pos++] = BlankToZero(b[e + 21]);
        text[pos++] = BlankToZero(b[e + 22]);
        text[pos] = 0;
        if (size - pos <= 34) break; // no room for the filler, and so none for another entry
        for (int i = 0; i < kFiller; ++i)
            text[pos++] = 'F';
        text[pos] = 0;

        int next = e + kLastField + 1;
        while (next < n && b[next] != 0x1B)
            ++next;
        while (next < n && b[next] == 0x1B)
            ++next;
        e = next;
    }
}
