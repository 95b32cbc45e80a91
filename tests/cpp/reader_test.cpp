// q8::reader against the emulated reader: a connection owned by one object
// (its destructor, moves, release and adoption), both error forms of
// connecting, and the address byte.
#include <string>
#include <system_error>
#include <utility>

#include "fixture.h"
#include "q8api.hpp"

using namespace q8e2e;

namespace {

class CppReader : public EmulatorTest {
protected:
    // A reader on the fixture's emulator.
    q8::reader Open() { return q8::reader(emu->PortNumber(), 115200); }

    // Whether a new connection to the emulator's port is refused as busy.
    bool PortBusy() {
        std::error_code ec;
        q8::reader probe(emu->PortNumber(), 115200, 0, ec);
        if (ec && ec != q8::errc{Q8_E_PORT_UNAVAILABLE}) ADD_FAILURE() << ec.message();
        return ec == q8::errc{Q8_E_PORT_UNAVAILABLE};
    }
};

TEST_F(CppReader, OwnsTheConnectionUntilItsDestructor) {
    {
        q8::reader r = Open();
        EXPECT_TRUE(r.connected());
        EXPECT_TRUE(static_cast<bool>(r));
        EXPECT_EQ(r.status().st0, '0');
        EXPECT_TRUE(PortBusy());
    }
    EXPECT_FALSE(PortBusy());
}

TEST_F(CppReader, ConnectingReportsTheLibrarysResultInBothForms) {
    std::error_code ec;
    q8::reader quiet(0, 9600, 0, ec);
    EXPECT_EQ(ec, q8::errc{Q8_E_PORT_UNAVAILABLE});
    EXPECT_FALSE(quiet.connected());

    try {
        q8::reader loud(0);
        ADD_FAILURE() << "port 0 connected";
    } catch (const q8::error& e) {
        EXPECT_EQ(e.result(), Q8_E_PORT_UNAVAILABLE);
        EXPECT_STREQ(e.name(), "Q8_E_PORT_UNAVAILABLE");
        EXPECT_NE(std::string(e.what()).find("Q8_E_PORT_UNAVAILABLE: "), std::string::npos);
    }

    // A reader that does not answer the connect command.
    Control("fault silent always");
    q8::reader silent(emu->PortNumber(), 115200, 0, ec);
    EXPECT_EQ(ec, q8::errc{Q8_E_CONNECT_FAILED});
    EXPECT_FALSE(silent.connected());
    Control("clear");
    q8::reader answered(emu->PortNumber(), 115200, 0, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_TRUE(answered.connected());
}

TEST_F(CppReader, AMovedFromReaderHoldsNoHandleAndSendsNothing) {
    q8::reader a = Open();
    const Q8_HANDLE h = a.native_handle();
    q8::reader b(std::move(a));
    EXPECT_EQ(b.native_handle(), h);
    EXPECT_FALSE(a.connected());  // NOLINT(bugprone-use-after-move): the state under test
    EXPECT_EQ(a.native_handle(), nullptr);

    emu->ClearLog();
    std::error_code ec;
    a.status(ec);
    EXPECT_EQ(ec, q8::errc{Q8_E_INVALID_HANDLE});
    EXPECT_TRUE(a.cpu().transmit('3', {0x00, 0x84, 0x00, 0x00, 0x08}, ec).empty());
    EXPECT_EQ(ec, q8::errc{Q8_E_INVALID_HANDLE});
    try {
        a.mifare().read_value(1, 1);
        ADD_FAILURE() << "a moved-from reader read a value";
    } catch (const q8::error& e) {
        EXPECT_EQ(e.result(), Q8_E_INVALID_HANDLE);
    }
    a.disconnect(ec);
    EXPECT_EQ(ec, q8::errc{Q8_E_INVALID_HANDLE});
    EXPECT_TRUE(Commands().empty());

    // The new owner has the connection.
    EXPECT_EQ(b.status().st0, '0');
    EXPECT_EQ(Commands().size(), 1u);
}

TEST_F(CppReader, MoveAssignmentClosesTheConnectionItReplaces) {
    auto other = StartEmulator();
    q8::reader a = Open();
    q8::reader b(other->PortNumber(), 115200);
    other->ClearLog();

    a = std::move(b);
    EXPECT_FALSE(PortBusy());  // the first emulator's port was let go
    EXPECT_FALSE(b.connected());
    a.status();
    size_t commands = 0;
    for (const auto& e : other->Log()) commands += e.kind == q8emu::LogKind::Command;
    EXPECT_EQ(commands, 1u);  // a now talks to the second emulator

    q8::reader& same = a;
    a = std::move(same);  // self-move keeps the connection
    EXPECT_TRUE(a.connected());
}

TEST_F(CppReader, ReleasedHandlesCanBeAdoptedAgain) {
    q8::reader r = Open();
    const Q8_HANDLE h = r.release();
    EXPECT_FALSE(r.connected());
    uint8_t address = 0xFF;
    EXPECT_EQ(Q8_GetCRAddress(h, &address), Q8_OK);  // still open: the caller owns it
    {
        q8::reader adopted = q8::reader::adopt(h);
        EXPECT_EQ(adopted.native_handle(), h);
        EXPECT_EQ(adopted.address(), 0);
    }
    EXPECT_EQ(Q8_GetCRAddress(h, &address), Q8_E_INVALID_HANDLE);
    EXPECT_FALSE(PortBusy());
}

TEST_F(CppReader, DisconnectLeavesNoHandleAndASecondOneIsRefused) {
    q8::reader r = Open();
    r.disconnect();
    EXPECT_FALSE(r.connected());
    EXPECT_FALSE(PortBusy());
    try {
        r.disconnect();
        ADD_FAILURE() << "disconnected twice";
    } catch (const q8::error& e) {
        EXPECT_EQ(e.result(), Q8_E_INVALID_HANDLE);
    }
}

TEST_F(CppReader, TheAddressByteGoesIntoEveryLaterFrame) {
    q8::reader r = Open();
    emu->ClearLog();
    r.set_address(0x15);
    EXPECT_EQ(r.address(), 0x15);
    EXPECT_TRUE(Commands().empty());  // setting and reading it send nothing
    r.status();
    ASSERT_EQ(Commands().size(), 1u);
    EXPECT_EQ(Commands()[0][1], 0x15);

    // A copy of the handle sees the same reader.
    const q8::reader_ref ref = r;
    EXPECT_EQ(ref.native_handle(), r.native_handle());
    EXPECT_EQ(ref.address(), 0x15);
}

}  // namespace
