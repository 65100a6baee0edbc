// Settings file text through the profile store, in memory: the parsed text is
// stable, every key reads without harm, and a value written back (as the exit
// save writes what the start-up load read) reads back unchanged, also after
// the text has been parsed again.
#include "config/ProfileStore.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Names and values that a write keeps as they are: no NUL, no line break.
bool Writable(std::string_view s) {
    return s.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quarn::ProfileStore store;
    store.Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string text = store.Text();
    quarn::ProfileStore again;
    again.Parse(text);
    if (again.Text() != text) __builtin_trap();

    for (const std::string& section : store.Sections()) {
        for (const std::string& key : store.Keys(section)) {
            const std::string value = store.ReadString(section, key, "");
            (void)store.ReadInt(section, key, -1);
            if (!Writable(section) || !Writable(key) || !Writable(value)) continue;
            store.WriteString(section, key, value);
            if (store.ReadString(section, key, "") != value) __builtin_trap();
        }
    }
    quarn::ProfileStore written;
    written.Parse(store.Text());
    for (const std::string& section : store.Sections())
        for (const std::string& key : store.Keys(section))
            if (written.ReadString(section, key, "") != store.ReadString(section, key, ""))
                __builtin_trap();
    return 0;
}
