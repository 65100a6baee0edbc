// Heap bytes per step of a long script: a million lines read into a
// PelkaScript, the heap in use (mallinfo2) before and after, for the step
// kinds a long script is made of and for COM and SND_UD steps, which carry
// a data block. A run shares the script's list instead of copying it, so
// these bytes are all a script takes, whether it runs or not.
//
// A plain program (one figure per kind, no timing):
//   ./bench/automation/bench_script_steps            # 1 000 000 steps each
//   SCRIPT_STEPS=100000 ./bench/automation/bench_script_steps
#include "automation/PelkaScript.h"

#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <string>

namespace {

size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd; // large blocks are mapped on their own
}

} // namespace

int main() {
    const char* env = std::getenv("SCRIPT_STEPS");
    const long steps = env && *env ? std::strtol(env, nullptr, 10) : 1000000;
    const struct {
        const char* name;
        const char* line;
    } kinds[] = {
        {"REQ_UD2", "5|1||\r\n"},
        {"Delay", "14||5|\r\n"},
        {"SND_UD (6 bytes)", "7|1|Set time|51 04 6D 3B 17 1F \r\n"},
        {"COM", "0||COM2,9600,8,1,E,RTS_Reset,DTR_Reset,TA=330,TO=50,TB=4,PartWait,"
                "Retries=3,DT=11,HS=0|\r\n"},
    };
    std::printf("%-18s %10s %12s\n", "step kind", "steps", "bytes/step");
    for (const auto& k : kinds) {
        std::string text;
        for (long i = 0; i < steps; ++i)
            text += k.line;
        const size_t before = HeapInUse();
        quarn::PelkaScript script;
        script.Read(text, "bench.MBS");
        const size_t after = HeapInUse();
        std::printf("%-18s %10d %12.1f\n", k.name, script.Size(),
                    static_cast<double>(after - before) / static_cast<double>(script.Size()));
    }
    return 0;
}
