// Reads the cells of a written workbook back the way a spreadsheet program
// does: the sheet's XML (and shared strings, when there are any) unpacked
// with unzip.
#pragma once

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace exporttest {

struct Cell {
    bool number = false;
    std::string text; // the string, or the number as the sheet stores it
};

// (row, column), both 0-based.
using Sheet = std::map<std::pair<int, int>, Cell>;

inline std::string Unzip(const std::string& workbook, const std::string& member) {
    const std::string command = "unzip -p '" + workbook + "' '" + member + "' 2>/dev/null";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

inline std::string XmlText(std::string s) {
    static const std::pair<const char*, const char*> kEntities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, plain] : kEntities) {
        for (size_t at = s.find(entity); at != std::string::npos; at = s.find(entity, at + 1))
            s.replace(at, std::strlen(entity), plain);
    }
    return s;
}

// "B12" -> (11, 1).
inline std::pair<int, int> CellPosition(const std::string& ref) {
    int column = 0;
    size_t i = 0;
    for (; i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z'; ++i)
        column = column * 26 + (ref[i] - 'A' + 1);
    return {std::stoi(ref.substr(i)) - 1, column - 1};
}

// The text between <tag ...> and </tag> in xml from `from` on; npos-safe.
inline bool Element(const std::string& xml, const std::string& tag, size_t from, size_t to,
                    std::string& inner) {
    const size_t open = xml.find("<" + tag, from);
    if (open == std::string::npos || open >= to) return false;
    const size_t body = xml.find('>', open);
    const size_t close = xml.find("</" + tag + ">", body);
    if (body == std::string::npos || close == std::string::npos || close > to) return false;
    inner = xml.substr(body + 1, close - body - 1);
    return true;
}

// The cells of a sheet. Plain string searches, not regular expressions: a
// cell may hold 32 767 characters.
inline Sheet ReadSheet(const std::string& workbook, int sheet = 1) {
    std::vector<std::string> shared;
    const std::string strings = Unzip(workbook, "xl/sharedStrings.xml");
    for (size_t at = strings.find("<si>"); at != std::string::npos;
         at = strings.find("<si>", at + 1)) {
        std::string t;
        const size_t end = strings.find("</si>", at);
        Element(strings, "t", at, end, t);
        shared.push_back(XmlText(t));
    }

    Sheet cells;
    const std::string xml = Unzip(workbook, "xl/worksheets/sheet" + std::to_string(sheet) + ".xml");
    for (size_t at = xml.find("<c r=\""); at != std::string::npos;
         at = xml.find("<c r=\"", at + 1)) {
        const size_t refEnd = xml.find('"', at + 6);
        const size_t tagEnd = xml.find('>', at);
        if (refEnd == std::string::npos || tagEnd == std::string::npos) break;
        const std::string ref = xml.substr(at + 6, refEnd - at - 6);
        const std::string attributes = xml.substr(refEnd, tagEnd - refEnd);
        if (xml[tagEnd - 1] == '/') continue; // a formatted empty cell
        const size_t end = xml.find("</c>", tagEnd);
        Cell cell;
        std::string inner;
        if (attributes.find("t=\"inlineStr\"") != std::string::npos) {
            Element(xml, "t", tagEnd, end, inner);
            cell.text = XmlText(inner);
        } else if (attributes.find("t=\"s\"") != std::string::npos) {
            if (Element(xml, "v", tagEnd, end, inner) && std::stoul(inner) < shared.size())
                cell.text = shared[std::stoul(inner)];
        } else if (attributes.find("t=\"str\"") != std::string::npos) {
            Element(xml, "v", tagEnd, end, inner);
            cell.text = XmlText(inner);
        } else if (Element(xml, "v", tagEnd, end, inner)) {
            cell.number = true;
            cell.text = inner;
        }
        cells[CellPosition(ref)] = cell;
    }
    return cells;
}

// The cells of TAB / CR LF text, empty fields left out as a sheet leaves them.
inline std::map<std::pair<int, int>, std::string> TextCells(const std::string& text) {
    std::map<std::pair<int, int>, std::string> cells;
    int row = 0, column = 0;
    std::string field;
    auto put = [&] {
        if (!field.empty()) cells[{row, column}] = field;
        field.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\t') {
            put();
            ++column;
        } else if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            put();
            ++row;
            column = 0;
            ++i;
        } else {
            field += text[i];
        }
    }
    put();
    return cells;
}

} // namespace exporttest
