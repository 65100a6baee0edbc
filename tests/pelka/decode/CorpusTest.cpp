// Every telegram of the real-meter corpus, decoded and compared with the
// readings an independent decoder took from it: header fields and, per record,
// coordinates, function, and the value scaled to the unit of the reading.
#include "pelka/MBTelegram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string Tag(const std::string& xml, const std::string& tag, bool* present = nullptr) {
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    const size_t a = xml.find(open);
    if (present) *present = a != std::string::npos;
    if (a == std::string::npos) return "";
    const size_t b = xml.find(close, a);
    std::string v = xml.substr(a + open.size(), b - a - open.size());
    size_t amp;
    while ((amp = v.find("&amp;")) != std::string::npos)
        v.replace(amp, 5, "&");
    return v;
}

struct ExpectedRecord {
    std::string function, unit, quantity, value;
    long storage = 0, tariff = 0, device = 0;
};

struct Expected {
    std::string id, manufacturer, version, medium, access, status, signature;
    std::vector<ExpectedRecord> records;
};

Expected ParseReading(const std::string& xml) {
    Expected e;
    const std::string slave = Tag(xml, "SlaveInformation");
    e.id = Tag(slave, "Id");
    e.manufacturer = Tag(slave, "Manufacturer");
    e.version = Tag(slave, "Version");
    e.medium = Tag(slave, "Medium");
    e.access = Tag(slave, "AccessNumber");
    e.status = Tag(slave, "Status");
    e.signature = Tag(slave, "Signature");
    size_t p = 0;
    while ((p = xml.find("<DataRecord", p)) != std::string::npos) {
        const size_t q = xml.find("</DataRecord>", p);
        const std::string rec = xml.substr(p, q - p);
        ExpectedRecord r;
        r.function = Tag(rec, "Function");
        r.unit = Tag(rec, "Unit");
        r.quantity = Tag(rec, "Quantity");
        r.value = Tag(rec, "Value");
        r.storage = std::stol("0" + Tag(rec, "StorageNumber"));
        r.tariff = std::stol("0" + Tag(rec, "Tariff"));
        r.device = std::stol("0" + Tag(rec, "Device"));
        e.records.push_back(r);
        p = q;
    }
    return e;
}

std::vector<uint8_t> ParseHex(const std::string& text) {
    std::vector<uint8_t> out;
    std::istringstream in(text);
    std::string b;
    while (in >> b)
        out.push_back(static_cast<uint8_t>(std::stoul(b, nullptr, 16)));
    return out;
}

bool ParseNumber(const std::string& s, double* v) {
    if (s.empty()) return false;
    char* end = nullptr;
    *v = std::strtod(s.c_str(), &end);
    return end && *end == 0;
}

// Medium texts of the reading and our medium codes (variable structure).
const std::map<std::string, int> kMedia = {
    {"Other", 0x00},
    {"Oil", 0x01},
    {"Electricity", 0x02},
    {"Gas", 0x03},
    {"Heat: Outlet", 0x04},
    {"Warm water (30-90°C)", 0x06},
    {"Water", 0x07},
    {"Heat Cost Allocator", 0x08},
    {"Heat: Inlet", 0x0C},
    {"Heat / Cooling load meter", 0x0D},
    {"Bus/System", 0x0E},
    {"Cold water", 0x16},
    {"Breaker: Electricity", 0x20},
};

// The same for the 4-bit medium of the fixed data structure.
const std::map<std::string, int> kFixedMedia = {{"Water", 0x07}};

// Factor from the base unit that VIBInterpret2 names for a group to the SI
// unit of the reading.
double GroupToReading(int group) {
    switch (group) {
    case 1:
        return 1000.0; // kWh -> Wh
    case 2:
        return 1e6; // MJ -> J
    case 5:
        return 1000.0; // kW -> W
    case 6:
        return 1e6; // MJ/h -> J/h
    default:
        return 1.0; // m3, kg, m3/h, °C, K, bar, HCA, V, A
    }
}

// Seconds per unit of the time quantities, by the two unit bits.
double TimeUnit(int bits, bool longUnits = false) {
    static const double shortUnits[4] = {1, 60, 3600, 86400};
    static const double calendar[4] = {3600, 86400, 2629800, 31557600}; // h, d, months, years
    return longUnits ? calendar[bits & 3] : shortUnits[bits & 3];
}

