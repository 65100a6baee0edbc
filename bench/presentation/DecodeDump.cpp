// Everything the decoder and the formatters make of the recorded meter answers
// and of frames derived from them, as text on standard output: the answer
// line and record rows in every language, the export lines, mbus-decode's
// text and JSON, every record's fields and descriptions and the record
// starts. Two builds that print the same for every frame decode and format
// alike; scripts/compare-decode-output.sh runs two builds side by side.
//
// Derived frames: every option setting on the original, the other CI fields
// (the header and structure kinds), the frame form with a 16-bit length,
// cuts at every third length, and seeded byte changes with seeded options.
#include "FrameText.h"
#include "base/RequestRecord.h"
#include "pelka/MBTelegram.h"
#include "pelka/Pelka.h"
#include "presentation/AnswerFormat.h"
#include "presentation/ExportFormat.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Input {
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<Input> ReadHexFiles(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> paths;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".hex") paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    std::vector<Input> out;
    for (const auto& p : paths) {
        std::ifstream in(p);
        Input f{p.filename().string(), {}};
        unsigned v;
        while (in >> std::hex >> v)
            f.bytes.push_back(static_cast<uint8_t>(v));
        if (f.bytes.size() >= 9) out.push_back(std::move(f));
    }
    return out;
}

// Raw files: an option byte, then the frame (the decode fuzzer's seeds).
std::vector<Input> ReadRawFiles(const std::filesystem::path& dir) {
    std::vector<Input> out;
    if (!std::filesystem::is_directory(dir)) return out;
    std::vector<std::filesystem::path> paths;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) {
        std::ifstream in(p, std::ios::binary);
        std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
        if (!b.empty()) out.push_back({p.filename().string(), std::move(b)});
    }
    return out;
}

void SetOptions(unsigned opts) {
    PelkaResetGlobals();
    PelkaOption.OnlyUnitsWithoutMultiplier = opts & 1;
    PelkaOption.VIF7CInterpretation = (opts >> 1) & 1;
    PelkaOption.ValueAfterErrorVIFE = (opts >> 2) & 1;
    PelkaLanguage = static_cast<int32_t>((opts >> 3) & 3); // 3 reads as English
}

std::string Hex(const uint8_t* b, int n) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += d[b[i] >> 4];
        s += d[b[i] & 15];
    }
    return s;
}

std::string RowsText(const std::string& line, const std::vector<quarn::RecordRow>& rows) {
    std::string s = line + "\n";
    for (const auto& row : rows) {
        s += std::to_string(row.Record) + "/" + std::to_string(row.DumpRow);
        for (const auto& cell : row.Cells)
            s += "|" + cell;
        s += "\n";
    }
    return s;
}

void Decode(MBTelegram& t, const std::vector<uint8_t>& f, int type) {
    const int len = static_cast<int>(f.size());
    auto at = [&](int i) -> uint8_t { return i < len ? f[static_cast<size_t>(i)] : 0; };
    const int o = len > 0 && f[0] != 0x68 ? 2 : 0;
    t.AnswerNumber = 1;
    t.LinkError = 0;
    const int r =
        t.InterpretAnswer(type, at(4 + o), at(5 + o), at(6 + o), len ? f.data() : nullptr, len);
    std::printf("return %d\n", r);
}

