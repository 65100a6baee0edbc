#include "presentation/AnswerFormat.h"

#include "pelka/MBLayer2.h"
#include "pelka/MBTelegram.h"
#include "pelka/Pelka.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

namespace quarn {

const std::array<ColumnInfo, RecordColumnCount> RecordColumns = {{
    {"Unit", ColumnAlign::Right, "Unit", 15},
    {"Tariff", ColumnAlign::Right, "Tariff", 15},
    {"Storage", ColumnAlign::Right, "Storage", 15},
    {"Data", ColumnAlign::Left, "BCD12", 15},
    {"Value", ColumnAlign::Right, "99.99.9999 99:99", 15},
    {"Funct.", ColumnAlign::Left, "Funct.", 15},
    {"VIB", ColumnAlign::Left, "99 99 99 99 99 99 99 99 99 99 99 9", 15},
}};

const std::array<ColumnInfo, TransmissionColumnCount> TransmissionColumns = {{
    {"Count", ColumnAlign::Right, "Count", 31},
    {"Time", ColumnAlign::Center, "19:19'59", 15},
    {"RC", ColumnAlign::Center, "RC", 15},
    {"Request", ColumnAlign::Left, "99 99 99 9999 99 99 99 99 99 99 99 99 99 99 99 99 99", 15},
    {"Answer", ColumnAlign::Left, "99 99 99 99 99 99 99 99 99 99 99 99 99 ", 15},
}};

const std::array<ColumnInfo, ScriptColumnCount> ScriptColumns = {{
    {"Count", ColumnAlign::Right, "9999999", 15},
    {"Type", ColumnAlign::Left, "SND_NKE  ", 15},
    {"Addr.", ColumnAlign::Right, "ALL(SE)  ", 15},
    {"Description", ColumnAlign::Left, "Description Description Descrip", 15},
    {"Data", ColumnAlign::Left, "Description Description De", 15},
}};

namespace {

constexpr int kDumpBytesPerRow = 16;

int Language() {
    return LanguageSlot(PelkaLanguage);
}

void AppendHex4(std::string& s, unsigned v) {
    AppendHex2(s, (v >> 8) & 0xFF);
    AppendHex2(s, v & 0xFF);
}

void AppendHex8(std::string& s, uint32_t v) {
    AppendHex4(s, v >> 16);
    AppendHex4(s, v & 0xFFFF);
}

template <class Int> void AppendDecimal(std::string& s, Int v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

// Rows are reused from answer to answer, and most cells (unit, tariff,
// storage, data type, function) show what they showed before: a cell that
// holds the text already is left as it is.
void SetCell(std::string& s, const char* text, size_t n) {
    if (s.size() == n && std::memcmp(s.data(), text, n) == 0) return;
    s.assign(text, n);
}

void SetCell(std::string& s, std::string_view text) {
    SetCell(s, text.data(), text.size());
}

template <class Int> void AssignDecimal(std::string& s, Int v) {
    if (v >= 0 && v < 10) { // unit, tariff and storage are mostly a single digit
        const char digit = static_cast<char>('0' + v);
        SetCell(s, &digit, 1);
        return;
    }
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    SetCell(s, buf, static_cast<size_t>(r.ptr - buf));
}

// A text in a buffer of our own. When part of it came from the wire, its
// control characters are shown as '.' (see AssignWireText); numbers and the
// code tables' texts have none.
void SetWireCell(std::string& s, char* text, bool fromWire) {
    if (!fromWire) {
        SetCell(s, text, std::strlen(text));
        return;
    }
    size_t n = 0;
    for (; text[n]; ++n)
        if (static_cast<unsigned char>(text[n]) < 0x20 || text[n] == 0x7F) text[n] = '.';
    SetCell(s, text, n);
}

// A fixed-size text member that the decoder keeps terminated; bounded anyway.
void AppendBounded(std::string& s, const char* text, size_t size) {
    s.append(text, strnlen(text, size));
}

// Texts that come from the wire (plain-text VIFs, ASCII value fields) may hold
// control characters; a TAB or line break would split the row's column or
// line structure in every export, so they are shown as '.'.
void AssignWireText(std::string& s, const char* text) {
    s.assign(text ? text : "");
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '.';
}

void AppendFrameBytes(std::string& s, const MBTelegram& t, int from) {
    if (!t.Frame) return;
    const int lastUser = t.FrameLength - 3;
    for (int i = std::max(from, 0); i <= lastUser; ++i) {
        s += ' ';
        AppendHex2(s, t.Frame[i]);
    }
}

// Offset of the header bytes: the frame form with 16-bit length (D8h) has two
// more length bytes before C.
int HeaderOffset(const MBTelegram& t) {
    return t.Frame && t.FrameLength > 0 && t.Frame[0] != 0x68 ? 2 : 0;
}

void AppendCAndCI(std::string& s, const MBTelegram& t) {
    AppendHex2(s, t.CField);
    s += "  A=";
    AppendHex2(s, t.AField);
    s += "  CI=";
    AppendHex2(s, t.CIField);
}

void AppendShortHeader(std::string& s, const MBTelegram& t) {
    s += "  ";
    AppendHex2(s, t.AccessNumber);
    s += "  ";
    AppendHex2(s, t.StatusByte);
    s += "  ";
    AppendHex4(s, static_cast<unsigned>(t.Signature) & 0xFFFF);
}

void AppendIdentification(std::string& s, const MBTelegram& t, bool withVersion) {
    s += "  ";
    AppendHex8(s, t.Id);
    s += "  ";
    AppendBounded(s, t.ManufacturerText, sizeof t.ManufacturerText);
    if (withVersion) {
        s += "  ";
        AppendHex2(s, t.Version);
    }
    s += "  ";
    AppendBounded(s, t.MediumText, sizeof t.MediumText);
}

void AppendLongFrameLine(std::string& s, const MBTelegram& t) {
    const int off = HeaderOffset(t);
    const int kind = t.AnswerKind;
    switch (kind) {
    case MBL7_KIND_VARIABLE_M1:
    case MBL7_KIND_VARIABLE_M2:
        s += t.MoreRecordsFollow ? "LongF: C=" : "Long:  C=";
        AppendCAndCI(s, t);
        AppendIdentification(s, t, true);
        AppendShortHeader(s, t);
        s += "  [+ ";
        AppendDecimal(s, t.RecordCount);
        s += " DR(s)]";
        return;
    case MBL7_KIND_ERROR:
    case MBL7_KIND_ALARM:
    case MBL7_KIND_OBIS:
        s += "Long:  C=";
        AppendCAndCI(s, t);
        s += kind == MBL7_KIND_ERROR   ? "  Error from device "
             : kind == MBL7_KIND_ALARM ? "  Alarm from device "
                                       : "  OBIS data ";
        AppendFrameBytes(s, t, 7 + off);
        return;
    case MBL7_KIND_ERROR_SHORT:
    case MBL7_KIND_ALARM_SHORT:
        s += "Long:  C=";
        AppendCAndCI(s, t);
        AppendShortHeader(s, t);
        s += kind == MBL7_KIND_ERROR_SHORT ? "  Error from device " : "  Alarm from device ";
        AppendFrameBytes(s, t, 11 + off);
        return;
    case MBL7_KIND_ERROR_LONG:
    case MBL7_KIND_ALARM_LONG:
        s += "Long:  C=";
        AppendCAndCI(s, t);
        AppendIdentification(s, t, true);
        AppendShortHeader(s, t);
        s += kind == MBL7_KIND_ERROR_LONG ? "  Error from device " : "  Alarm from device ";
        AppendFrameBytes(s, t, 19 + off);
        return;
    default: {
        // Fixed data structure, or a long frame that could not be classified.
        s += t.MoreRecordsFollow ? "LongF: C=" : "Long:  C=";
        AppendCAndCI(s, t);
        AppendIdentification(s, t, false);
        s += "  ";
        AppendHex2(s, t.AccessNumber);
        s += "  ";
        // Bits 0 and 1 (counter coding, historic values) show in the record list.
        const int lang = Language();
        for (int bit = 2; bit < 8; ++bit)
            if (t.StatusByte & (1 << bit)) {
                AppendBounded(s, MBL7_FixStatus[bit][lang], sizeof MBL7_FixStatus[bit][lang]);
                s += ", ";
            }
        return;
    }
    }
}

// Rows that an answer with fewer records gave back, their strings kept for
// the next answer with more: a list that shows answer after answer stops
// allocating once it has seen its longest answer.
constexpr size_t kSpareRows = 256;

std::vector<RecordRow>& SpareRows() {
    thread_local std::vector<RecordRow> spare;
    return spare;
}

void AddRow(std::vector<RecordRow>& rows) {
    std::vector<RecordRow>& spare = SpareRows();
    if (spare.empty()) {
        rows.emplace_back();
    } else {
        rows.push_back(std::move(spare.back()));
        spare.pop_back();
    }
}

void KeepRows(std::vector<RecordRow>& rows, size_t count) {
    std::vector<RecordRow>& spare = SpareRows();
    while (rows.size() > count) {
        if (spare.size() < kSpareRows) spare.push_back(std::move(rows.back()));
        rows.pop_back();
    }
}

// The bytes of an answer that no record read: the decoder hands them over as
// a record of their own whose text is their hexadecimal dump ("0A 1B 2C").
bool IsUnread(const DStruct& r) {
    return r.Status == MBL7_DR_INCOMPLETE && r.SpecialDIF == 0 && !r.VIB && r.ValueText;
}

// Writes the value column of a record (and its continuation rows for a long
// hex dump) starting at rows[at]; returns the number of rows used.
size_t FillValue(std::vector<RecordRow>& rows, size_t at, const MBTelegram& t, int index) {
    const DStruct& r = t.Records[index];
    RecordRow& own = rows[at];
    // Manufacturer data (DIF 0Fh/1Fh, the fixed structure's third record) is
    // shown as bytes. An ordinary record with data field 15 carries no data
    // bytes at all, so it gets its (empty) text rather than a phantom byte.
    const bool unread = IsUnread(r);
    const bool dump = unread || (r.DataFieldCode == 15 && r.ValueText && r.SpecialDIF != 0);
    if (!dump) {
        char made[MBL7_VALUE_TEXT_SIZE];
        int length;
        const char* text = t.ValueTextOf(index, made, static_cast<int>(sizeof made), &length);
        if (text == made)
            SetWireCell(own.Cells[RecordColumnValue], made, r.DataFieldCode == 13);
        else
            AssignWireText(own.Cells[RecordColumnValue], text);
        return 1;
    }
    // Unread bytes come as text, two digits and a blank per byte.
    const int length =
        unread ? (std::max(r.ValueTextLength, 0) + 1) / 3 : std::max(r.ValueTextLength, 0);
    const auto* bytes = reinterpret_cast<const unsigned char*>(r.ValueText);
    size_t used = 0;
    for (int start = 0; start < length || start == 0; start += kDumpBytesPerRow) {
        if (at + used >= rows.size()) AddRow(rows);
        RecordRow& row = rows[at + used];
        if (used > 0) {
            for (auto& cell : row.Cells)
                cell.clear();
            row.Record = index;
            row.DumpRow = static_cast<int32_t>(used);
            std::string& label = row.Cells[RecordColumnData];
            // Row n holds the bytes from n*16 on: "0001x" marks 10h-1Fh.
            AppendHex4(label, static_cast<unsigned>(used));
            label += 'x';
        }
        std::string& cell = row.Cells[RecordColumnValue];
        cell.clear();
        const int end = std::min(length, start + kDumpBytesPerRow);
        for (int i = start; i < end; ++i) {
            if (unread)
                cell.append(r.ValueText + 3 * i, 2);
            else
                AppendHex2(cell, bytes[i]);
            cell += ' ';
        }
        ++used;
        if (length == 0) break;
    }
    return used;
}

} // namespace

const char* FunctionName(int function) {
    switch (function) {
    case 0:
        return "Inst.";
    case 1:
        return "Max.";
    case 2:
        return "Min.";
    case 3:
        return "Err.";
    default:
        return "Unkn.";
    }
}

void FormatAnswerLine(const MBTelegram& t, std::string& s) {
    s.clear();
    switch (t.AnswerType) {
    case MBL2_RESULT_E5:
        s = "E5";
        return;
    case MBL2_RESULT_A2:
        s = "A2";
        return;
    case MBL2_RESULT_SHORT:
        s = "Short:  C=";
        AppendHex2(s, t.CField);
        s += "  A=";
        AppendHex2(s, t.AField);
        return;
    case MBL2_RESULT_CONTROL:
        s = "Cntrl:  C=";
        AppendCAndCI(s, t);
        return;
    case MBL2_RESULT_LONG:
        AppendLongFrameLine(s, t);
        return;
    default:
        s = ReceptionErrorText(t);
        return;
    }
}

std::string ReceptionErrorText(const MBTelegram& t) {
    char text[MBL1_RECEPTION_TEXT_SIZE] = {};
    const int count = t.Frame ? t.FrameLength : 0;
    MBL1ReceptionErrorText(static_cast<uint16_t>(t.LinkError), t.Frame, count, text,
                           static_cast<int>(sizeof text));
    return text;
}

void FormatRecordRows(MBTelegram& t, std::vector<RecordRow>& rows) {
    const int count = t.Records ? std::max(t.RecordCount, 0) : 0;
    const bool variable =
        t.AnswerKind == MBL7_KIND_VARIABLE_M1 || t.AnswerKind == MBL7_KIND_VARIABLE_M2;
    const int lang = Language();
    char vibText[MBL7_VIB_TEXT_SIZE + 24];
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
        const DStruct& r = t.Records[i];
        if (at >= rows.size()) AddRow(rows);
        RecordRow& row = rows[at];
        row.Record = i;
        row.DumpRow = 0;
        auto& c = row.Cells;
        if (variable && IsUnread(r)) {
            for (int k : {RecordColumnUnit, RecordColumnTariff, RecordColumnStorage,
                          RecordColumnData, RecordColumnFunction})
                SetCell(c[k], "---");
            const int bytes = (std::max(r.ValueTextLength, 0) + 1) / 3;
            c[RecordColumnVIB] = lang == 1 ? "Datensatz unvollständig, " : "Record incomplete, ";
            AppendDecimal(c[RecordColumnVIB], bytes);
            c[RecordColumnVIB] += lang == 1 ? " Byte(s) ungelesen" : " byte(s) unread";
        } else if (variable) {
            AssignDecimal(c[RecordColumnUnit], r.SubUnit);
            AssignDecimal(c[RecordColumnTariff], r.Tariff);
            AssignDecimal(c[RecordColumnStorage], r.StorageNumber);
            SetCell(c[RecordColumnData], MBL7DataFieldName(r.DataFieldCode));
            SetCell(c[RecordColumnFunction], FunctionName(r.Function));
            vibText[0] = 0;
            if (r.VIB && r.VIBLength > 0)
                t.VIBInterpret(r.VIB, r.VIBLength, vibText, static_cast<int>(sizeof vibText));
            vibText[sizeof vibText - 1] = 0;
            // Only a plain-text unit brings characters from the wire.
            SetWireCell(c[RecordColumnVIB], vibText, r.VIB && (r.VIB[0] & 0x7F) == 0x7C);
        } else {
            SetCell(c[RecordColumnUnit], "---");
            SetCell(c[RecordColumnTariff], "---");
            SetCell(c[RecordColumnStorage], "---");
            if (i < 2) {
                SetCell(c[RecordColumnData], (t.StatusByte & 0x01) ? "INT4" : "BCD8");
                SetCell(c[RecordColumnFunction], (t.StatusByte & 0x02) ? "Dat." : "Act.");
                c[RecordColumnVIB].clear();
                if (r.VIB && r.VIBLength > 0) {
                    const auto& unit = MBL7_FixUnits[r.VIB[0] & 0x3F][lang];
                    AppendBounded(c[RecordColumnVIB], unit, sizeof unit);
                }
            } else {
                c[RecordColumnData] = "---";
                c[RecordColumnFunction] = "---";
                c[RecordColumnVIB] = "Special";
            }
        }
        at += FillValue(rows, at, t, i);
    }
    KeepRows(rows, at);
}

void FormatAnswer(SlaveListSink* slaveList, MBTelegram& t, std::string& answerLine,
                  std::vector<RecordRow>& rows) {
    FormatAnswerLine(t, answerLine);
    FormatRecordRows(t, rows);
    PassToSlaveList(slaveList, t);
}

void PassToSlaveList(SlaveListSink* slaveList, const MBTelegram& t) {
    if (!slaveList || t.AnswerType != MBL2_RESULT_LONG) return;
    int flag;
    if (t.AnswerKind == MBL7_KIND_VARIABLE_M1 || t.AnswerKind == MBL7_KIND_VARIABLE_M2)
        flag = 1;
    else if (t.AnswerKind >= MBL7_KIND_ERROR && t.AnswerKind <= MBL7_KIND_OBIS)
        return;
    else
        flag = 0;
    slaveList->AddSlave(flag, t.AField, t.Id, t.Manufacturer, t.Version, t.Medium,
                        t.CustomerLocation, t.CustomerNumber, t.FabricationNumber);
}

std::array<int, RecordColumnCount>
RecordColumnWidths(const std::vector<RecordRow>& rows,
                   const std::function<int(std::string_view)>& textWidth) {
    std::array<int, RecordColumnCount> w{};
    for (int c = 0; c < RecordColumnCount; ++c)
        w[c] = textWidth(RecordColumns[c].WidthSample) + RecordColumns[c].Extra;
    for (const RecordRow& row : rows)
        for (int c = 0; c < RecordColumnCount; ++c) {
            const int extra = c == RecordColumnValue ? 60 : 15;
            w[c] = std::max(w[c], textWidth(row.Cells[c]) + extra);
        }
    return w;
}

std::array<int, TransmissionColumnCount>
TransmissionColumnWidths(const std::function<int(std::string_view)>& textWidth) {
    std::array<int, TransmissionColumnCount> w{};
    for (int c = 0; c < TransmissionColumnCount; ++c)
        w[c] = textWidth(TransmissionColumns[c].WidthSample) + TransmissionColumns[c].Extra;
    return w;
}

std::array<int, ScriptColumnCount>
ScriptColumnWidths(const std::function<int(std::string_view)>& textWidth) {
    std::array<int, ScriptColumnCount> w{};
    for (int c = 0; c < ScriptColumnCount; ++c)
        w[c] = textWidth(ScriptColumns[c].WidthSample) + ScriptColumns[c].Extra;
    return w;
}

std::string LineNumberText(int64_t lineNumber) {
    std::string digits;
    AppendDecimal(digits, lineNumber);
    const size_t n = digits.size();
    return n >= 6 ? digits : std::string(12 - 2 * n, ' ') + digits;
}

} // namespace quarn