// The value of our record in the unit of the reading, if it is a number.
bool OurScaledValue(MBTelegram& t, const DStruct& r, double* out) {
    const double raw =
        r.DataFieldCode == 5 ? static_cast<double>(r.RealValue) : static_cast<double>(r.IntValue);
    char text[MBL7_VIB_TEXT_SIZE];
    int group = 0;
    double mult = 1;
    t.VIBInterpret2(r.VIB, r.VIBLength, text, &group, &mult);
    if (group != 99) {
        *out = raw * mult * GroupToReading(group);
        return true;
    }
    const uint8_t vif = r.VIBLength ? r.VIB[0] : 0;
    const uint8_t code = vif & 0x7F;
    double f = 1;
    if (code >= 0x20 && code <= 0x27)
        f = TimeUnit(code); // on/operating time
    else if (code >= 0x70 && code <= 0x77)
        f = TimeUnit(code);
    else if (vif == 0xFD && r.VIBLength > 1) {
        const uint8_t fd = r.VIB[1] & 0x7F;
        if (fd >= 0x2C && fd <= 0x2F) f = TimeUnit(fd);
        if (fd == 0x6C || fd == 0x6D) f = TimeUnit(fd - 0x6C, true); // battery h, d
    } else if (vif == 0xFB && r.VIBLength > 1) {
        const uint8_t fb = r.VIB[1] & 0x7F;
        if (fb == 0x1A) f = 0.1; // relative humidity 0.1 %
    }
    *out = raw * f;
    return true;
}

// The value keeps the scale of a VIFE correction factor (70h-77h: 10^(n-6),
// 7Dh: 10^3); only the description names it. The reading applies it.
double VIFEScale(const DStruct& r) {
    if (!r.VIB || r.VIBLength < 1) return 1;
    int from = 1, to = r.VIBLength;
    if ((r.VIB[0] & 0x7F) == 0x7C) {
        from = r.VIB[1] + 3;
        to = r.VIBLength + 1;
    } else if (r.VIB[0] == 0xFB || r.VIB[0] == 0xFD) {
        from = 2;
    }
    double f = 1;
    for (int i = from; i < to; ++i) {
        const int v = r.VIB[i] & 0x7F;
        if (v >= 0x70 && v <= 0x77) f *= std::pow(10.0, v - 0x76);
        if (v == 0x7D) f *= 1000;
    }
    return f;
}

// "dd.mm.yyyy hh:mm[:ss]" -> "yyyy-mm-ddThh:mm:ss" in the reading's form.
std::string OurDate(const char* text, bool withTime) {
    int d = 0, m = 0, y = 0, hh = 0, mm = 0, ss = 0;
    const char* s = text[0] == 'S' ? text + 1 : text;
    if (std::sscanf(s, "%d.%d.%d %d:%d:%d", &d, &m, &y, &hh, &mm, &ss) < 3) return text;
    char buf[40];
    if (withTime)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", y, m, d, hh, mm, ss);
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
}

std::string HexOf(const uint8_t* b, int n, bool reversed) {
    std::string s;
    char h[4];
    for (int i = 0; i < n; ++i) {
        std::snprintf(h, sizeof h, "%02X", b[reversed ? n - 1 - i : i]);
        if (!s.empty()) s += ' ';
        s += h;
    }
    return s;
}

// Places where our decoding deliberately differs from the reading, and why.
struct Difference {
    const char* frame;
    int record; // index among our records without idle fillers
    const char* why;
};
const Difference kDifferences[] = {
    {"ELS_Elster-F96-Plus", 4, "BCD top nibble D is an error mark: value 0, not 13131113"},
    {"ELS_Elster-F96-Plus", 5, "BCD top nibble D is an error mark: value 0, not 131113"},
    {"REL-Relay-Padpuls2", 1, "the reading blanks a type F date whose invalid bit is set"},
    {"amt_calec_mb", 6, "two-digit years below 97 belong to the 2000s (96 -> 2096)"},
    {"itron_bm_+m", 2, "a date record of value 0 keeps the text 0 of value decoding"},
    {"siemens_water", 3, "a date record of value 0 keeps the text 0 of value decoding"},
    {"landis+gyr_ultraheat_t230", 32, "a year field above 99 shows as ----"},
    {"sen_pollutherm", 2, "VIF 7Bh without table byte: the reading left the record empty"},
};

const Difference* FindDifference(const std::string& frame, int record) {
    for (const Difference& d : kDifferences)
        if (frame == d.frame && record == d.record) return &d;
    return nullptr;
}

std::vector<std::string> CorpusFrames() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::path(QP_CORPUS_DIR) / "real-meters"))
        if (e.path().extension() == ".hex") names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Corpus : public ::testing::TestWithParam<std::tuple<std::string, int>> {};

