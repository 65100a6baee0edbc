// The record walk's choices that the whole-answer decoding shares.
#pragma once

#include <cstdint>

namespace pelka::decode {

// 1 when the plain-text VIBs of this frame are read text first (length and
// text before the VIFEs), 0 when VIFEs first.
int PlainTextFirst(const uint8_t* frame, int len);

// Records of the counting walk in the given plain-text order.
int CountRecords(const uint8_t* frame, int len, int textFirst);

} // namespace pelka::decode
