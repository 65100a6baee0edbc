/*
 * Turns one transaction (a request record and its decoded answer telegram) into TAB-separated
 * lines ended by CR LF. Each line is either interpreted (lead fields, answer fields, then one line
 * per data record of a long answer) or raw (every byte as a hex or decimal field). Both formatters
 * first ask AnswerCounts whether the answer is exported, then build lines with the shared
 * lead-field helper. The interpreted path goes through AppendAnswerFields and AppendRecordLines,
 * which gathers fixed fields in a LinePiece before appending them. Texts that can come from the
 * wire or the user pass through AppendField, which turns control characters into '.'.
 */
#include "presentation/ExportFormat.h"

#include "pelka/MBLayer2.h"
#include "pelka/MBTelegram.h"
#include "pelka/Pelka.h"
#include "presentation/AnswerFormat.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace quarn {

namespace {

constexpr const char* kLineEnd = "\r\n";

// A raw byte line continues on a further line before byte 187 and before
// every 176th byte after it, indented by 15 empty fields.
constexpr int kFirstWrap = 187;
constexpr int kWrapEvery = 176;

// Writes v's decimal digits with std::to_chars; 24 characters hold any 64-bit integer with its
// sign.
template <class Int> void AppendDecimal(std::string& s, Int v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

// Eight hex digits, most significant byte first: 0x26000001 gives "26000001".
void AppendHex8(std::string& s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        AppendHex2(s, (v >> shift) & 0xFF);
}

// Stops at the first zero byte or after size bytes, so a fixed-size name field filled to the brim
// without a terminator is still read only within its array.
void AppendBounded(std::string& s, const char* text, size_t size) {
    s.append(text, strnlen(text, size));
}

// Texts from outside (request lines typed by the user, wire texts) must not
// break the TAB/CR LF structure of the export.
void AppendField(std::string& s, std::string_view text) {
    // Only the newly appended part is scanned, so the TABs of earlier fields stay as they are;
    // bytes below 0x20 and DEL become '.', while bytes from 0x80 up (UTF-8) are kept.
    const size_t from = s.size();
    s.append(text);
    for (size_t i = from; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) < 0x20 || s[i] == 0x7F) s[i] = '.';
}

// Five leading columns shared by request and answer lines: kind, second column (empty for
// requests, attempt number for answers), date, time and transaction number. Without a request,
// date and time stay empty but their TABs are still written, so the columns line up.
void AppendLeadFields(std::string& s, const char* what, const std::string& second,
                      const RequestRecord* request, int64_t number) {
    s += what;
    s += '\t';
    s += second;
    s += '\t';
    if (request) AppendField(s, request->Date);
    s += '\t';
    if (request) AppendField(s, request->Time);
    s += '\t';
    AppendDecimal(s, number);
}

// Each byte is preceded by its separator: a TAB, or at a wrap point CR LF plus 15 TABs, so the
// continuation starts in the sixteenth column. Indices 187, 363, 539 and so on start such lines.
// The check i >= kFirstWrap comes first, so the unsigned subtraction is only done for indices at
// or past it.
void AppendBytes(std::string& s, const uint8_t* bytes, size_t count, bool hex) {
    for (size_t i = 0; i < count; ++i) {
        const bool wrap =
            i >= static_cast<size_t>(kFirstWrap) && (i - kFirstWrap) % kWrapEvery == 0;
        if (wrap)
            s.append("\r\n\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t");
        else
            s += '\t';
        if (hex)
            AppendHex2(s, bytes[i]);
        else
            AppendDecimal(s, static_cast<unsigned>(bytes[i]));
    }
}

// Writes the answer-type columns after the lead fields. Single-character answers get just their
// name, and short and control frames add C, A (and CI) as two hex digits each. A long answer fills
// all header columns up to the record count. Any other answer type is shown as text: the request's
// stored answer text when there is one, else the telegram's reception error text, cleaned of
// control characters.
void AppendAnswerFields(std::string& s, const MBTelegram& t, const RequestRecord* request) {
    auto appendFields = [&s](std::initializer_list<int> bytes) {
        for (int b : bytes) {
            s += '\t';
            AppendHex2(s, b);
        }
    };
    switch (t.AnswerType) {
    case 0:
        s += "\tE5";
        return;
    case 5:
        s += "\tA2";
        return;
    case 1:
        s += "\tShort";
        appendFields({t.CField, t.AField});
        return;
    case 2:
        s += "\tControl";
        appendFields({t.CField, t.AField, t.CIField});
        return;
    case 3:
        s += "\tLong";
        appendFields({t.CField, t.AField, t.CIField});
        s += '\t';
        AppendHex8(s, t.Id);
        s += '\t';
        AppendBounded(s, t.ManufacturerText, sizeof t.ManufacturerText);
        s += '\t';
        AppendHex2(s, t.Version);
        s += '\t';
        AppendBounded(s, t.MediumText, sizeof t.MediumText);
        s += '\t';
        AppendHex2(s, t.AccessNumber);
        s += '\t';
        AppendHex2(s, t.StatusByte);
        s += '\t';
        // The signature as four hex digits, high byte first, in one field.
        AppendHex2(s, (t.Signature >> 8) & 0xFF);
        AppendHex2(s, t.Signature & 0xFF);
        // The data-record count goes under the Data-R. column, e.g. "  [+ 12 DR(s)]"; the records
        // themselves follow as lines of their own.
        s += "\t  [+ ";
        AppendDecimal(s, t.RecordCount);
        s += " DR(s)]";
        return;
    default:
        s += '\t';
        if (request && !request->AnswerText.empty())
            AppendField(s, request->AnswerText);
        else
            AppendField(s, ReceptionErrorText(t));
        return;
    }
}

// A piece of a record line in a buffer of our own: the fields between the
// texts are put together first and appended at once.
class LinePiece {
  public:
    // Copies at most the space left in buf_, cutting the text silently, so len_ never exceeds
    // sizeof buf_.
    void Add(const char* text, size_t n) {
        n = std::min(n, sizeof buf_ - len_);
        std::memcpy(buf_ + len_, text, n);
        len_ += n;
    }
    void Add(std::string_view text) { Add(text.data(), text.size()); }
    void Add(char c) { Add(&c, 1); }
    // When the digits do not fit, to_chars reports an error and len_ is kept, so the number is
    // dropped whole rather than written in part.
    template <class Int> void AddDecimal(Int v) {
        const auto r = std::to_chars(buf_ + len_, buf_ + sizeof buf_, v);
        if (r.ec == std::errc()) len_ = static_cast<size_t>(r.ptr - buf_);
    }
    // Flushes the gathered bytes and empties the piece so it can be reused for the next group of
    // fields.
    void AppendTo(std::string& s) {
        s.append(buf_, len_);
        len_ = 0;
    }

