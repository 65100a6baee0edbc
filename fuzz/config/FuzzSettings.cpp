// Settings file text -> every group, then the exit save and a second load:
// nothing a file holds may make the program misbehave.
#include "config/ProfileStore.h"
#include "config/Settings.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quarn::ProfileStore store;
    store.Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    quarn::Settings settings;
    quarn::LoadSettings(store, settings);
    quarn::SaveSettings(store, settings);
    quarn::ProfileStore again;
    again.Parse(store.Text());
    quarn::Settings reloaded;
    quarn::LoadSettings(again, reloaded);
    return 0;
}
