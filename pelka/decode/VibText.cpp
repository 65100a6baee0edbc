// Descriptions of value information blocks, the non-metric relabelling and
// the decimal multiplier named in a unit text.
#include "DecodeText.h"
#include "pelka/MBTelegram.h"

#include <cstring>

using pelka::LanguageSlot;
using pelka::decode::TextOut;

namespace {

// 10^(k - 12) for k = 0 ... 18.
constexpr double kPow10[19] = {1e-12, 1e-11, 1e-10, 1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3,
                               1e-2,  1e-1,  1e0,   1e1,  1e2,  1e3,  1e4,  1e5,  1e6};
constexpr double Pow10(int e) {
    return kPow10[e + 12];
}

// A run of codes that share a base unit: code first + n has the multiplier
// scale x 10^(exp0 + n).
struct UnitGroup {
    uint8_t first, last;
    int group;
    uint8_t baseRow;
    int exp0;
    double scale;
};

// Variable structure, VIF & 7Fh.
constexpr UnitGroup kVarGroups[] = {
    {0x00, 0x07, 1, 0x06, -6, 1.0},  {0x08, 0x0F, 2, 0x0E, -6, 1.0},
    {0x10, 0x17, 3, 0x16, -6, 1.0},  {0x18, 0x1F, 4, 0x1B, -3, 1.0},
    {0x28, 0x2F, 5, 0x2E, -6, 1.0},  {0x30, 0x37, 6, 0x36, -6, 1.0},
    {0x38, 0x3F, 7, 0x3E, -6, 1.0},  {0x40, 0x47, 7, 0x3E, -6, 6.0},
    {0x48, 0x4F, 7, 0x3E, -6, 3.6},  {0x50, 0x57, 8, 0x53, -3, 1.0},
    {0x58, 0x5B, 9, 0x5B, -3, 1.0},  {0x5C, 0x5F, 10, 0x5F, -3, 1.0},
    {0x60, 0x63, 11, 0x63, -3, 1.0}, {0x64, 0x67, 12, 0x67, -3, 1.0},
    {0x68, 0x6B, 13, 0x6B, -3, 1.0}, {0x6E, 0x6E, 14, 0x6E, 0, 1.0},
};

// After VIF FBh, table byte & 7Fh; the base row is one of MBL7_VIFVar.
constexpr UnitGroup kFBGroups[] = {
    {0x00, 0x01, 1, 0x06, 2, 1.0}, {0x08, 0x09, 2, 0x0E, 2, 1.0}, {0x10, 0x11, 3, 0x16, 2, 1.0},
    {0x18, 0x19, 4, 0x1B, 5, 1.0}, {0x28, 0x29, 5, 0x2E, 2, 1.0}, {0x30, 0x31, 6, 0x36, 2, 1.0},
};

// After VIF FDh, table byte & 7Fh; the base row is one of MBL7_VIFVarFD.
constexpr UnitGroup kFDGroups[] = {
    {0x40, 0x4F, 15, 0x49, -9, 1.0},
    {0x50, 0x5F, 16, 0x5C, -12, 1.0},
};

// Fixed structure, unit code & 3Fh; the base row is one of MBL7_VIFVar.
constexpr UnitGroup kFixGroups[] = {
    {0x02, 0x0A, 1, 0x06, -3, 1.0}, {0x0B, 0x13, 2, 0x0E, -3, 1.0}, {0x14, 0x1C, 5, 0x2E, -3, 1.0},
    {0x1D, 0x25, 6, 0x36, -3, 1.0}, {0x26, 0x2E, 3, 0x16, -6, 1.0}, {0x2F, 0x37, 7, 0x3E, -6, 1.0},
    {0x38, 0x38, 9, 0x5B, -3, 1.0}, {0x39, 0x39, 14, 0x6E, 0, 1.0},
};

template <size_t N> const UnitGroup* FindGroup(const UnitGroup (&groups)[N], int code) {
    for (const UnitGroup& g : groups)
        if (code >= g.first && code <= g.last) return &g;
    return nullptr;
}

double GroupMultiplier(const UnitGroup& g, int code) {
    return g.scale * Pow10(g.exp0 + (code - g.first));
}

struct Replacement {
    const char* from;
    const char* to;
};
// Applied in this order; a later pair never matches what an earlier one wrote.
constexpr Replacement kNonMetric[] = {
    {"[mWh]", "[BTU]"},
    {"[Wh]", "[kBTU]"},
    {"[kWh]", "[MBTU]"},
    {"[ml]", "[mUSgal]"},
    {"[l]", "[USgal]"},
    {"[m3]", "[kUSgal]"},
    {"[µl/min]", "[µUSgal/min]"},
    {"[ml/min]", "[mUSgal/min]"},
    {"[l/min]", "[USgal/min]"},
    {"[m3/min]", "[kUSgal/min]"},
    {"[mW]", "[µBTU/s]"},
    {"[W]", "[mBTU/s]"},
    {"[kW]", "[BTU/s]"},
    {"[m°C]", "[m°F]"},
    {"[°C]", "[°F]"},
    {"[mK]", "[m°F]"},
    {"[K]", "[°F]"},
};

// Lengths of the table texts, worked out once: a description is a few table
// texts, and copying a text of known length beats copying up to its end.
struct TextLengths {
    uint8_t var[128][3], fb[128][3], fd[128][3], vife[128][3], vifeFC[128][3], fix[64][3];

