/*
 * Hands the C-callable layer the library's monotonic nanosecond counter unchanged.
 */
#include "pelka/Pelka.h"
#include "serial/SerialPort.h"

int64_t MBCounterNow() {
    return pelka::CounterNow();
}
