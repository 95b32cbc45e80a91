// A reader reached over the network: the emulator's pseudo-terminal served by
// ser2net on a TCP port of 127.0.0.1, the library on a socat pseudo-terminal
// joined to it, reached by a port number mapped to socat's link.  The frames
// cross unchanged, the session works as on a local line, and when the
// network side goes away (ser2net or socat killed, or ser2net frozen) the
// next call fails hard within its transaction's bounds, and a new connection
// works once the line is back.
#include <stdlib.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "e2e/fixture.h"
#include "remote/remote_line.h"

using namespace q8e2e;
using q8test::RemoteLine;

namespace {

using Clock = std::chrono::steady_clock;

// The longest a call may take when the line is gone: the transaction's own
// bound with a silent reader is about a second (two sendings, 500 ms each);
// socat lingers half a second after its TCP side ends.  Generous for a
// loaded machine, and far below the 20 s of a reader that acknowledges and
// never answers.
constexpr auto kHardFailureBound = 5s;

// The application's port number for the remote reader: mapped to the link,
// the terminal's stable name, so that it reaches whatever terminal socat
// has made, whatever its number under /dev/pts.
constexpr int32_t kMappedPort = 7;
constexpr char kMappedPortVariable[] = "Q8_PORT_7";

// The end-to-end fixture's emulator and helpers, with the library connected
// through the remote line instead of the emulator's own terminal.
class RemoteTest : public EmulatorTest {
protected:
    void SetUp() override {
        EmulatorTest::SetUp();
        line = std::make_unique<RemoteLine>(emu->DevicePath());
        ASSERT_TRUE(line->Start()) << line->error();
        ASSERT_EQ(setenv(kMappedPortVariable, line->LinkPath().c_str(), 1), 0);
    }
    void TearDown() override {
        if (handle != nullptr) Q8_Disconnect(handle);
        handle = nullptr;
        unsetenv(kMappedPortVariable);
        line.reset();
        EmulatorTest::TearDown();
    }

    // Connects through the remote line by the mapped number, as an
    // application would.
    void Connect() {
        ASSERT_EQ(Q8_Connect(kMappedPort, 9600, 0, &handle), Q8_OK) << line->Logs();
        emu->WaitFor([](const q8emu::LinkStats& s) { return s.replies >= 1; }, 2s);
        emu->ClearLog();
    }

    void ExpectStatus() {
        ReaderStatus status{};
        ASSERT_EQ(Q8_GetCRStatus(handle, &status), Q8_OK) << line->Logs();
        EXPECT_EQ(status.st0, '2');  // a card in the contact position
        EXPECT_EQ(status.st1, '0');
    }

