/*
 * Returns the fixed program name and the version text from QP_VERSION.
 */
#include "base/Version.h"
namespace quarn {
const char* ProgramName() {
    return "Quarn";
}
const char* ProgramVersion() {
    return QP_VERSION;
}
} // namespace quarn
