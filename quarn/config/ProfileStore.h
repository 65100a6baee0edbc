// A profile file of bracketed sections and key=value lines, with the
// semantics of the classic private-profile functions: section and key names
// are case-insensitive, a missing key gives the caller's default, an empty
// value stays empty, integers are read leniently, a value in matching quotes
// is read without them (values with blanks at either end are written quoted,
// so that they come back unchanged). Content the program does
// not manage (other sections, keys, comments) is kept as it was.
//
// The file is read once into memory and written back as a whole; Save()
// replaces it atomically (temporary file in the same folder, fsync, rename)
// with permissions 0600, because it holds key material. Save() never replaces
// what the user has not given the program to write: a file without the
// owner's write permission (a locked configuration), a file of another user,
// anything but a regular file. A symbolic link is kept and its target
// replaced, under the same conditions.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarn {

class ProfileStore {
  public:
    enum class LoadStatus {
        Ok,        // file read
        Missing,   // no such file: the store is empty, every read gives its default
        Unreadable // the file exists but could not be read: the store is empty
    };

    // Longest string a read returns, in bytes (the classic 4096-byte buffer).
    static constexpr int kMaxStringBytes = 4095;
    // A settings file is a few hundred kilobytes at most; anything far beyond
    // that is not ours to parse and must not be overwritten either.
    static constexpr long long kMaxFileBytes = 16 * 1024 * 1024;

    // why (when given) receives the reason in words for Unreadable, else "".
    LoadStatus Load(const std::string& path, std::string* why = nullptr);
    // Parses profile text (what Load does after reading the file).
    void Parse(std::string_view text);
    // The whole profile as file text.
    std::string Text() const;

    // Missing key (or section): def. An empty value gives def too, as the
    // classic reader does. Otherwise: leading blanks, optional sign, decimal
    // digits up to the first other character (none gives 0), modulo 2^32.
    int ReadInt(std::string_view section, std::string_view key, int def) const;
    // Missing key: def. Values are cut to kMaxStringBytes (on a character
    // boundary).
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view def) const;
    bool HasKey(std::string_view section, std::string_view key) const;
    // Key names of a section in file order (empty when the section is missing).
    std::vector<std::string> Keys(std::string_view section) const;
    // Names of the sections in file order, once each (the first spelling).
    std::vector<std::string> Sections() const;

    // Writes "%d". Always succeeds in memory.
    bool WriteInt(std::string_view section, std::string_view key, int value);
    // Line breaks in the value become blanks so that one value stays one line.
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);
    bool DeleteKey(std::string_view section, std::string_view key);

    // Called after the temporary file is complete and synced, before it
    // replaces the file; returning false abandons the save (the temporary
    // file is left behind, as after a crash at that moment). For tests.
    using ReplaceHook = std::function<bool(const std::string& tempPath)>;
    // Atomically replaces path with Text(). false on any failure or refusal,
    // in which case the previous file is untouched; why (when given) then
    // receives the reason in words.
    bool Save(const std::string& path, const ReplaceHook& beforeReplace = {},
              std::string* why = nullptr) const;

  private:
    struct Line {
        std::string key; // empty for lines that are not key=value
        std::string value;
        std::string raw; // the line as read, for lines that are not key=value
    };
    struct Section {
        std::string name; // empty for the lines before the first section
        bool header = true;
        std::vector<Line> lines;
    };
    const Section* FindSection(std::string_view name) const;
    Section* FindSection(std::string_view name);
    Section& SectionFor(std::string_view name);
    std::vector<Section> sections_;
    // Lower-case section name -> first section of that name.
    std::unordered_map<std::string, std::size_t> index_;
};

} // namespace quarn