  private:
    char buf_[128]; // numbers and names: at most about 90 characters
    size_t len_ = 0;
};

// A text whose characters may come from the wire: control characters as '.'.
void AppendWireText(std::string& s, const char* text, bool fromWire) {
    // Local texts are appended unchanged; wire texts go through AppendField.
    if (fromWire)
        AppendField(s, text);
    else
        s.append(text);
}

// Emits one line per data record: four empty columns, subunit, tariff, storage number, data field
// name, value, function name and VIB description. The fixed fields go through the reused LinePiece
// in two groups around the value. The value itself is written straight to s, so its length is not
// bound by the piece's 128 bytes.
void AppendRecordLines(std::string& s, MBTelegram& t) {
    // Nothing is written when the telegram holds no record array.
    if (!t.Records) return;
    char vibText[MBL7_VIB_TEXT_SIZE + 24];
    LinePiece piece;
    for (int i = 0; i < t.RecordCount; ++i) {
        const DStruct& r = t.Records[i];
        piece.Add("\t\t\t\t", 4);
        piece.AddDecimal(r.SubUnit);
        piece.Add('\t');
        piece.AddDecimal(r.Tariff);
        piece.Add('\t');
        piece.AddDecimal(r.StorageNumber);
        piece.Add('\t');
        piece.Add(MBL7DataFieldName(r.DataFieldCode));
        piece.Add('\t');
        piece.AppendTo(s);
        // Records of data field code 15 with a special DIF are shown as their raw value bytes,
        // each as two hex digits followed by a blank, e.g. bytes 01 A2 give "01 A2 ".
        if (r.DataFieldCode == 15 && r.ValueText && r.SpecialDIF != 0) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(r.ValueText);
            for (int k = 0; k < r.ValueTextLength; ++k) {
                AppendHex2(s, bytes[k]);
                s += ' ';
            }
        } else {
            char made[MBL7_VALUE_TEXT_SIZE];
            int length;
            // ValueTextOf may fill made or return text held elsewhere; a null result leaves the
            // value column empty.
            if (const char* text = t.ValueTextOf(i, made, static_cast<int>(sizeof made), &length))
                // Numbers have no control characters; texts and stored texts may.
                AppendWireText(s, text, text != made || r.DataFieldCode == 13);
        }
        piece.Add('\t');
        piece.Add(FunctionName(r.Function));
        piece.Add('\t');
        piece.AppendTo(s);
        // The buffer is cleared before and terminated after interpreting, so a record without VIB
        // gives an empty field and a filled buffer still ends within its array.
        vibText[0] = 0;
        if (r.VIB && r.VIBLength > 0)
            t.VIBInterpret(r.VIB, r.VIBLength, vibText, static_cast<int>(sizeof vibText));
        vibText[sizeof vibText - 1] = 0;
        // Only a plain-text unit brings characters from the wire.
        const bool plainText = r.VIB && r.VIBLength > 0 && (r.VIB[0] & 0x7F) == 0x7C;
        AppendWireText(s, vibText, plainText);
        s += kLineEnd;
    }
}

} // namespace

