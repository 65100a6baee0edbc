// Length of a variable-length data field (DIF code 13) from its LVAR byte.
#pragma once

namespace pelka::decode {
// Bytes that follow the LVAR byte, or -1 for the undefined values FBh…FFh.
// F0h…FAh are binary numbers of 4 × (LVAR − ECh) bytes (16 … 56), the length
// real meters send; counting them as LVAR − F0h bytes would read their data as
// further records.
constexpr int LvarDataBytes(int lvar) {
    if (lvar < 0xC0) return lvar;               // ASCII text
    if (lvar < 0xE0) return lvar & 0x0F;        // positive (Cx) or negative (Dx) BCD
    if (lvar < 0xF0) return lvar - 0xE0;        // binary number
    if (lvar <= 0xFA) return 4 * (lvar - 0xEC); // large binary number
    return -1;
}
static_assert(LvarDataBytes(0xF0) == 16 && LvarDataBytes(0xFA) == 56);
} // namespace pelka::decode
