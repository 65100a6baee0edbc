/*
 * Checks the table that maps port numbers to device names. Ports with no entry map to /dev/ttyS
 * followed by the port number minus one. A set entry changes only its own port, and an empty or
 * null entry brings back the default. Ports outside 1 to 99 are refused both ways, and a read
 * fails when the buffer cannot hold the name and its terminator.
 */
#include "pelka/Pelka.h"

#include <gtest/gtest.h>
#include <string>

namespace {

std::string Device(int port, int size = 256) {
    // The 0x7f fill makes a name written without its terminator show up in the result. A size of 0
    // still allocates one byte so that data() points at real storage.
    std::string buf(static_cast<size_t>(size > 0 ? size : 1), '\x7f');
    if (MBGetPortDevice(port, buf.data(), size) == 0) return "<fail>";
    return buf.c_str();
}

TEST(PortTable, DefaultsEntriesAndLimits) {
    EXPECT_EQ(Device(1), "/dev/ttyS0");
    EXPECT_EQ(Device(99), "/dev/ttyS98");

    ASSERT_EQ(MBSetPortDevice(3, "/dev/serial/by-id/usb-converter-if00"), 1);
    EXPECT_EQ(Device(3), "/dev/serial/by-id/usb-converter-if00");
    EXPECT_EQ(Device(4), "/dev/ttyS3");
    ASSERT_EQ(MBSetPortDevice(3, ""), 1); // empty entry: back to the default
    EXPECT_EQ(Device(3), "/dev/ttyS2");
    ASSERT_EQ(MBSetPortDevice(3, "/dev/ttyUSB0"), 1);
    ASSERT_EQ(MBSetPortDevice(3, nullptr), 1);
    EXPECT_EQ(Device(3), "/dev/ttyS2");

    for (int bad : {0, 100, -1}) {
        EXPECT_EQ(MBSetPortDevice(bad, "/dev/ttyUSB0"), 0) << bad;
        EXPECT_EQ(Device(bad), "<fail>") << bad;
    }
    // "/dev/ttyS0" needs 11 bytes with its terminator.
    EXPECT_EQ(Device(1, 10), "<fail>");
    EXPECT_EQ(Device(1, 11), "/dev/ttyS0");
    EXPECT_EQ(Device(1, 0), "<fail>");
}

} // namespace
