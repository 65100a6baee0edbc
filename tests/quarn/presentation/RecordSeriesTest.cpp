// A record followed over kept transactions: which answers are readings of
// it, where the gaps are, the unit it is shown in, and the text it saves as.
#include "FrameBuilder.h"

#include "presentation/RecordSeries.h"

#include <gtest/gtest.h>

using namespace presentation_test;
using quarn::RecordKey;
using quarn::RecordSeries;
using quarn::RequestRecord;

namespace {

// Variable-structure header of meter `id` (its BCD digits, LSB first) by
// "ABC", version 1, medium 4 (heat).
Bytes Header(uint32_t id) {
    return {static_cast<uint8_t>(id),
            static_cast<uint8_t>(id >> 8),
            static_cast<uint8_t>(id >> 16),
            static_cast<uint8_t>(id >> 24),
            0x43,
            0x04,
            0x01,
            0x04,
            0x2A,
            0x00,
            0x00,
            0x00};
}

// Energy in Wh (32-bit integer), little-endian.
Bytes Energy(uint32_t wh, uint8_t dif = 0x04) {
    return {dif,
            0x03,
            static_cast<uint8_t>(wh),
            static_cast<uint8_t>(wh >> 8),
            static_cast<uint8_t>(wh >> 16),
            static_cast<uint8_t>(wh >> 24)};
}

// Flow temperature, 0.1 °C as BCD4.
Bytes FlowTemperature(uint8_t hi, uint8_t lo) {
    return {0x0A, 0x5A, lo, hi};
}

std::unique_ptr<MBTelegram> Answer(uint32_t id, uint8_t address,
                                   std::initializer_list<Bytes> records) {
    Bytes data = Header(id);
    for (const Bytes& r : records)
        data.insert(data.end(), r.begin(), r.end());
    return Decode(LongFrame(0x08, address, 0x72, data));
}

RequestRecord ReqUd2(uint8_t address, int second) {
    RequestRecord r;
    r.Bytes = {0x10, 0x7B, address, static_cast<uint8_t>(0x7B + address), 0x16};
    r.Time = "10:00:" + std::string(second < 10 ? "0" : "") + std::to_string(second);
    r.Date = "14.12.2026";
    r.Moment = 1'800'000'000'000 + second * 1000;
    return r;
}

struct Kept {
    std::vector<RequestRecord> requests;
    std::vector<std::unique_ptr<MBTelegram>> answers;
    void Add(RequestRecord r, std::unique_ptr<MBTelegram> a) {
        requests.push_back(std::move(r));
        answers.push_back(std::move(a));
    }
};

// What a series shows: the value of every point, "-" for a gap.
std::vector<std::string> Shown(const RecordSeries& s) {
    std::vector<std::string> out;
    for (const quarn::SeriesPoint& p : s.Points())
        out.push_back(s.Drawn(p) ? std::to_string(static_cast<long long>(*p.Value)) : "-");
    return out;
}

} // namespace