// One decode of one frame with one option setting, into the shared telegram.
void Dump(MBTelegram& t, const std::string& label, const std::vector<uint8_t>& f, unsigned opts,
          int type = 3) {
    SetOptions(opts);
    std::printf("== %s opts=%02X type=%d\n", label.c_str(), opts, type);
    Decode(t, f, type);
    std::printf("kind %d id %08X man %04X %s ver %d med %d %s acc %d st %d sig %d more %d acd %d "
                "loc %s num %s fab %s records %d frame %d\n",
                t.AnswerKind, t.Id, t.Manufacturer, t.ManufacturerText, t.Version, t.Medium,
                t.MediumText, t.AccessNumber, t.StatusByte, t.Signature, t.MoreRecordsFollow,
                t.AccessDemand, t.CustomerLocation, t.CustomerNumber, t.FabricationNumber,
                t.RecordCount, t.FrameLength);

    // The formatters first: they must not depend on anything asked before them.
    std::string line;
    std::vector<quarn::RecordRow> rows;
    quarn::FormatAnswer(nullptr, t, line, rows);
    const std::string shown = RowsText(line, rows);
    std::fputs(shown.c_str(), stdout);

    quarn::RequestRecord request;
    request.Bytes = {0x10, 0x5B, 0x01, 0x5C, 0x16};
    request.Text = "REQ_UD2: C=5B A=01";
    request.Time = "07:08:09";
    request.Date = "05.03.2009";
    std::string exported;
    quarn::FormatOneTransactionExport(exported, 1, &request, &t, quarn::ExportOptions{});
    std::fputs(exported.c_str(), stdout);
    std::fputs(mbusdecode::AnswerText(t).c_str(), stdout);
    std::printf("%s\n", mbusdecode::AnswerJson(t, label).c_str());

    char text[MBL7_VIB_TEXT_SIZE];
    for (int i = 0; i < t.RecordCount && t.Records; ++i) {
        const DStruct& r = t.Records[i];
        int group = 0;
        double m = 0;
        t.VIBInterpret2(r.VIB, r.VIBLength, text, &group, &m);
        uint32_t real;
        std::memcpy(&real, &r.RealValue, sizeof real);
        std::printf("r%d sd %d dfc %d fn %d sn %" PRId64 " tar %d su %d vib %s/%d int %" PRId64
                    " real %08X st %d group %d m %.17g %s\n",
                    i, r.SpecialDIF, r.DataFieldCode, r.Function, r.StorageNumber, r.Tariff,
                    r.SubUnit, r.VIB ? Hex(r.VIB, r.VIBLength).c_str() : "-", r.VIBLength,
                    r.IntValue, real, r.Status, group, m, text);
    }
    std::string starts;
    for (int p = -1; p <= t.FrameLength; ++p)
        starts += t.IsStartOfDR(p) ? '1' : '0';
    std::printf("starts %s\n", starts.c_str());

    // A kept answer gives back its spare memory and reads the same.
    t.ShrinkToFit();
    std::string keptLine;
    std::vector<quarn::RecordRow> keptRows;
    quarn::FormatAnswer(nullptr, t, keptLine, keptRows);
    if (RowsText(keptLine, keptRows) != shown) std::printf("KEPT ANSWER DIFFERS\n");

    // A fresh telegram shows the same records as the reused one (the answer
    // line may differ: a DIF 1Fh stays marked until the telegram is made anew).
    MBTelegram fresh;
    Decode(fresh, f, type);
    std::string freshLine;
    std::vector<quarn::RecordRow> freshRows;
    quarn::FormatAnswer(nullptr, fresh, freshLine, freshRows);
    if (RowsText("", freshRows) != RowsText("", rows)) std::printf("FRESH TELEGRAM DIFFERS\n");

#ifdef PELKA_VALUE_TEXTS_ON_DEMAND
    t.MakeValueTexts();
#endif
    for (int i = 0; i < t.RecordCount && t.Records; ++i) {
        const DStruct& r = t.Records[i];
        const bool raw = r.DataFieldCode == 15 && r.SpecialDIF != 0;
        std::printf("v%d %d %s\n", i, r.ValueTextLength,
                    !r.ValueText ? "<none>"
                    : raw        ? Hex(reinterpret_cast<const uint8_t*>(r.ValueText),
                                       std::max(r.ValueTextLength, 0))
                                .c_str()
                          : r.ValueText);
    }
}

uint32_t Next(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path corpus =
        argc > 1 ? argv[1] : std::string(QP_CORPUS_DIR) + "/real-meters";
    const std::filesystem::path seeds = argc > 2 ? argv[2] : std::string(QP_DECODE_SEEDS);
    MBTelegram t;
    const std::vector<Input> frames = ReadHexFiles(corpus);
    uint32_t state = 2463534242u;
    for (const Input& in : frames) {
        const std::vector<uint8_t>& f = in.bytes;
        const int len = static_cast<int>(f.size());
        for (unsigned opts = 0; opts < 32; ++opts)
            Dump(t, in.name, f, opts);
        for (uint8_t ci :
             {0x76, 0x78, 0x7A, 0x73, 0x77, 0x6E, 0x6F, 0x70, 0x71, 0x74, 0x75, 0x7C, 0x00}) {
            std::vector<uint8_t> g = f;
            g[6] = ci;
            for (unsigned opts : {0u, 8u, 7u})
                Dump(t, in.name + " ci=" + Hex(&ci, 1), g, opts);
        }
        std::vector<uint8_t> wide(f.size() + 2);
        const uint8_t head[6] = {0xD8, f[1], 0, f[1], 0, 0xD8};
        std::copy(head, head + 6, wide.begin());
        std::copy(f.begin() + 4, f.end(), wide.begin() + 6);
        for (unsigned opts : {0u, 8u, 5u})
            Dump(t, in.name + " wide", wide, opts);
        for (int n = len - 1; n >= 1; n -= 3)
            Dump(t, in.name + " cut=" + std::to_string(n),
                 std::vector<uint8_t>(f.begin(), f.begin() + n), (n / 3) & 15);
        for (int k = 0; k < 40; ++k) {
            std::vector<uint8_t> g = f;
            const int changes = 1 + static_cast<int>(Next(state) % 3);
            for (int c = 0; c < changes && len > 6; ++c)
                g[4 + Next(state) % static_cast<uint32_t>(len - 6)] =
                    static_cast<uint8_t>(Next(state));
            Dump(t, in.name + " changed=" + std::to_string(k), g, Next(state) & 31);
        }
        for (int type : {0, 1, 2, 4, 5})
            Dump(t, in.name, f, 0, type);
    }
    for (const Input& in : ReadRawFiles(seeds)) {
        const unsigned opts = in.bytes[0];
        static const int kTypes[4] = {3, 3, 3, 2};
        const int type = (opts >> 5) & 1 ? kTypes[(opts >> 6) & 3] : 3;
        Dump(t, "seed " + in.name, std::vector<uint8_t>(in.bytes.begin() + 1, in.bytes.end()),
             opts & 31, type);
    }
    return 0;
}
