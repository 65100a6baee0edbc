/*
 * Writes TAB-separated, CR LF-ended export text as a spreadsheet workbook package built with
 * libzip. SplitIntoSheets first divides the lines among sheets of at most kSheetRowLimit rows. The
 * small parts (content types, relationships, workbook, styles) are built in memory, while each
 * sheet gets a SheetSource that formats its XML only when the zip writer reads it. ArchiveFile
 * hands the packed bytes straight to the FileReplacement's temporary file. Nothing is formatted or
 * written until zip_close, so a failing line only shows up there, through the failure string that
 * all SheetSources share with WriteSpreadsheetFile.
 */
#include "export/SpreadsheetFile.h"

#include "base/FileReplacement.h"
#include "export/CellTypes.h"

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <deque>
#include <vector>

namespace quarn {

namespace {

// Only space and tab count as blanks; CR and LF at the ends are kept.
std::string_view TrimBlanks(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t Utf8SequenceAt(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    // An ASCII byte is a sequence of its own.
    if (c < 0x80) return 1;
    size_t n = 0;
    uint32_t cp = 0;
    // A byte that cannot start a sequence (a continuation byte 0x80–0xBF, or 0xF8 and above) falls
    // to the last branch and gives 0.
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // The lowest code point each length may carry. It rejects overlong forms: C0 80 decodes to 0,
    // below 0x80, so it gives 0. For example E2 82 AC builds cp 0x02, then 0x82, then 0x20AC,
    // which is at least 0x800, so the result is 3.
    static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// A cell's text as the sheet's XML carries it: markup escaped, control
// characters in the workbook's own "_xHHHH_" form (XML cannot hold them), an
// underscore that would read as such a form escaped itself, invalid UTF-8
// (bytes from the wire) as U+FFFD, and the text cut at the cell's limit.
void AppendCellText(std::string_view s, std::string& out) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    size_t characters = 0;
    // One pass of the loop is one character: an ASCII byte, one whole UTF-8 sequence or one
    // replaced byte. An escape such as "&amp;" therefore counts as one character against the
    // limit.
    for (size_t i = 0; i < s.size() && characters < kCellCharacterLimit; ++characters) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const size_t n = Utf8SequenceAt(s, i);
            if (n == 0) {
                // Only the one bad byte is replaced, so the byte after it is examined afresh as a
                // possible start.
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(s.data() + i, n);
                i += n;
            }
            continue;
        }
        // i is advanced before the switch, so in the underscore case s[i] is the byte after the
        // underscore.
        ++i;
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '_':
            // The underscore needs six more bytes: 'x', four hex digits and '_'. A literal
            // "_x000D_" in the text becomes "_x005F_x000D_", which the workbook reads back as the
            // literal text, not as a CR.
            if (i + 6 <= s.size() && s[i] == 'x' && IsHexDigit(s[i + 1]) && IsHexDigit(s[i + 2]) &&
                IsHexDigit(s[i + 3]) && IsHexDigit(s[i + 4]) && s[i + 5] == '_')
                out += "_x005F_";
            else
                out += '_';
            break;
        default:
            // LF stays as it is and makes a line break in the cell. TAB, CR and the other control
            // bytes become escapes; CR (0x0D) becomes "_x000D_".
            if (c < 0x20 && c != '\n') {
                const char escaped[] = {'_', 'x', '0', '0', kHex[c >> 4], kHex[c & 15], '_'};
                out.append(escaped, sizeof escaped);
            } else {
                out += static_cast<char>(c);
            }
        }
    }
}

// Cell styles of styles.xml: 0 the general format; 1 "0", for integers too
// long for the general format; 1 + n "0.0…" with n decimals, so a cell keeps
// its decimals as the list shows them ("1.50" stays 1.50).
constexpr int kMostDecimals = 15;

// number comes from a cell that passed IsNumericCell after trimming, so it is non-empty and
// front() is valid. "1.50" has its dot at 1, so places = 4 - 1 - 1 = 2 and the style is 3
// ("0.00"). The 12-digit "-123456789012" gets style 1, and "42" gets 0.
int StyleFor(std::string_view number) {
    const size_t dot = number.find('.');
    const size_t places = dot == std::string_view::npos ? 0 : number.size() - dot - 1;
    if (places == 0) {
        const size_t digits = number.size() - (number.front() == '-' ? 1 : 0);
        return digits <= 11 ? 0 : 1;
    }
    // Capped at the last decimal style that StylesXml defines.
    return 1 + static_cast<int>(places < kMostDecimals ? places : kMostDecimals);
}

