#include "config/ComParameterSet.h"
#include "config/CommitSpinEdit.h"

#include "pelka/MBSlaveValues.h"

#include <gtest/gtest.h>

#include <cstddef>

using namespace quarn;

TEST(ComShortForms, BaudPaddingAndLineText) {
    struct {
        int baud;
        const char* expected;
    } forms[] = {{50, "          50"}, {300, "        300"}, {2400, "      2400"},
                 {38400, "    38400"}, {115200, "  115200"}, {921600, "  921600"}};
    for (const auto& c : forms)
        EXPECT_EQ(MakeShortForm(c.baud), c.expected) << c.baud;

    struct {
        int port, databits, stopbits, parity, retries;
        const char* expected;
    } lines[] = {
        {2, 8, 1, 1, 3, "Com2,8,1,E,3"},
        {12, 7, -1, 0, 50, "Com12,7,1.5,N,50"},
        {1, 5, 2, 2, 1, "Com1,5,2,O,1"},
        {2, 8, 7, 1, 3, "Com2,8,E,3"}, // no stop-bit part
        {2, 8, 1, 9, 3, "Com2,8,1,3"}, // no parity part
        {-2147483647 - 1, -2147483647 - 1, 2, 2, -2147483647 - 1,
         "Com-2147483648,-2147483648,2,O,-2147483648"},
    };
    for (const auto& c : lines)
        EXPECT_EQ(MakeShortForm1(c.port, c.databits, c.stopbits, c.parity, c.retries), c.expected);

    ComParameterSet set = DefaultComSet(0);
    set.Baudrate = 115200;
    set.COMPort = 4;
    RebuildShortForms(set);
    EXPECT_STREQ(set.ShortForm, "  115200");
    EXPECT_STREQ(set.ShortForm1, "Com4,8,1,E,3");
}

TEST(CommitSpinEdit, ClampsStepsAndReadsDigitsOnly) {
    struct {
        const char* text;
        int lower, upper, step, expected;
    } cases[] = {
        {"55", 0, 32767, 10, 60},       // up to the next multiple
        {"32767", 0, 32767, 10, 32760}, // on the upper bound: down
        {"32761", 0, 32767, 10, 32760}, // next multiple would pass the bound
        {"abc", 0, 32767, 10, 0},
        {"0", 1, 9999, 1, 1},      // TA typed as 0
        {"99", 1, 50, 1, 50},      // Retries
        {"-5", 0, 999, 1, 0},      // DT
        {"1x2y3", 0, 999, 1, 123}, // letters dropped before reading
        {"4-2", 0, 999, 1, 4},     // reading stops at the second sign
        {"--7", -10, 10, 1, 0},
        {"-7", -10, 10, 1, -7},
        {"-15", -20, 20, 10, -10}, // upward for negatives too
        {"99999999999999999999", 0, 100, 1, 100},
        {"", 0, 100, 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CommitSpinEdit(c.text, c.lower, c.upper, c.step), c.expected) << c.text;

    // Only the first 499 characters count.
    EXPECT_EQ(CommitSpinEdit(std::string(499, 'x') + "7", 0, 100, 1), 0);
    EXPECT_EQ(CommitSpinEdit(std::string(498, 'x') + "7", 0, 100, 1), 7);
}

// Slave mode copies the active set into the slave's line settings and back
// byte for byte, so the two records must have the same layout.
static_assert(sizeof(ComParameterSet) == sizeof(MBSlaveComSet));
static_assert(offsetof(ComParameterSet, ShortForm1) == offsetof(MBSlaveComSet, ShortForm1));
static_assert(offsetof(ComParameterSet, COMPort) == offsetof(MBSlaveComSet, COMPort));
static_assert(offsetof(ComParameterSet, HighSpeed) == offsetof(MBSlaveComSet, HighSpeed));