    std::unique_ptr<RemoteLine> line;
};

// Every byte value crosses both ways: the data of one APDU are 00 .. FE,
// and its header carries FF.  A link that translated CR, ate XON/XOFF or
// doubled telnet's FF would change the card's echo.
TEST_F(RemoteTest, StatusAndAnApduCrossUnchanged) {
    Control("insert cpu contact");
    Connect();
    ExpectStatus();
    EXPECT_EQ(Commands(), std::vector<Bytes>{CommandFrame('1', '0')});

    uint8_t transmitCode = 0;
    Guarded atr(32);
    uint32_t atrLen = 32;
    ASSERT_EQ(Q8_CpuActivate(handle, &transmitCode, atr.data(), &atrLen, 0), Q8_OK);
    EXPECT_GT(atrLen, 0u);
    Bytes apdu = {0x00, 0xEE, 0x00, 0x00, 0xFF};
    for (int b = 0; b < 0xFF; ++b) apdu.push_back(static_cast<uint8_t>(b));
    Guarded response(260);
    uint32_t responseLen = 260;
    ASSERT_EQ(Q8_CpuTransmit(handle, transmitCode, apdu.data(), static_cast<uint32_t>(apdu.size()),
                             response.data(), &responseLen),
              Q8_OK);
    ASSERT_EQ(responseLen, 257u);
    EXPECT_EQ(response.First(257), Concat(Bytes(apdu.begin() + 5, apdu.end()), {0x90, 0x00}));
    EXPECT_TRUE(response.RestUntouched(257));

    // The terminal is for one connection at a time, as a local port is: by
    // the mapped name and by its own number under /dev/pts alike.
    ASSERT_GE(line->PortNumber(), 3000) << line->LinkPath();
    for (int32_t port : {kMappedPort, static_cast<int32_t>(line->PortNumber())}) {
        Q8_HANDLE second = nullptr;
        EXPECT_EQ(Q8_Connect(port, 9600, 0, &second), Q8_E_PORT_UNAVAILABLE) << port;
        EXPECT_EQ(second, nullptr);
    }

    // socat outlives the application's connection: the next one finds it.
    ASSERT_EQ(Q8_Disconnect(handle), Q8_OK);
    handle = nullptr;
    Connect();
    ExpectStatus();
}

enum class Gone { Server, Client };
enum class When { BetweenCalls, DuringACall };

struct GoneRow {
    const char* name;
    Gone gone;
    When when;
};

class NetworkGone : public RemoteTest, public ::testing::WithParamInterface<GoneRow> {};

TEST_P(NetworkGone, TheNextCallFailsHardAndANewConnectionWorks) {
    const GoneRow row = GetParam();
    Control("insert cpu contact");
    Connect();
    ExpectStatus();

    std::future<Q8_RESULT> call;
    if (row.when == When::DuringACall) {
        // The reader acknowledges and never answers: left alone the call
        // would wait 10 s for each of two ENQs.
        Control("fault no-reply always");
        const uint64_t enqs = emu->Stats().enqs;
        call = std::async(std::launch::async, [h = handle] {
            ReaderStatus status{};
            return Q8_GetCRStatus(h, &status);
        });
        ASSERT_TRUE(emu->WaitForEnqs(enqs + 1, 5s)) << "the call never reached its ENQ";
    }
    const auto gone = Clock::now();
    if (row.gone == Gone::Server)
        line->KillServer();
    else
        line->KillClient();
    if (row.when == When::BetweenCalls) {
        call = std::async(std::launch::async, [h = handle] {
            ReaderStatus status{};
            return Q8_GetCRStatus(h, &status);
        });
    }
    ASSERT_EQ(call.wait_for(kHardFailureBound + 1s), std::future_status::ready)
        << "the call hangs with the network gone";
    const Q8_RESULT r = call.get();
    const auto took = Clock::now() - gone;
    EXPECT_TRUE(r == Q8_E_COMM_FAILURE || r == Q8_E_TIMEOUT) << "0x" << std::hex << r;
    EXPECT_LT(took, kHardFailureBound);

    // socat ends with its TCP connection, and with it the terminal.
    EXPECT_TRUE(line->ClientEnds(5s));
    const Q8_RESULT closed = Q8_Disconnect(handle);
    EXPECT_TRUE(closed == Q8_OK || closed == Q8_E_COMM_FAILURE) << "0x" << std::hex << closed;
    handle = nullptr;

    // Back: ser2net again (on a new port) when it went, socat on a new
    // terminal behind the same link, which the same port number reaches.
    Control("clear");
    if (row.gone == Gone::Server) {
        ASSERT_TRUE(line->StartServer()) << line->error();
    }
    ASSERT_TRUE(line->StartClient()) << line->error();
    Connect();
    ExpectStatus();
}

const GoneRow kGoneRows[] = {
    {"ser2net_killed_between_calls", Gone::Server, When::BetweenCalls},
    {"socat_killed_between_calls", Gone::Client, When::BetweenCalls},
    {"ser2net_killed_during_a_call", Gone::Server, When::DuringACall},
    {"socat_killed_during_a_call", Gone::Client, When::DuringACall},
};

INSTANTIATE_TEST_SUITE_P(Remote, NetworkGone, ::testing::ValuesIn(kGoneRows),
                         [](const ::testing::TestParamInfo<GoneRow>& info) {
                             return std::string(info.param.name);
                         });

// A link that stalls without a word (ser2net frozen: the TCP connection
// stands, nothing crosses) looks like a silent reader: the frame is sent
// twice and the call times out in about a second.  Thawed, the frames it
// held reach the reader late; the next call's purge and its scan for the
// reply's STX pass over their ACKs, and it succeeds.
TEST_F(RemoteTest, AStalledLinkTimesOutAndTheNextCallSucceeds) {
    Control("insert cpu contact");
    Connect();
    const uint64_t frames = emu->Stats().goodFrames;
    ASSERT_TRUE(line->PauseServer());
    const auto start = Clock::now();
    ReaderStatus status{};
    EXPECT_EQ(Q8_GetCRStatus(handle, &status), Q8_E_TIMEOUT);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, kHardFailureBound);
    ASSERT_TRUE(line->ResumeServer());
    EXPECT_TRUE(emu->WaitForFrames(frames + 2, 5s)) << "the held frames never arrived";
    ExpectStatus();
}

}  // namespace