// The record is found by meter and meaning wherever it stands in an answer;
// another meter's answers, a storage-1 twin and a request to another address
// are no readings of it; a failed or empty reading of it is a gap.
TEST(RecordSeries, FollowsOneRecordOfOneMeterWithGaps) {
    GlobalsGuard guard;
    Kept kept;
    kept.Add(ReqUd2(1, 1), Answer(0x26000001, 1, {Energy(1000), FlowTemperature(0x06, 0x45)}));
    // Order changed and a storage-1 energy in front: the same record still.
    kept.Add(ReqUd2(1, 2),
             Answer(0x26000001, 1, {FlowTemperature(0x06, 0x50), Energy(777, 0x44), Energy(1010)}));
    kept.Add(ReqUd2(2, 3), Answer(0x26000002, 2, {Energy(5000)}));                // another meter
    kept.Add(ReqUd2(1, 4), Failed(0x0001));                                       // time-out: a gap
    kept.Add(ReqUd2(3, 5), Failed(0x0001));                                       // no one at 3
    kept.Add(ReqUd2(1, 6), Answer(0x26000001, 1, {FlowTemperature(0x06, 0x55)})); // missing
    kept.Add(ReqUd2(1, 7), Decode({0xE5}));                                       // no data: a gap
    kept.Add(ReqUd2(1, 8), Answer(0x26000001, 1, {Energy(1030)}));

    const std::optional<RecordKey> energy = quarn::RecordKeyOf(*kept.answers[0], 0);
    ASSERT_TRUE(energy);
    const RecordSeries s = quarn::BuildSeries(*energy, "energy", kept.requests, kept.answers);
    EXPECT_EQ(Shown(s), (std::vector<std::string>{"1000", "1010", "-", "-", "-", "1030"}));
    EXPECT_EQ(s.Points()[2].Time, "10:00:04");
    EXPECT_EQ(s.Points()[5].Moment, 1'800'000'008'000);
    EXPECT_EQ(s.Unit(), "Wh");
    EXPECT_EQ(s.ShownUnit().Unit, "kWh");

    // The temperature of the same answers, scaled by its VIF.
    const std::optional<RecordKey> flow = quarn::RecordKeyOf(*kept.answers[0], 1);
    ASSERT_TRUE(flow);
    const RecordSeries t = quarn::BuildSeries(*flow, "flow", kept.requests, kept.answers);
    ASSERT_EQ(t.Points().size(), 6u);
    EXPECT_DOUBLE_EQ(*t.Points()[0].Value, 64.5);
    EXPECT_DOUBLE_EQ(*t.Points()[3].Value, 65.5);
    EXPECT_EQ(t.Unit(), "°C");

    // The second meter's series takes only its own answer.
    const std::optional<RecordKey> other = quarn::RecordKeyOf(*kept.answers[2], 0);
    ASSERT_TRUE(other);
    EXPECT_EQ(Shown(quarn::BuildSeries(*other, "b", kept.requests, kept.answers)),
              (std::vector<std::string>{"5000"}));
}

// Which records can be followed at all, and the names a legend gives them.
TEST(RecordSeries, KeysAndNames) {
    GlobalsGuard guard;
    auto a = Answer(0x26000001, 1, {Energy(1), Energy(2), Energy(3, 0x44)});
    const std::optional<RecordKey> first = quarn::RecordKeyOf(*a, 0);
    const std::optional<RecordKey> second = quarn::RecordKeyOf(*a, 1);
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(first->SameRecord(*second)); // the same quantity twice
    EXPECT_EQ(quarn::RecordName(*first, "Energy 1 [Wh]"), "26000001 ABC Energy");
    EXPECT_EQ(quarn::RecordName(*second, "Energy 1 [Wh]"), "26000001 ABC Energy (#2)");
    EXPECT_EQ(quarn::RecordName(*quarn::RecordKeyOf(*a, 2), "Energy 1 [Wh]"),
              "26000001 ABC Energy (storage 1)");
    EXPECT_FALSE(quarn::RecordKeyOf(*a, 3));
    EXPECT_FALSE(quarn::RecordKeyOf(*a, -1));
    EXPECT_FALSE(quarn::RecordKeyOf(*Decode({0xE5}), 0));
}

// A value that grows from kWh into MWh stays on one axis: one unit for the
// whole series, chosen by its largest value, in the plot and in the text.
TEST(RecordSeries, OneUnitAcrossTheSeriesAndTheText) {
    GlobalsGuard guard;
    Kept kept;
    kept.Add(ReqUd2(1, 1), Answer(0x26000001, 1, {Energy(999'000)}));
    kept.Add(ReqUd2(1, 2), Failed(0x0001));
    kept.Add(ReqUd2(1, 3), Answer(0x26000001, 1, {Energy(1'500'000)}));
    const std::optional<RecordKey> key = quarn::RecordKeyOf(*kept.answers[0], 0);
    ASSERT_TRUE(key);
    const RecordSeries s =
        quarn::BuildSeries(*key, "26000001 ABC Energy", kept.requests, kept.answers);
    EXPECT_EQ(s.ShownUnit().Unit, "MWh");
    EXPECT_EQ(quarn::SeriesText({&s}), "Meter and record\tDate\tTime\tValue\tUnit\r\n"
                                       "26000001 ABC Energy\t14.12.2026\t10:00:01\t0.999\tMWh\r\n"
                                       "26000001 ABC Energy\t14.12.2026\t10:00:02\t\t\r\n"
                                       "26000001 ABC Energy\t14.12.2026\t10:00:03\t1.5\tMWh\r\n");
}
