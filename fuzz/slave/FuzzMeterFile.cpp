// Meter files of any content: the loader reports an error or a meter list,
// never reads or writes out of bounds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "MeterFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/fuzz_mbus_sim_meterfile." + std::to_string(getpid());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::vector<mbussim::MeterConfig> meters;
    std::string error;
    std::vector<std::string> warnings;
    mbussim::LoadMeterFile(path, static_cast<int>(size % 2), meters, error, warnings);
    std::remove(path.c_str());
    return 0;
}