TEST_P(Corpus, AgreesWithIndependentReading) {
    const std::string name = std::get<0>(GetParam());
    const int withoutMultiplier = std::get<1>(GetParam());
    const fs::path dir = fs::path(QP_CORPUS_DIR) / "real-meters";
    const std::vector<uint8_t> frame = ParseHex(ReadFile(dir / (name + ".hex")));
    const Expected e = ParseReading(ReadFile(dir / (name + ".norm.xml")));
    ASSERT_GE(frame.size(), 9u);

    PelkaResetGlobals();
    PelkaOption.OnlyUnitsWithoutMultiplier = withoutMultiplier;
    // Default options throughout: the meters that put a plain-text unit before
    // its VIFEs (ELV-Elvaco-CMa10, THI_cma10, elv_temp_humid) read completely too.
    MBTelegram t;
    t.InterpretAnswer(3, frame[4], frame[5], frame[6], frame.data(),
                      static_cast<int>(frame.size()));
    t.MakeValueTexts();

    // Header
    const bool fixed = t.AnswerKind == MBL7_KIND_FIXED_M1;
    ASSERT_TRUE(fixed || t.AnswerKind == MBL7_KIND_VARIABLE_M1) << "kind " << t.AnswerKind;
    char id[16];
    std::snprintf(id, sizeof id, "%X", t.Id);
    EXPECT_EQ(e.id, id);
    EXPECT_EQ(std::stoi(e.access), t.AccessNumber);
    EXPECT_EQ(std::stoi(e.status, nullptr, 16), t.StatusByte);
    if (fixed) {
        ASSERT_TRUE(kFixedMedia.count(e.medium)) << e.medium;
        EXPECT_EQ(kFixedMedia.at(e.medium), t.Medium);
    } else {
        EXPECT_EQ(e.manufacturer, t.ManufacturerText);
        EXPECT_EQ(std::stoi(e.version), t.Version);
        EXPECT_EQ(std::stoi(e.signature, nullptr, 16), t.Signature);
        ASSERT_TRUE(kMedia.count(e.medium)) << e.medium;
        EXPECT_EQ(kMedia.at(e.medium), t.Medium);
    }

    // Records. Idle fillers (DIF 2Fh) are records of their own here; the
    // reading skips them.
    std::vector<const DStruct*> ours;
    for (int i = 0; i < t.RecordCount; ++i) {
        EXPECT_EQ(0, t.Records[i].Status) << "record " << i;
        if (t.Records[i].SpecialDIF != 0x2F) ours.push_back(&t.Records[i]);
    }
    size_t expectedCount = e.records.size();
    if (FindDifference(name, static_cast<int>(expectedCount))) ++expectedCount;
    ASSERT_EQ(expectedCount, ours.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        const DStruct& r = *ours[i];
        if (const Difference* d = FindDifference(name, static_cast<int>(i))) {
            SUCCEED() << d->why;
            continue;
        }
        ASSERT_LT(i, e.records.size());
        const ExpectedRecord& x = e.records[i];
        if (x.function == "Manufacturer specific" || x.function == "More records follow") {
            EXPECT_EQ(x.function == "Manufacturer specific" ? 0x0F : 0x1F, r.SpecialDIF);
            // The reading dumps these bytes last one first.
            const std::string hex =
                HexOf(reinterpret_cast<const uint8_t*>(r.ValueText), r.ValueTextLength, true);
            EXPECT_EQ(x.value, hex);
            continue;
        }
        static const std::map<std::string, int> kFunctions = {{"Instantaneous value", 0},
                                                              {"Maximum value", 1},
                                                              {"Minimum value", 2},
                                                              {"Value during error state", 3},
                                                              {"Actual value", 0}};
        ASSERT_TRUE(kFunctions.count(x.function)) << x.function;
        EXPECT_EQ(kFunctions.at(x.function), r.Function);
        EXPECT_EQ(x.storage, r.StorageNumber);
        EXPECT_EQ(x.tariff, r.Tariff);
        EXPECT_EQ(x.device, r.SubUnit);

        double want = 0;
        const char* text = r.ValueText ? r.ValueText : "";
        if (x.quantity.rfind("Time point", 0) == 0) {
            EXPECT_EQ(x.value, OurDate(text, x.quantity.find("time)") != std::string::npos))
                << text;
        } else if (ParseNumber(x.value, &want)) {
            double got = 0;
            ASSERT_TRUE(OurScaledValue(t, r, &got));
            if (x.unit == "l") got *= 1000; // the reading keeps litres here
            got *= VIFEScale(r);
            EXPECT_NEAR(want, got, 1e-6 * std::max(1.0, std::fabs(want)))
                << "unit " << x.unit << ", text " << text;
        } else {
            // Text or bytes: ours as text, its hex digits in either byte order, or
            // a binary number whose hex text is the reading's bytes without blanks.
            std::string ours = text;
            std::string readingDigits = x.value;
            std::erase(readingDigits, ' ');
            const bool same = x.value == ours || readingDigits == ours ||
                              x.value == HexOf(reinterpret_cast<const uint8_t*>(text),
                                               static_cast<int>(ours.size()), false);
            EXPECT_TRUE(same) << "reading '" << x.value << "' ours '" << ours << "'";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RealMeters, Corpus,
                         ::testing::Combine(::testing::ValuesIn(CorpusFrames()),
                                            ::testing::Values(0, 1)),
                         [](const auto& info) {
                             std::string n = std::get<0>(info.param);
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n + (std::get<1>(info.param) ? "_folded" : "_raw");
                         });

} // namespace