// A custom number format with n decimals gets id 163 + n (164 to 178). Style s ≥ 2 in cellXfs
// points at id 162 + s, which is 163 + (s - 1), so style 1 + n shows n decimals, as StyleFor
// expects. Style 1 uses built-in format 1 ("0").
std::string StylesXml() {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                      "<styleSheet "
                      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    xml += "<numFmts count=\"" + std::to_string(kMostDecimals) + "\">";
    for (int places = 1; places <= kMostDecimals; ++places)
        xml += "<numFmt numFmtId=\"" + std::to_string(163 + places) + "\" formatCode=\"0." +
               std::string(places, '0') + "\"/>";
    xml += "</numFmts>"
           "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family "
           "val=\"2\"/></font></fonts>"
           "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
           "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
           "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border>"
           "</borders>"
           "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
           "borderId=\"0\"/></cellStyleXfs>";
    // The count is 17: the general style, the integer style and 15 decimal styles.
    xml += "<cellXfs count=\"" + std::to_string(2 + kMostDecimals) + "\">";
    xml += "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>";
    for (int style = 1; style < 2 + kMostDecimals; ++style)
        xml += "<xf numFmtId=\"" + std::to_string(style == 1 ? 1 : 162 + style) +
               "\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
               "applyNumberFormat=\"1\"/>";
    xml += "</cellXfs>"
           "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" "
           "builtinId=\"0\"/></cellStyles>"
           "</styleSheet>\n";
    return xml;
}

// Returns [Content_Types].xml and fills workbook and workbookRels as well. Sheet n is "Sheetn"
// with relationship "rIdn" and part "xl/worksheets/sheetn.xml", the name WriteSpreadsheetFile
// gives the n-th sheet source. Styles take rId sheets + 1, so their id never clashes with a
// sheet's.
std::string PackageXml(int sheets, std::string& workbook, std::string& workbookRels) {
    static constexpr char kHead[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    static constexpr char kRelationship[] =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    std::string types = std::string(kHead) +
                        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                        "content-types\">"
                        "<Default Extension=\"rels\" "
                        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                        "<Override PartName=\"/xl/workbook.xml\" "
                        "ContentType=\"application/"
                        "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                        "<Override PartName=\"/xl/styles.xml\" "
                        "ContentType=\"application/"
                        "vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
    workbook = std::string(kHead) +
               "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
               "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
               "<sheets>";
    workbookRels = std::string(kHead) +
                   "<Relationships "
                   "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (int i = 1; i <= sheets; ++i) {
        const std::string n = std::to_string(i);
        types += "<Override PartName=\"/xl/worksheets/sheet" + n +
                 ".xml\" ContentType=\"application/"
                 "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
        workbook += "<sheet name=\"Sheet" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        workbookRels += "<Relationship Id=\"rId" + n + "\" Type=\"" + kRelationship +
                        "worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
    }
    types += "</Types>\n";
    workbook += "</sheets></workbook>\n";
    workbookRels += "<Relationship Id=\"rId" + std::to_string(sheets + 1) + "\" Type=\"" +
                    kRelationship + "styles\" Target=\"styles.xml\"/></Relationships>\n";
    return types;
}