// ActType 1 gives the seventeen columns of the interpreted export, each title naming the request
// and the answer meaning of that column. Any other value gives six raw columns, the last one named
// by ActHexOrDec.
std::string ExportHeaderLine(const ExportOptions& o) {
    if (o.ActType == 1)
        return "Req. / Answ.\tRC\tDate\tTime\tCount / Unit\tType / Tariff\tC / Storage\t"
               "Adr. / Data\tCI / Value\tID / Function\tMAN / VIB\tGen.\tMedium\tT.-Count\t"
               "Status\tSignature\tData-R.";
    return std::string("Req. / Answ.\tRC\tDate\tTime\tCount\t") +
           (o.ActHexOrDec ? "Data (HEX)" : "Data (DEC)");
}

// Binary append mode keeps CR LF as written. The file is closed even after a short write, and a
// failing fclose also counts as failure, since buffered data may first be written there.
bool AppendTextToFile(const std::string& fileName, const std::string& text) {
    std::FILE* f = std::fopen(fileName.c_str(), "ab");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

bool WriteExportHeader(const std::string& fileName, const ExportOptions& options) {
    return AppendTextToFile(fileName, ExportHeaderLine(options) + kLineEnd);
}

// A missing answer never counts. E5h/A2h answers need ActAnswE5, failed receptions need
// ActAnswError, and every other type counts.
bool AnswerCounts(const MBTelegram* answer, const ExportOptions& o) {
    if (!answer) return false;
    if (!o.ActAnswE5 &&
        (answer->AnswerType == MBL2_RESULT_E5 || answer->AnswerType == MBL2_RESULT_A2))
        return false;
    if (!o.ActAnswError && answer->AnswerType == MBL2_RESULT_ERROR) return false;
    return true;
}

void FormatOneTransactionExport(std::string& out, int64_t number, const RequestRecord* request,
                                MBTelegram* answer, const ExportOptions& o) {
    const bool counts = AnswerCounts(answer, o);
    // When answers are exported, a transaction whose answer does not count is left out entirely,
    // its request line included.
    if (o.ActAnsw && !counts) return;
    // The request line: lead fields with an empty second column, then the request text with
    // control characters replaced.
    if (o.ActReq && request) {
        AppendLeadFields(out, "Request", std::string(), request, number);
        out += '\t';
        AppendField(out, request->Text);
        out += kLineEnd;
    }
    // Past here ActAnsw is set and counts is true, so answer is not null.
    if (!o.ActAnsw) return;
    std::string attempt;
    // The answer's attempt number fills the second (RC) column.
    AppendDecimal(attempt, answer->AnswerNumber);
    AppendLeadFields(out, "Answer", attempt, request, number);
    AppendAnswerFields(out, *answer, request);
    out += kLineEnd;
    // Only long answers carry data records to list below their answer line.
    if (answer->AnswerType == MBL2_RESULT_LONG) AppendRecordLines(out, *answer);
}

void FormatOneTransactionRaw(std::string& out, int64_t number, const RequestRecord* request,
                             const MBTelegram* answer, const ExportOptions& o) {
    // Same filter as the interpreted export, but here the request line does not depend on ActReq.
    const bool counts = AnswerCounts(answer, o);
    if (o.ActAnsw && !counts) return;
    const bool hex = o.ActHexOrDec != 0;
    if (request) {
        AppendLeadFields(out, "Request", std::string(), request, number);
        AppendBytes(out, request->Bytes.data(), request->Bytes.size(), hex);
        out += kLineEnd;
    }
    if (!o.ActAnsw) return;
    std::string attempt;
    AppendDecimal(attempt, answer->AnswerNumber);
    AppendLeadFields(out, "Answer", attempt, request, number);
    // An answer without frame bytes still gets its lead fields and line end.
    if (answer->Frame && answer->FrameLength > 0)
        AppendBytes(out, answer->Frame, static_cast<size_t>(answer->FrameLength), hex);
    out += kLineEnd;
}

} // namespace quarn
