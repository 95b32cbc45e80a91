// The one table of port numbers and Linux devices (link/posix/port_numbers.h),
// which the POSIX backend, q8ctl and q8emu share: the public header's macros
// agree with it, and it turns each way.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "link/posix/port_numbers.h"
#include "q8api.h"

using namespace q8;

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

TEST(PortNumbers, TheHeadersMacrosNameTheTablesRanges) {
    struct Row {
        const PortRange& range;
        int32_t first, last;  // the macro at device 0 and at the range's last device
    };
    const Row rows[] = {
        {kSerialPorts, Q8_PORT_TTYS(0), Q8_PORT_TTYS(998)},
        {kUsbSerialPorts, Q8_PORT_TTYUSB(0), Q8_PORT_TTYUSB(999)},
        {kAcmPorts, Q8_PORT_TTYACM(0), Q8_PORT_TTYACM(999)},
        {kPseudoTerminals, Q8_PORT_PTS(0), Q8_PORT_PTS(kMax - 3000)},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.first, row.range.base) << row.range.prefix;
        EXPECT_EQ(row.last, row.range.last) << row.range.prefix;
    }
    // The ranges follow one another without a gap from port 1 on.
    for (size_t i = 1; i < sizeof kPortRanges / sizeof kPortRanges[0]; ++i)
        EXPECT_EQ(kPortRanges[i]->base, kPortRanges[i - 1]->last + 1);
    EXPECT_EQ(kPortRanges[0]->base, 1);
}

TEST(PortNumbers, EachRangeBothWaysAtItsEnds) {
    struct Row {
        int32_t port;
        const char* path;
    };
    const Row rows[] = {
        {1, "/dev/ttyS0"},        {2, "/dev/ttyS1"},
        {999, "/dev/ttyS998"},    {1000, "/dev/ttyUSB0"},
        {1999, "/dev/ttyUSB999"}, {2000, "/dev/ttyACM0"},
        {2999, "/dev/ttyACM999"}, {3000, "/dev/pts/0"},
        {3005, "/dev/pts/5"},     {kMax, "/dev/pts/2147480647"},
    };
    for (const Row& row : rows) {
        char path[kDevicePathSize];
        ASSERT_TRUE(PortToDevicePath(row.port, path)) << row.port;
        EXPECT_STREQ(path, row.path);
        int32_t port = -7;
        ASSERT_TRUE(DevicePathToPort(row.path, port)) << row.path;
        EXPECT_EQ(port, row.port);
    }
}

TEST(PortNumbers, NumbersThatNameNoDevice) {
    for (int32_t port : {0, -1, -3000, std::numeric_limits<int32_t>::min()}) {
        char path[kDevicePathSize] = "untouched";
        EXPECT_FALSE(PortToDevicePath(port, path)) << port;
        EXPECT_STREQ(path, "untouched");
    }
}

TEST(PortNumbers, PathsThatNameNoPort) {
    const char* const paths[] = {
        "",
        "/dev/ttyS",        // no number
        "/dev/ttyS999",     // past the range: port 1000 is /dev/ttyUSB0
        "/dev/ttyUSB1000",  // likewise
        "/dev/ttyACM1000",
        "/dev/pts/2147480648",  // past the largest port number
        "/dev/pts/99999999999999999999",
        "/dev/ttyS01",  // another name than /dev/ttyS1
        "/dev/pts/00",
        "/dev/ttyS-1",
        "/dev/ttyS+1",
        "/dev/ttyS1x",
        "/dev/ttyS 1",
        "/dev/tty0",
        "/dev/pts",
        "dev/ttyS0",
        "/dev/ttyUSB",
    };
    for (const char* path : paths) {
        int32_t port = -7;
        EXPECT_FALSE(DevicePathToPort(path, port)) << '"' << path << '"';
        EXPECT_EQ(port, -7) << path;
    }
}

TEST(PortNumbers, OneRangeOnly) {
    int32_t port = -7;
    EXPECT_TRUE(RangePathToPort(kPseudoTerminals, "/dev/pts/12", port));
    EXPECT_EQ(port, 3012);
    port = -7;
    EXPECT_FALSE(RangePathToPort(kPseudoTerminals, "/dev/ttyUSB0", port));
    EXPECT_EQ(port, -7);
}

}  // namespace
