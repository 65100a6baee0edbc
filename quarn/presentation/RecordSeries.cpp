/*
 * Identifies a data record by its meter and its record coding, finds it again in each later answer
 * and collects its values as time points. RecordKeyOf builds the key from a decoded
 * variable-structure answer, and RecordName labels it. BuildSeries feeds every request/answer pair
 * into RecordSeries::Add, and SeriesText writes the points as table lines. A series takes its unit
 * from the first value read; ShownUnit and Drawn then decide the scaling and which points share
 * that unit.
 */
#include "presentation/RecordSeries.h"

#include "base/TextBasics.h"
#include "pelka/MBTelegram.h"
#include "presentation/AnswerFormat.h"
#include "presentation/ReadableValue.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace quarn {

namespace {

// Only long answers of either variable-structure kind hold records that can be keyed.
bool Variable(const MBTelegram& t) {
    return t.AnswerType == 3 &&
           (t.AnswerKind == MBL7_KIND_VARIABLE_M1 || t.AnswerKind == MBL7_KIND_VARIABLE_M2);
}

// Records with a special DIF or without VIB bytes are never keyed or plotted.
bool Plottable(const DStruct& r) {
    return r.SpecialDIF == 0 && r.VIB != nullptr && r.VIBLength > 0;
}

// Lengths are compared first, so std::equal walks only r.VIBLength bytes.
bool SameMeaning(const DStruct& r, const RecordKey& k) {
    return r.Function == k.Function && r.StorageNumber == k.StorageNumber && r.Tariff == k.Tariff &&
           r.SubUnit == k.SubUnit && static_cast<size_t>(r.VIBLength) == k.Vib.size() &&
           std::equal(k.Vib.begin(), k.Vib.end(), r.VIB);
}

bool SameMeter(const MBTelegram& t, const RecordKey& k) {
    return t.Id == k.Id && t.Manufacturer == k.Manufacturer && t.Medium == k.Medium;
}

// Describes the VIB in a zeroed buffer and sets its last byte to zero, so the result is a bounded
// string even when interpretation fills the buffer.
std::string VibText(MBTelegram& t, const DStruct& r) {
    char text[MBL7_VIB_TEXT_SIZE];
    text[0] = 0;
    t.VIBInterpret(r.VIB, r.VIBLength, text, static_cast<int>(sizeof text));
    text[sizeof text - 1] = 0;
    return text;
}

// A REQ_UD1 or REQ_UD2 (with or without FCV and FCB) as a short frame: the
// address it went to, else -1.
int DataRequestAddress(const std::vector<uint8_t>& bytes) {
    if (bytes.size() != 5 || bytes[0] != 0x10 || bytes[4] != 0x16) return -1;
    // Masking with 0x4F ignores bits 0x10 and 0x20, so 0x5B and 0x7B both match 0x4B; the address
    // byte follows the control byte.
    const uint8_t function = bytes[1] & 0x4F;
    return function == 0x4A || function == 0x4B ? bytes[2] : -1;
}

// The moment of a record kept without one, from its local date and time.
int64_t MomentOf(const RequestRecord& r) {
    // A stored moment is used as it is; otherwise date and time are read as day.month.year and
    // hour:minute:second.
    if (r.Moment != 0) return r.Moment;
    std::tm t{};
    if (std::sscanf(r.Date.c_str(), "%2d.%2d.%4d", &t.tm_mday, &t.tm_mon, &t.tm_year) != 3 ||
        std::sscanf(r.Time.c_str(), "%2d:%2d:%2d", &t.tm_hour, &t.tm_min, &t.tm_sec) != 3)
        return 0;
    t.tm_mon -= 1;
    t.tm_year -= 1900;
    // tm_isdst -1 lets mktime decide daylight saving for the local time. A failed parse or mktime
    // gives 0, and seconds are turned into milliseconds.
    t.tm_isdst = -1;
    const std::time_t s = std::mktime(&t);
    return s == static_cast<std::time_t>(-1) ? 0 : static_cast<int64_t>(s) * 1000;
}

std::string Number(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

bool Prefixable(const std::string& unit) {
    return unit == "Wh" || unit == "W" || unit == "J";
}

} // namespace

// Address is not compared; it only tells where unanswered requests went.
bool RecordKey::SameRecord(const RecordKey& o) const {
    return Id == o.Id && Manufacturer == o.Manufacturer && Medium == o.Medium &&
           Function == o.Function && StorageNumber == o.StorageNumber && Tariff == o.Tariff &&
           SubUnit == o.SubUnit && Vib == o.Vib && Occurrence == o.Occurrence;
}

std::optional<RecordKey> RecordKeyOf(const MBTelegram& answer, int index) {
    if (!Variable(answer) || !answer.Records || index < 0 || index >= answer.RecordCount)
        return std::nullopt;
    const DStruct& r = answer.Records[index];
    if (!Plottable(r)) return std::nullopt;
    RecordKey k;
    k.Id = answer.Id;
    k.Manufacturer = answer.Manufacturer;
    k.Medium = answer.Medium;
    k.Function = r.Function;
    k.StorageNumber = r.StorageNumber;
    k.Tariff = r.Tariff;
    k.SubUnit = r.SubUnit;
    k.Vib.assign(r.VIB, r.VIB + r.VIBLength);
    k.Address = answer.AField;
    // Occurrence counts the earlier plottable records coded alike: the third such record of an
    // answer gets 2, which Add uses to pick the same one again.
    for (int i = 0; i < index; ++i)
        if (Plottable(answer.Records[i]) && SameMeaning(answer.Records[i], k)) ++k.Occurrence;
    return k;
}

std::string RecordName(const RecordKey& key, std::string_view vibText) {
    char meter[16];
    // The identification as eight hex digits, as in "26000001".
    std::snprintf(meter, sizeof meter, "%08X", static_cast<unsigned>(key.Id));
    char man[4] = {};
    MBTelegram::ExtractManufacturer(key.Manufacturer, man);
    // The quantity without the multiplier and the unit the axis shows.
    std::string_view quantity = Trim(vibText.substr(0, vibText.rfind('[')));
    // A trailing word made only of digits and dots is the multiplier and is removed, so "Flow
    // Temperature 100 [m°C]" gives "Flow Temperature". Without '[' the whole text is used.
    const size_t blank = quantity.find_last_of(' ');
    if (blank != std::string_view::npos &&
        quantity.find_first_not_of("0123456789.", blank + 1) == std::string_view::npos)
        quantity = Trim(quantity.substr(0, blank));
    std::string name = std::string(meter) + " " + man + " " + std::string(quantity);
    std::string more;
    const auto add = [&more](const std::string& part) {
        more += more.empty() ? " (" : ", ";
        more += part;
    };
    // Only non-zero parts are listed, e.g. " (storage 1, tariff 2)". The occurrence is counted
    // from 1, so Occurrence 1 reads "#2".
    if (key.StorageNumber != 0) add("storage " + std::to_string(key.StorageNumber));
    if (key.Tariff != 0) add("tariff " + std::to_string(key.Tariff));
    if (key.SubUnit != 0) add("subunit " + std::to_string(key.SubUnit));
    if (key.Function != 0) add(FunctionName(key.Function));
    if (key.Occurrence != 0) add("#" + std::to_string(key.Occurrence + 1));
    if (!more.empty()) name += more + ")";
    // A plain-text unit from the wire must not split the text file's columns.
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '.';
    return name;
}

RecordSeries::RecordSeries(RecordKey key, std::string name)
    : key_(std::move(key)), name_(std::move(name)) {}

bool RecordSeries::Add(const RequestRecord& request, MBTelegram* answer) {
    SeriesPoint p;
    p.Moment = MomentOf(request);
    p.Date = request.Date;
    p.Time = request.Time;
    // A long answer is checked as a reading of this meter. Anything else (no answer, or another
    // answer type) can only add a gap for a data request.
    if (answer && answer->AnswerType == 3) {
        // Another meter's answer is no reading of this one.
        if (!Variable(*answer) || !SameMeter(*answer, key_)) return false;
        // The address is refreshed from every answer of the meter, so later unanswered requests
        // are matched to the address it answered from last.
        key_.Address = answer->AField;
        int seen = 0;
        for (int i = 0; answer->Records && i < answer->RecordCount; ++i) {
            const DStruct& r = answer->Records[i];
            // seen counts matching records; only the Occurrence-th one is read, and the loop ends
            // there. When no record matches, the point keeps no value and becomes a gap.
            if (!Plottable(r) || !SameMeaning(r, key_) || seen++ != key_.Occurrence) continue;
            char made[MBL7_VALUE_TEXT_SIZE];
            int length = 0;
            const char* value =
                answer->ValueTextOf(i, made, static_cast<int>(sizeof made), &length);
            if (std::optional<ScaledReading> v =
                    ScaledValueOf(VibText(*answer, r), value ? std::string_view(value) : "")) {
                p.Value = v->Value;
                p.Unit = std::move(v->Unit);
                // The first value read fixes the series unit; later values in other units are kept
                // but not drawn.
                if (unit_.empty()) unit_ = p.Unit;
            }
            break;
        }
    } else if (DataRequestAddress(request.Bytes) < 0 ||
               DataRequestAddress(request.Bytes) != key_.Address) {
        // Without a long answer, a gap is added only for a REQ_UD1/REQ_UD2 to the key's address;
        // while Address is still -1, no request matches.
        return false;
    }
    points_.push_back(std::move(p));
    return true;
}

bool RecordSeries::Drawn(const SeriesPoint& point) const {
    // Values that are NaN or infinite never count as drawn.
    return point.Value.has_value() && std::isfinite(*point.Value) && point.Unit == unit_;
}

RecordSeries::Shown RecordSeries::ShownUnit() const {
    Shown s;
    s.Unit = unit_;
    // Only Wh, W and J are rescaled, with the factor following the largest drawn magnitude. For
    // example, a largest value of 2500 Wh gives factor 1e-3 and kWh, so 1200 Wh shows as 1.2.
    if (!Prefixable(unit_)) return s;
    double largest = 0;
    for (const SeriesPoint& p : points_)
        if (Drawn(p)) largest = std::max(largest, std::fabs(*p.Value));
    if (largest >= 1e6) {
        s.Factor = 1e-6;
        s.Unit.insert(0, "M");
    } else if (largest >= 1e3) {
        s.Factor = 1e-3;
        s.Unit.insert(0, "k");
    }
    return s;
}

RecordSeries BuildSeries(const RecordKey& key, std::string name,
                         const std::vector<RequestRecord>& requests,
                         const std::vector<std::unique_ptr<MBTelegram>>& answers) {
    RecordSeries series(key, std::move(name));
    // Request i goes with answer i, and requests beyond the answers count as unanswered; points
    // that Add rejects are skipped.
    for (size_t i = 0; i < requests.size(); ++i)
        series.Add(requests[i], i < answers.size() ? answers[i].get() : nullptr);
    return series;
}

std::string SeriesText(const std::vector<const RecordSeries*>& series) {
    std::string text = "Meter and record\tDate\tTime\tValue\tUnit\r\n";
    for (const RecordSeries* s : series) {
        // Each series is scaled by its own ShownUnit.
        const RecordSeries::Shown shown = s->ShownUnit();
        for (const SeriesPoint& p : s->Points()) {
            text += s->Name() + '\t' + p.Date + '\t' + p.Time + '\t';
            if (s->Drawn(p)) {
                text += Number(*p.Value * shown.Factor) + '\t' + shown.Unit;
            } else if (p.Value) {
                // Read, but in a unit the series does not share.
                text += Number(*p.Value) + '\t' + p.Unit;
            } else {
                // A gap leaves value and unit empty: this TAB plus the one before it keeps all
                // five columns.
                text += '\t';
            }
            text += "\r\n";
        }
    }
    return text;
}

} // namespace quarn
