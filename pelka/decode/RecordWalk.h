// The record walk's choices that the whole-answer decoding shares.
#pragma once

#include <cstdint>

struct DStruct;

namespace pelka::decode {

// How an answer's records are read: the plain-text order (1 length and text
// before the VIFEs, 0 VIFEs first) and the number of records of that walk.
struct RecordPlan {
    int textFirst;
    int count;
};
RecordPlan PlanRecords(const uint8_t* frame, int len);

#define PELKA_HIDDEN __attribute__((visibility("hidden")))

// One data field at frame[*position] (mode1: least significant byte first).
// value carries the unit's factor in and the value out; the text goes to text
// (MBL7_VALUE_TEXT_SIZE bytes) unless it is null. Returns the text length the
// record keeps, -1 when the field has no text.
PELKA_HIDDEN int DecodeField(bool mode1, int dataFieldCode, const uint8_t* frame, int length,
                             int* position, int64_t* value, float* realValue, char* text);

// Whether the record's value is shown as a date and/or time (by its VIB).
PELKA_HIDDEN bool IsTimeRecord(const DStruct& r);

// The value text of a decoded record whose text is still to be made, from the
// telegram's frame copy, into text (MBL7_VALUE_TEXT_SIZE bytes); its length,
// or -1 when the record has none.
PELKA_HIDDEN int RecordValueText(const DStruct& r, bool mode1, const uint8_t* frame,
                                 int frameLength, char* text);

} // namespace pelka::decode
