// One data record of one meter followed across transactions: the points a
// plot of the record over time draws, and the same points as text. A record
// is known by its meter (identification, manufacturer, medium) and by what
// its DIF/DIFEs and VIF/VIFEs say (function, storage, tariff, subunit and the
// VIB bytes), so it is found again wherever it stands in a later answer.
#pragma once

#include "base/RequestRecord.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class MBTelegram;

namespace quarn {

struct RecordKey {
    uint32_t Id = 0;
    uint16_t Manufacturer = 0;
    int32_t Medium = 0;
    int32_t Function = 0;
    int64_t StorageNumber = 0;
    int32_t Tariff = 0;
    int32_t SubUnit = 0;
    std::vector<uint8_t> Vib;
    // The n-th record (from 0) of an answer with all of the above alike: a
    // meter may send the same quantity twice.
    int Occurrence = 0;
    // The primary address the meter answered from; not part of what the
    // record is, but where a request that got no answer was meant for it.
    int Address = -1;

    bool SameRecord(const RecordKey& other) const;
};

// The key of record `index` of a decoded variable-structure answer; none for
// other answers, manufacturer data and records without a VIB.
std::optional<RecordKey> RecordKeyOf(const MBTelegram& answer, int index);

// The name a legend gives a record: "26000001 QHX Energy", with storage,
// tariff, subunit and function when they are not the plain current value.
std::string RecordName(const RecordKey& key, std::string_view vibText);

struct SeriesPoint {
    int64_t Moment = 0; // milliseconds since the epoch
    std::string Date;   // dd.mm.yyyy
    std::string Time;   // hh:mm:ss
    // None: the reading failed or the answer lacked the record (a gap).
    std::optional<double> Value;
    std::string Unit; // of Value; a point in another unit than the series' is a gap too
};

class RecordSeries {
  public:
    RecordSeries(RecordKey key, std::string name);

    // Looks at one finished transaction; a point is added when it was a
    // reading of the meter: an answer of the meter (the record's value, or a
    // gap when the record is missing or holds no number), or a data request
    // to the meter's address that got no answer of a meter (a gap). True
    // when a point was added.
    bool Add(const RequestRecord& request, MBTelegram* answer);

    const RecordKey& Key() const { return key_; }
    const std::string& Name() const { return name_; }
    const std::vector<SeriesPoint>& Points() const { return points_; }
    // The unit of the first value; empty before one came.
    const std::string& Unit() const { return unit_; }
    // Whether a point is drawn: it has a value in the series' unit.
    bool Drawn(const SeriesPoint& point) const;

    // How the values are shown: energy and power in k or M once the largest
    // drawn value reaches a thousand or a million of the plain unit.
    struct Shown {
        double Factor = 1;
        std::string Unit;
    };
    Shown ShownUnit() const;

  private:
    RecordKey key_;
    std::string name_;
    std::string unit_;
    std::vector<SeriesPoint> points_;
};

// The series of `key` over the transactions kept so far (request n with
// answer n, as the list shows them).
RecordSeries BuildSeries(const RecordKey& key, std::string name,
                         const std::vector<RequestRecord>& requests,
                         const std::vector<std::unique_ptr<MBTelegram>>& answers);

// The series as a TAB-separated table, one line per point:
// "Meter and record", "Date", "Time", "Value", "Unit"; a gap has no value.
std::string SeriesText(const std::vector<const RecordSeries*>& series);

} // namespace quarn
