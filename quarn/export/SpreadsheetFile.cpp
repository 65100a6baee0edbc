#include "export/SpreadsheetFile.h"

#include "base/FileReplacement.h"
#include "export/CellTypes.h"

#include <dlfcn.h>
#include <malloc.h>
#include <xlsxwriter.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {
// Set while this thread writes a workbook.
thread_local bool tFastDeflate = false;
} // namespace

// The workbook library packs with zlib's default level and offers no choice;
// for the long lists of a bus run that level costs about half of the whole
// export time. While a workbook is written on this thread the packing uses
// the fastest level instead (a valid, somewhat larger file). Every other
// caller of zlib in the process keeps what it asked for.
extern "C" int deflateInit2_(z_streamp stream, int level, int method, int windowBits, int memLevel,
                             int strategy, const char* version, int streamSize) {
    using Init = int (*)(z_streamp, int, int, int, int, int, const char*, int);
    static const Init real = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "deflateInit2_"));
    if (!real) return Z_VERSION_ERROR;
    if (tFastDeflate && level != 0) level = Z_BEST_SPEED;
    return real(stream, level, method, windowBits, memLevel, strategy, version, streamSize);
}

namespace quarn {

namespace {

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
    if (c < 0x80) return 1;
    size_t n = 0;
    uint32_t cp = 0;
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
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// A cell's text as the workbook's XML can carry it: invalid UTF-8 (bytes
// from the wire) becomes U+FFFD, and the text is cut at the cell's limit.
void CellText(std::string_view s, std::string& out) {
    out.clear();
    size_t characters = 0;
    for (size_t i = 0; i < s.size() && characters < kCellCharacterLimit; ++characters) {
        const size_t n = Utf8SequenceAt(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s.data() + i, n);
            i += n;
        }
    }
}

struct Writer {
    lxw_workbook* book = nullptr;
    lxw_worksheet* sheet = nullptr;
    int sheets = 0;
    lxw_row_t row = 0;
    // Number formats that keep a cell's decimals as the list shows them
    // ("1.50" stays 1.50), and "0" for integers too long for the general
    // format.
    std::array<lxw_format*, 16> decimals{};
    lxw_format* longInteger = nullptr;
    std::string text;
    ColumnKinds kinds; // from the first line, the titles

    lxw_format* FormatFor(std::string_view number) {
        const size_t dot = number.find('.');
        size_t places = dot == std::string_view::npos ? 0 : number.size() - dot - 1;
        if (places == 0) {
            const size_t digits = number.size() - (number.front() == '-' ? 1 : 0);
            if (digits <= 11) return nullptr;
            if (!longInteger) {
                longInteger = workbook_add_format(book);
                format_set_num_format(longInteger, "0");
            }
            return longInteger;
        }
        if (places >= decimals.size()) places = decimals.size() - 1;
        if (!decimals[places]) {
            decimals[places] = workbook_add_format(book);
            format_set_num_format(decimals[places], ("0." + std::string(places, '0')).c_str());
        }
        return decimals[places];
    }

    bool NewSheet() {
        char name[32];
        std::snprintf(name, sizeof name, "Sheet%d", ++sheets);
        sheet = workbook_add_worksheet(book, name);
        row = 0;
        return sheet != nullptr;
    }

    // One line's cells into the current row.
    lxw_error WriteLine(std::string_view line) {
        lxw_col_t column = 0;
        size_t start = 0;
        // Data records follow their answer with an empty first cell.
        const bool recordLine = line.empty() || line.front() == '\t';
        for (;;) {
            const size_t tab = line.find('\t', start);
            const std::string_view cell =
                line.substr(start, tab == std::string_view::npos ? line.npos : tab - start);
            if (!cell.empty()) {
                if (column >= kSheetColumnLimit) return LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE;
                double value = 0;
                lxw_error e;
                if (IsNumericCellOf(kinds, column, recordLine, cell, &value)) {
                    e = worksheet_write_number(sheet, row, column, value,
                                               FormatFor(TrimBlanks(cell)));
                } else {
                    CellText(cell, text);
                    e = worksheet_write_string(sheet, row, column, text.c_str(), nullptr);
                }
                if (e != LXW_NO_ERROR) return e;
            }
            if (tab == std::string_view::npos) break;
            start = tab + 1;
            ++column;
        }
        ++row;
        return LXW_NO_ERROR;
    }
};

} // namespace

