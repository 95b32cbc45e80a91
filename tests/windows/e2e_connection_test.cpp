// Connections through q8api.dll on Wine COM ports, where they need Windows:
// the port numbers that name no COM port, and the exclusive port.  The rest
// comes from the Linux suite's tests/e2e/*_portable_test.cpp.
#include <cstdint>

#include "e2e/fixture.h"

using namespace q8e2e;

namespace {

TEST(WineConnection, PortsThatNameNoDevice) {
    // No COM port of these numbers is mapped in the test prefix; 0 and the
    // negative numbers name no COM port at all.
    for (int32_t port : {0, -1, 99, 255, 4096}) {
        Q8_HANDLE h = reinterpret_cast<Q8_HANDLE>(0x55);
        EXPECT_EQ(Q8_Connect(port, 9600, 0, &h), Q8_E_PORT_UNAVAILABLE) << port;
        EXPECT_EQ(h, reinterpret_cast<Q8_HANDLE>(0x55));
    }
}

TEST_F(EmulatorTest, SecondConnectionToAnOpenPortIsRefused) {
    if (RunningUnderWine())
        GTEST_SKIP() << "Wine does not make a COM port exclusive: a second CreateFileA of an open "
                        "port succeeds there, so only Windows itself can show this refusal";
    Connect();
    Q8_HANDLE second = reinterpret_cast<Q8_HANDLE>(0x1234);
    EXPECT_EQ(Q8_Connect(emu->PortNumber(), 9600, 0, &second), Q8_E_PORT_UNAVAILABLE);
    EXPECT_EQ(second, reinterpret_cast<Q8_HANDLE>(0x1234));
}

}  // namespace
