// The record walk's choices that the whole-answer decoding shares.
#pragma once

#include <cstdint>

namespace pelka::decode {

// How an answer's records are read: the plain-text order (1 length and text
// before the VIFEs, 0 VIFEs first) and the number of records of that walk.
struct RecordPlan {
    int textFirst;
    int count;
};
RecordPlan PlanRecords(const uint8_t* frame, int len);

} // namespace pelka::decode