bool IsNumericCell(std::string_view cell, double* value, bool leadingZeros) {
    const std::string_view s = TrimBlanks(cell);
    size_t i = 0;
    const bool negative = !s.empty() && s[0] == '-';
    if (negative) ++i;
    const size_t intStart = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i;
    const size_t intDigits = i - intStart;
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

    // The writer allocates and frees every row; with the default threshold
    // each free hands the heap's top back to the system and the next row
    // faults it in again, which cost a fifth of the export.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    struct TrimBack {
        ~TrimBack() { mallopt(M_TRIM_THRESHOLD, 128 * 1024); }
    } trimBack;

    lxw_workbook_options options;
    std::memset(&options, 0, sizeof options);
    options.constant_memory = LXW_TRUE; // rows go to a temporary file as they are written
    options.use_zip64 = text.size() > (size_t{1} << 31) ? LXW_TRUE : LXW_FALSE;
    Writer w;
    errno = 0;
    w.book = workbook_new_opt(file.TempPath().c_str(), &options);
    if (!w.book) {
        file.Fail(errno != 0 ? std::string(std::strerror(errno))
                             : std::string("the workbook could not be created"));
        return file.Error();
    }

    lxw_error error = LXW_NO_ERROR;
    std::string failure;
    if (!w.NewSheet()) failure = "no room for a temporary file of the worksheet";

    // The first line is the column titles; every further sheet repeats it.
    std::string_view header;
    size_t start = 0;
    bool first = true;
    while (failure.empty() && error == LXW_NO_ERROR && start <= text.size()) {
        const size_t end = text.find("\r\n", start);
        const std::string_view line =
            text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        if (first) {
            header = line;
            w.kinds = ColumnKinds(line);
        }
        if (w.row >= static_cast<lxw_row_t>(kSheetRowLimit)) {
            if (!w.NewSheet()) {
                failure = "no room for a temporary file of the worksheet";
                break;
            }
            error = w.WriteLine(header);
            if (error != LXW_NO_ERROR) break;
        }
        error = w.WriteLine(line);
        first = false;
        if (end == std::string_view::npos) break;
        start = end + 2;
    }

    tFastDeflate = true;
    errno = 0;
    const lxw_error closed = workbook_close(w.book); // packs, and frees the workbook in every case
    const int closeErrno = errno;
    tFastDeflate = false;
    if (!failure.empty()) {
        file.Fail(failure);
    } else if (error == LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE) {
        file.Fail("a line has more than " + std::to_string(kSheetColumnLimit) + " fields");
    } else if (error != LXW_NO_ERROR) {
        file.Fail(lxw_strerror(error));
    } else if (closed != LXW_NO_ERROR) {
        // The zip writer's failures are the system's ("Zip generic error
        // ZIP_ERRNO" is a full disk or the like): its reason says more.
        const bool systemError =
            closed == LXW_ERROR_ZIP_FILE_OPERATION || closed == LXW_ERROR_ZIP_FILE_ADD ||
            closed == LXW_ERROR_ZIP_CLOSE || closed == LXW_ERROR_CREATING_XLSX_FILE ||
            closed == LXW_ERROR_CREATING_TMPFILE;
        if (systemError && closeErrno != 0)
            file.Fail(closeErrno);
        else
            file.Fail(lxw_strerror(closed));
    }
    if (!file.Commit()) return file.Error();
    return {};
}

} // namespace quarn