// The package's root relationship, which points at the workbook part.
constexpr char kPackageRels[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>\n";

// The lines of one sheet: `lines` lines of the text from offset `begin`,
// after the column titles again on every sheet but the first.
struct SheetLines {
    // Offset in the text of the sheet's first line.
    size_t begin = 0;
    // Count of text lines on the sheet, not counting a repeated title row.
    size_t lines = 0;
    // Set on every sheet after the first; the title line then takes one of the sheet's rows.
    bool titles = false;
};

// Every line is counted, including a last line without CR LF and the empty line after a trailing
// CR LF, so an empty text gives one sheet of one line. With 1048577 lines, the first sheet takes
// 1048576 of them, titles included, and the last starts a second sheet holding the titles row plus
// that line.
std::vector<SheetLines> SplitIntoSheets(std::string_view text) {
    std::vector<SheetLines> sheets{{0, 0, false}};
    size_t start = 0;
    for (;;) {
        SheetLines& sheet = sheets.back();
        const size_t room = kSheetRowLimit - (sheet.titles ? 1 : 0);
        // The new sheet begins at the line about to be counted. push_back may move the vector, so
        // the next line goes through back() again rather than through `sheet`.
        if (sheet.lines == room) sheets.push_back({start, 0, true});
        ++sheets.back().lines;
        const size_t end = text.find("\r\n", start);
        if (end == std::string_view::npos) break;
        start = end + 2;
    }
    return sheets;
}

// One worksheet's XML, made as the zip writer reads it: the rows are
// formatted a piece at a time and packed before the next are formatted, so
// the sheet never lies in memory whole.
class SheetSource {
  public:
    // Keeps references to the text, titles, kinds and failure string, which must live until the
    // archive is closed; lines is copied.
    SheetSource(std::string_view text, std::string_view titles, const ColumnKinds& kinds,
                const SheetLines& lines, std::string& failure)
        : text_(text), titles_(titles), kinds_(kinds), lines_(lines), failure_(failure) {
        zip_error_init(&error_);
    }
    ~SheetSource() { zip_error_fini(&error_); }
    SheetSource(const SheetSource&) = delete;
    SheetSource& operator=(const SheetSource&) = delete;

    // The function libzip calls, with self being the SheetSource given to zip_source_function.
    static zip_int64_t Callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
        return static_cast<SheetSource*>(self)->Command(data, length, cmd);
    }

  private:
    zip_int64_t Command(void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
        switch (cmd) {
        case ZIP_SOURCE_OPEN:
            // Every open starts again from the sheet's first line with an empty buffer, so a
            // reopened source yields the same bytes.
            next_ = lines_.begin;
            left_ = lines_.lines;
            row_ = 0;
            out_.clear();
            taken_ = 0;
            stage_ = Stage::Head;
            return 0;
        case ZIP_SOURCE_READ:
            return Read(static_cast<char*>(data), length);
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
            return 0;
        // Only the modification time is given; the size is not set, so the writer learns the
        // length by reading until a read returns 0.
        case ZIP_SOURCE_STAT: {
            if (length < sizeof(zip_stat_t)) return -1;
            zip_stat_t* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->mtime = std::time(nullptr);
            st->valid |= ZIP_STAT_MTIME;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&error_, data, length);
        case ZIP_SOURCE_SUPPORTS:
            // The bitmap lists only the commands handled above; -1 ends libzip's argument list.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    // Produces pieces until the unread part of out_ covers length or the sheet is done. It returns
    // fewer than length bytes only at the end, and 0 once everything has been handed over.
    zip_int64_t Read(char* data, zip_uint64_t length) {
        // Enough rows at a time that the per-call overhead does not count.
        static constexpr size_t kPiece = 256 * 1024;
        while (out_.size() - taken_ < length && stage_ != Stage::Done) {
            // The bytes already handed over are dropped before more are produced, so out_ holds
            // about one piece plus one request at a time.
            if (taken_ > 0) {
                out_.erase(0, taken_);
                taken_ = 0;
            }
            // Produce fails only through Row, which has already set failure_.
            if (!Produce(kPiece)) {
                zip_error_set(&error_, ZIP_ER_INVAL, 0);
                return -1;
            }
        }
        const size_t n = std::min<size_t>(length, out_.size() - taken_);
        std::memcpy(data, out_.data() + taken_, n);
        taken_ += n;
        return static_cast<zip_int64_t>(n);
    }

    // Appends at least `piece` bytes of XML, or the rest of the sheet.
    bool Produce(size_t piece) {
        // goal is measured from the current size, so a call adds at least piece bytes unless the
        // sheet ends first.
        const size_t goal = out_.size() + piece;
        if (stage_ == Stage::Head) {
            out_ += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                    "<worksheet "
                    "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                    "<sheetData>";
            stage_ = Stage::Rows;
            // Continuation sheets repeat the titles line as their first row.
            if (lines_.titles && !Row(titles_)) return false;
        }
        while (stage_ == Stage::Rows && out_.size() < goal) {
            // left_ counts the lines still due; when it reaches 0 the closing tags are added and
            // the stage ends.
            if (left_ == 0) {
                out_ += "</sheetData></worksheet>\n";
                stage_ = Stage::Done;
                break;
            }
            const size_t end = text_.find("\r\n", next_);
            const std::string_view line =
                text_.substr(next_, end == std::string_view::npos ? text_.npos : end - next_);
            // A last line without CR LF runs to the end of the text.
            next_ = end == std::string_view::npos ? text_.size() : end + 2;
            --left_;
            if (!Row(line)) return false;
        }
        return true;
    }

    // One line as the next row; a line without cells leaves its row out.
    bool Row(std::string_view line) {
        // The row number advances even for a line with no cells, so row n always holds the sheet's
        // n-th line, and an empty line leaves a gap.
        ++row_;
        char number[16];
        // 16 bytes hold any uint32_t in decimal, which has at most 10 digits.
        const auto rowEnd = std::to_chars(number, number + sizeof number, row_).ptr;
        const std::string_view rowText(number, static_cast<size_t>(rowEnd - number));
        bool open = false;
        // Data records follow their answer with an empty first cell.
        const bool recordLine = line.empty() || line.front() == '\t';
        size_t column = 0;
        size_t start = 0;
        for (;;) {
            const size_t tab = line.find('\t', start);
            const std::string_view cell =
                line.substr(start, tab == std::string_view::npos ? line.npos : tab - start);
            // Empty cells are left out, but column still advances, so the later cells keep their
            // letters.
            if (!cell.empty()) {
                // Only a non-empty cell past the last column fails; empty fields beyond it are
                // ignored.
                if (column >= static_cast<size_t>(kSheetColumnLimit)) {
                    failure_ =
                        "a line has more than " + std::to_string(kSheetColumnLimit) + " fields";
                    return false;
                }
                // The row element is opened only at the first non-empty cell, so a line of empty
                // fields writes no row.
                if (!open) {
                    out_ += "<row r=\"";
                    out_ += rowText;
                    out_ += "\">";
                    open = true;
                }
                Cell(cell, column, recordLine, rowText);
            }
            if (tab == std::string_view::npos) break;
            start = tab + 1;
            ++column;
        }
        if (open) out_ += "</row>";
        return true;
    }

    // The letters count in base 26 without a zero digit: column 0 is "A", 25 is "Z" and 26 is
    // "AA". Column 16383 gives 'D', then 'F', then 'X', written in reverse as "XFD". Row caps
    // columns at 16384, so three letters always suffice.
    void Cell(std::string_view cell, size_t column, bool recordLine, std::string_view rowText) {
        char letters[3];
        size_t n = 0;
        for (size_t c = column + 1; c > 0; c = (c - 1) / 26)
            letters[n++] = static_cast<char>('A' + (c - 1) % 26);
        out_ += "<c r=\"";
        while (n > 0)
            out_ += letters[--n];
        out_ += rowText;
        // Trimmed here because IsNumericCell accepted the cell without its blanks.
        if (IsNumericCellOf(kinds_, column, recordLine, cell)) {
            const std::string_view number = TrimBlanks(cell);
            // The style depends on the text before leading zeros are stripped, so "007" counts 3
            // digits and gets the general style.
            const int style = StyleFor(number);
            if (style != 0) {
                out_ += "\" s=\"";
                out_ += std::to_string(style);
            }
            out_ += "\"><v>";
            // The value as a number cell stores it: no zeros before its
            // first digit ("007" in a value column is 7).
            const bool negative = number.front() == '-';
            size_t digits = negative ? 1 : 0;
            // Zeros are skipped while another character follows and it is not the dot. "007"
            // becomes "7", "-00.5" becomes "-0.5", and "0" stays "0".
            while (digits + 1 < number.size() && number[digits] == '0' && number[digits + 1] != '.')
                ++digits;
            if (negative) out_ += '-';
            out_ += number.substr(digits);
            out_ += "</v></c>";
        } else {
            // Cells never hold TAB, which splits them, so only space, LF and CR at either end need
            // xml:space="preserve" to survive.
            const auto spaced = [](char c) { return c == ' ' || c == '\n' || c == '\r'; };
            out_ += spaced(cell.front()) || spaced(cell.back())
                        ? "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">"
                        : "\" t=\"inlineStr\"><is><t>";
            AppendCellText(cell, out_);
            out_ += "</t></is></c>";
        }
    }

    enum class Stage { Head, Rows, Done };

    // The whole export text.
    std::string_view text_;
    // The export's first line, repeated atop every sheet after the first.
    std::string_view titles_;
    const ColumnKinds& kinds_;
    SheetLines lines_;
    // Shared with WriteSpreadsheetFile, which reports it when closing fails.
    std::string& failure_;
    zip_error_t error_;
    // Offset of the next line to format.
    size_t next_ = 0;
    // Lines of this sheet not yet formatted.
    size_t left_ = 0;
    // Number of the last row written.
    uint32_t row_ = 0;
    // XML formatted but not yet taken by the writer, starting with taken_ bytes already handed
    // over.
    std::string out_;
    size_t taken_ = 0;
    Stage stage_ = Stage::Head;
};

// The archive as the zip writer writes it: straight into the file
// replacement's temporary file, so the packed workbook is never held in
// memory. The writer goes back to each entry's header once the entry's
// packed size is known.
class ArchiveFile {
  public:
    explicit ArchiveFile(FileReplacement& file) : file_(file) { zip_error_init(&error_); }
    ~ArchiveFile() { zip_error_fini(&error_); }
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    static zip_int64_t Callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
        return static_cast<ArchiveFile*>(self)->Command(data, length, cmd);
    }

  private:
    zip_int64_t Command(void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
        switch (cmd) {
        case ZIP_SOURCE_SUPPORTS:
            // Declared writable; reads see an empty source.
            return ZIP_SOURCE_SUPPORTS_WRITABLE;
        case ZIP_SOURCE_STAT: {
            // A new archive: there is nothing to read before it is written.
            if (length < sizeof(zip_stat_t)) return -1;
            zip_stat_t* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            // The archive starts empty, with size 0.
            st->size = 0;
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_OPEN:
        case ZIP_SOURCE_READ:
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_TELL:
        case ZIP_SOURCE_FREE:
        case ZIP_SOURCE_COMMIT_WRITE:
        // Commit is left to WriteSpreadsheetFile, which commits the file replacement after
        // zip_close.
        case ZIP_SOURCE_ROLLBACK_WRITE: // the file replacement drops what was written
        case ZIP_SOURCE_REMOVE:
            return 0;
        case ZIP_SOURCE_SEEK:
            // Read seeks are checked against a source of length 0.
            return zip_source_seek_compute_offset(0, 0, data, length, &error_) < 0 ? -1 : 0;
        case ZIP_SOURCE_BEGIN_WRITE:
            // Each write session starts at offset 0 of the temporary file.
            position_ = end_ = filePosition_ = 0;
            return 0;
        case ZIP_SOURCE_WRITE:
            // Seeks only when the writer has moved away from where the file stands, as when going
            // back to patch an entry's header; plain appends never seek.
            if (position_ != filePosition_ && !file_.Seek(position_)) return Failed();
            if (!file_.Write(std::string_view(static_cast<const char*>(data), length)))
                return Failed();
            position_ += length;
            filePosition_ = position_;
            // end_ is the furthest byte written, the base for seeks counted from the end.
            end_ = std::max(end_, position_);
            return static_cast<zip_int64_t>(length);
        // Only the writer's position moves here; the file itself is seeked at the next write.
        case ZIP_SOURCE_SEEK_WRITE: {
            const zip_int64_t to =
                zip_source_seek_compute_offset(position_, end_, data, length, &error_);
            if (to < 0) return -1;
            position_ = static_cast<zip_uint64_t>(to);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE:
            return static_cast<zip_int64_t>(position_);
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&error_, data, length);
        default:
            zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    // The file replacement keeps the system's reason.
    zip_int64_t Failed() {
        zip_error_set(&error_, ZIP_ER_WRITE, 0);
        return -1;
    }

    FileReplacement& file_;
    zip_error_t error_;
    // Where the writer's next bytes go.
    zip_uint64_t position_ = 0;
    // Length of the archive written so far.
    zip_uint64_t end_ = 0;
    // Where the temporary file's own position stands.
    zip_uint64_t filePosition_ = 0;
};

} // namespace

// "005" fails at the leading-zero test unless leadingZeros is set, while "0.5" passes with one
// integer digit. "1." fails with no decimal digits, "12a" fails because it does not end at the
// digits, and "-" or "" have no integer digits. The 15-digit cap means 1234567890.12345 (15
// digits) passes and one more digit fails.
bool IsNumericCell(std::string_view cell, double* value, bool leadingZeros) {
    const std::string_view s = TrimBlanks(cell);
    size_t i = 0;
    const bool negative = !s.empty() && s[0] == '-';
    if (negative) ++i;
    const size_t intStart = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i;
    const size_t intDigits = i - intStart;
    // At least one digit must come before any dot, so ".5" is text.
    if (intDigits == 0) return false;
    if (intDigits > 1 && s[intStart] == '0' && !leadingZeros) return false;
    size_t fracDigits = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        const size_t fracStart = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i;
        fracDigits = i - fracStart;
        if (fracDigits == 0) return false;
    }
    if (i != s.size() || intDigits + fracDigits > 15) return false;
    double v = 0;
    // The syntax has been checked already; from_chars must still consume every character.
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
    if (negative && v == 0) return false; // "-0" shows a sign a number cell would lose
    if (value) *value = v;
    return true;
}

std::string WriteSpreadsheetFile(const std::string& path, std::string_view text) {
    // The workbook goes to a temporary file beside path and replaces it only
    // when complete; on failure the old workbook stays as it was.
    FileReplacement file;
    if (!file.Begin(path)) return file.Error();

    const std::vector<SheetLines> sheets = SplitIntoSheets(text);
    // The titles are the text up to the first CR LF, or the whole text if it has just one line.
    const size_t titlesEnd = text.find("\r\n");
    const std::string_view titles = text.substr(0, titlesEnd);
    const ColumnKinds kinds(titles);

    zip_error_t error;
    zip_error_init(&error);
    ArchiveFile archiveFile(file);
    zip_source_t* archive =
        zip_source_function_create(&ArchiveFile::Callback, &archiveFile, &error);
    // Opened with truncation, so the archive is built from nothing in the new file.
    zip_t* za =
        archive ? zip_open_from_source(archive, ZIP_CREATE | ZIP_TRUNCATE, &error) : nullptr;
    if (!za) {
        file.Fail(zip_error_strerror(&error));
        zip_error_fini(&error);
        // No archive took the source, so it is freed here.
        if (archive) zip_source_free(archive);
        // Commit runs after Fail, as on every path, and the reason is then returned from Error.
        file.Commit();
        return file.Error();
    }
    zip_error_fini(&error);

    std::string workbook, workbookRels;
    // A deque keeps each string where it is as more are added, so the pointers given to
    // zip_source_buffer stay valid until zip_close reads them.
    std::deque<std::string> parts; // the small parts' bytes, until the archive is closed
    // A deque for the same reason: each SheetSource's address is the callback's self pointer, and
    // the class cannot be copied or moved.
    std::deque<SheetSource> sources;
    std::string failure;
    // The fastest level: the sheet XML packs well at any level, and for the
    // long lists of a bus run the default level costs more than everything
    // else together.
    const auto add = [&](const std::string& name, zip_source_t* source) {
        if (!source) return false;
        const zip_int64_t index = zip_file_add(za, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // A source the archive did not take is freed here.
            zip_source_free(source);
            return false;
        }
        return zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1) ==
               0;
    };
    const auto addText = [&](const char* name, std::string bytes) {
        const std::string& kept = parts.emplace_back(std::move(bytes));
        // The 0 tells libzip not to free the buffer, which parts owns.
        return add(name, zip_source_buffer(za, kept.data(), kept.size(), 0));
    };
    // && evaluates left to right, so PackageXml fills workbook and workbookRels before they are
    // moved into their own parts.
    bool added = addText("[Content_Types].xml",
                         PackageXml(static_cast<int>(sheets.size()), workbook, workbookRels)) &&
                 addText("_rels/.rels", kPackageRels) &&
                 addText("xl/workbook.xml", std::move(workbook)) &&
                 addText("xl/_rels/workbook.xml.rels", std::move(workbookRels)) &&
                 addText("xl/styles.xml", StylesXml());
    for (size_t i = 0; added && i < sheets.size(); ++i) {
        SheetSource& sheet = sources.emplace_back(text, titles, kinds, sheets[i], failure);
        // Numbered from 1, matching the names PackageXml lists.
        added = add("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml",
                    zip_source_function(za, &SheetSource::Callback, &sheet));
    }

    // zip_close is where every sheet is formatted, packed and written.
    if (!added || zip_close(za) != 0) {
        // The sheets are formatted while the archive is closed: a line they
        // cannot hold is the reason; a failed write has the system's reason
        // already; else the zip writer's.
        if (!failure.empty())
            file.Fail(failure);
        else if (!file.Failed())
            file.Fail(std::string(zip_strerror(za)));
        // A failed close leaves the archive open, so it is discarded here.
        zip_discard(za);
    }
    if (!file.Commit()) return file.Error();
    return {};
}

} // namespace quarn
