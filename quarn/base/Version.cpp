#include "base/Version.h"
namespace quarn {
const char* ProgramName() {
    return "Quarn";
}
const char* ProgramVersion() {
    return "0.1.0";
}
} // namespace quarn