    template <size_t Rows, size_t Width>
    static void Measure(const char (&table)[Rows][3][Width], uint8_t (&lengths)[Rows][3]) {
        for (size_t r = 0; r < Rows; ++r)
            for (size_t l = 0; l < 3; ++l)
                lengths[r][l] = static_cast<uint8_t>(strnlen(table[r][l], Width - 1));
    }
    TextLengths() {
        Measure(MBL7_VIFVar, var);
        Measure(MBL7_VIFVarFB, fb);
        Measure(MBL7_VIFVarFD, fd);
        Measure(MBL7_VIFEVar, vife);
        Measure(MBL7_VIFEVarFC, vifeFC);
        Measure(MBL7_FixUnits, fix);
    }
};

// Measured when the library is loaded: a description reads them without a
// guarded first use.
const TextLengths kLengths;

const TextLengths& Lengths() {
    return kLengths;
}

template <size_t Rows, size_t Width>
void AddRow(TextOut& out, const char (&table)[Rows][3][Width], const uint8_t (&lengths)[Rows][3],
            int row, int l) {
    out.AddRow<Width>(table[row][l], lengths[row][l]);
}

// Appends the descriptions of the VIFEs vib[from .. end).
void AddVIFEs(TextOut& out, const uint8_t* vib, int from, int end) {
    const TextLengths& n = Lengths();
    const int l = LanguageSlot();
    for (int i = from; i < end; ++i) {
        const uint8_t v = vib[i];
        if ((v & 0x7F) == 0x3D) {
            MBTelegram::VIBMetric2NonMetric(out.Data(), out.Size());
            out.Resync();
        } else if (v == 0xFC && i + 1 < end) {
            out.Add("->", 2);
            AddRow(out, MBL7_VIFEVarFC, n.vifeFC, vib[++i] & 0x7F, l);
        } else {
            out.Add("->", 2);
            AddRow(out, MBL7_VIFEVar, n.vife, v & 0x7F, l);
        }
    }
}

} // namespace

namespace {

// The body of TextForVIB, file-local so that VIBInterpret reaches it with a
// direct call: the record list asks for a description per record.
int DescribeVIB(int answerKind, const uint8_t* vib, int vibLength, char* text, int textSize,
                int* group, double* multiplier, int withGroup) {
    TextOut out(text, textSize);
    if (withGroup) {
        if (group) *group = 99;
        if (multiplier) *multiplier = 1.0;
    }
    if (!vib || vibLength < 1 || vibLength > 270 || !text) return 0;
    const int l = LanguageSlot();
    const TextLengths& n = Lengths();
    auto setGroup = [&](const UnitGroup& g, int code) {
        if (group) *group = g.group;
        if (multiplier) *multiplier = GroupMultiplier(g, code);
    };

    if (answerKind == MBL7_KIND_FIXED_M1 || answerKind == MBL7_KIND_FIXED_M2) {
        const int code = vib[0] & 0x3F;
        const UnitGroup* g = withGroup ? FindGroup(kFixGroups, code) : nullptr;
        if (g) {
            AddRow(out, MBL7_VIFVar, n.var, g->baseRow, l);
            setGroup(*g, code);
        } else {
            AddRow(out, MBL7_FixUnits, n.fix, code, l);
        }
        return 1;
    }

    const uint8_t vif = vib[0];
    if ((vif & 0x7F) == 0x7C) {
        if (vibLength < 2) return 1;
        // Stored as VIF, LEN, text, 0, VIFEs; the VIFEs end at index vibLength.
        const int len = vib[1];
        const int avail = vibLength - 2;
        if (len > avail) {
            out.Add(reinterpret_cast<const char*>(vib + 2), static_cast<size_t>(avail));
            return 1;
        }
        // Text bytes are the meter's own: a 0 among them ends the text.
        const char* t = reinterpret_cast<const char*>(vib + 2);
        out.Add(t, strnlen(t, static_cast<size_t>(len)));
        AddVIFEs(out, vib, len + 3, vibLength + 1);
        return 1;
    }
    if (vif == 0xFB || vif == 0xFD) {
        if (vibLength < 2) return 1;
        const int code = vib[1] & 0x7F;
        const UnitGroup* g =
            withGroup ? (vif == 0xFB ? FindGroup(kFBGroups, code) : FindGroup(kFDGroups, code))
                      : nullptr;
        if (g) {
            if (vif == 0xFB)
                AddRow(out, MBL7_VIFVar, n.var, g->baseRow, l);
            else
                AddRow(out, MBL7_VIFVarFD, n.fd, g->baseRow, l);
            setGroup(*g, code);
        } else if (vif == 0xFB) {
            AddRow(out, MBL7_VIFVarFB, n.fb, code, l);
        } else {
            AddRow(out, MBL7_VIFVarFD, n.fd, code, l);
        }
        AddVIFEs(out, vib, 2, vibLength);
        return 1;
    }
    if (vif == 0xFE) {
        AddRow(out, MBL7_VIFVar, n.var, 0x7E, l);
        AddVIFEs(out, vib, 1, vibLength);
        return 1;
    }
    if (vif == 0xFF) {
        AddRow(out, MBL7_VIFVar, n.var, 0x7F, l);
        out.Add("->", 2);
        for (int i = 1; i < vibLength; ++i)
            out.AddHex(vib[i]);
        return 1;
    }
    const int code = vif & 0x7F;
    const UnitGroup* g = withGroup ? FindGroup(kVarGroups, code) : nullptr;
    if (g) {
        AddRow(out, MBL7_VIFVar, n.var, g->baseRow, l);
        setGroup(*g, code);
    } else {
        AddRow(out, MBL7_VIFVar, n.var, code, l);
    }
    AddVIFEs(out, vib, 1, vibLength);
    return 1;
}

} // namespace

int MBTelegram::TextForVIB(const uint8_t* vib, int vibLength, char* text, int textSize, int* group,
                           double* multiplier, int withGroup) {
    return DescribeVIB(AnswerKind, vib, vibLength, text, textSize, group, multiplier, withGroup);
}

void MBTelegram::VIBInterpret(const uint8_t* vib, int vibLength, char* text, int textSize) {
    DescribeVIB(AnswerKind, vib, vibLength, text, textSize, nullptr, nullptr, 0);
}

void MBTelegram::VIBInterpret2(const uint8_t* vib, int vibLength, char* text, int* group,
                               double* multiplier, int textSize) {
    DescribeVIB(AnswerKind, vib, vibLength, text, textSize, group, multiplier, 1);
}

void MBTelegram::VIBMetric2NonMetric(char* text, int textSize) {
    if (!text || textSize <= 0) return;
    char scratch[2048];
    for (const Replacement& r : kNonMetric) {
        if (!std::strstr(text, r.from)) continue;
        // Rebuild into scratch, then copy back cut to the caller's buffer.
        TextOut out(scratch, static_cast<int>(sizeof scratch) < textSize
                                 ? static_cast<int>(sizeof scratch)
                                 : textSize);
        const size_t fromLen = std::strlen(r.from);
        const char* p = text;
        while (const char* hit = std::strstr(p, r.from)) {
            out.Add(p, static_cast<size_t>(hit - p));
            out.Add(r.to);
            p = hit + fromLen;
        }
        out.Add(p);
        std::memcpy(text, scratch, out.Length() + 1);
    }
}

namespace {

// The multiplier named in an English unit text: the "0" nearest left of the
// first "[", doubled for 100.
int MultiplierOfText(const char* text) {
    const char* bracket = std::strchr(text, '[');
    if (!bracket) return 1;
    const char* p = bracket;
    while (p > text && *(p - 1) != '0')
        --p;
    if (p == text) return 1; // no "0" before the unit
    const char* zero = p - 1;
    return (zero > text && *(zero - 1) == '0') ? 100 : 10;
}

} // namespace

pelka::decode::MultiplierTables::MultiplierTables() {
    for (int r = 0; r < 64; ++r)
        fixed[r] = static_cast<uint8_t>(MultiplierOfText(MBL7_FixUnits[r][0]));
    for (int r = 0; r < 128; ++r) {
        var[r] =
            static_cast<uint8_t>(r == 0x40 || r > 0x7A ? 1 : MultiplierOfText(MBL7_VIFVar[r][0]));
        fb[r] = static_cast<uint8_t>(r == 0x03 || r == 0x0E || r == 0x0F || r >= 0x32
                                         ? MultiplierOfText(MBL7_VIFVarFB[r][0])
                                         : 1);
        fd[r] = static_cast<uint8_t>(MultiplierOfText(MBL7_VIFVarFD[r][0]));
    }
}

const pelka::decode::MultiplierTables pelka::decode::kMultipliers;

int MBTelegram::VIBMultiplierCheck(uint8_t vif, uint8_t tableByte, int selector) {
    if (selector == 0 || selector == 2) return pelka::decode::Multipliers().fixed[vif & 0x3F];
    return pelka::decode::VariableMultiplier(vif, tableByte);
}
