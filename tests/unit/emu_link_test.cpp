// The emulator's link over a real pseudo-terminal, driven byte by byte: the
// handshake, and each fault as the host sees it on the wire.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "emulator.h"
#include "hex.h"
#include "raw_port.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kWait = 3000ms;  // bound for bytes we expect; never reached when all is well

const char kConnect[] = "F2 00 00 03 43 30 33 03 B2";
const char kConnectReply[] = "F2 00 00 06 50 30 33 30 30 30 03 94";
const char kStatus[] = "F2 00 00 03 43 31 30 03 B0";             // CM '1' PM '0': no handler here
const char kStatusReply[] = "F2 00 00 05 4E 31 30 30 30 03 BB";  // negative '0' '0'

std::vector<uint8_t> Bytes(const std::string& hex) {
    std::vector<uint8_t> b;
    EXPECT_TRUE(q8emu::ParseHex(hex, b)) << hex;
    return b;
}

std::string HexOf(const std::vector<uint8_t>& b) { return q8emu::ToHex(b.data(), b.size()); }

class EmuLink : public ::testing::Test {
protected:
    void SetUp() override {
        emu.OpenPty();
        emu.Start();
        line.Open(emu.DevicePath());
    }

    void Ask(const std::string& command) {
        const std::string answer = emu.Execute(command);
        ASSERT_EQ(answer.substr(answer.size() - 2), "ok") << command << ": " << answer;
    }
    // Arms each of "NAME ARGS;NAME ARGS..." for the next command.
    void ArmOnce(std::string faults) {
        for (size_t end; !faults.empty();
             faults.erase(0, end == std::string::npos ? end : end + 1)) {
            end = faults.find(';');
            Ask("fault " + faults.substr(0, end) + " once");
        }
    }
    void Send(const std::string& hex) { line.Write(Bytes(hex)); }
    void Enq() { Send("05"); }
    std::string Read(size_t n) { return HexOf(line.Read(n, kWait)); }
    size_t Length(const std::string& hex) { return Bytes(hex).size(); }

    // A full transaction with nothing unusual expected.
    void ExpectPlainTransaction(const std::string& frame, const std::string& reply) {
        Send(frame);
        EXPECT_EQ(Read(1), "06");
        Enq();
        EXPECT_EQ(Read(Length(reply)), reply);
    }

    q8emu::Emulator emu;
    q8emu::RawPort line;
};

TEST_F(EmuLink, ConnectHandshakeAndRepeatedEnq) {
    EXPECT_GE(emu.PortNumber(), 3000);
    EXPECT_EQ(emu.DevicePath(), "/dev/pts/" + std::to_string(emu.PortNumber() - 3000));
    ExpectPlainTransaction(kConnect, kConnectReply);
    Enq();
    EXPECT_EQ(Read(12), kConnectReply);  // the same reply again
    const q8emu::LinkStats s = emu.Stats();
    EXPECT_EQ(s.commands, 1u);
    EXPECT_EQ(s.repeats, 0u);
    EXPECT_EQ(s.enqs, 2u);
    EXPECT_EQ(s.acks, 1u);
    EXPECT_EQ(s.replies, 2u);
}

TEST_F(EmuLink, EchoesTheCommandsAddress) {
    ExpectPlainTransaction("F2 15 00 03 43 30 33 03 A7", "F2 15 00 06 50 30 33 30 30 30 03 81");
}

// The state names the command in progress by its codes, a byte that is no
// printable character in hex.
TEST_F(EmuLink, StateShowsTheCommandInProgress) {
    Send("F2 00 00 03 43 30 01 03 80");  // CM '0', PM 01
    EXPECT_EQ(Read(1), "06");
    const std::string state = emu.Execute("state");
    EXPECT_NE(state.find("\ncommand: CM 0 PM \\x01, sent 1 time, reply of "), std::string::npos)
        << state;
}

TEST_F(EmuLink, IgnoresDamagedFramesNoiseAndEnqWithoutReply) {
    // None of these may draw an answer: the first byte that comes back must
    // be the ACK of the good frame that follows them.
    Send("05");                          // ENQ before any command
    Send("00 FF 17");                    // noise
    Send("F2 00 00 03 43 30 33 03 B3");  // wrong BCC
    Send("F2 00 00 02 43 30 03 80");     // LEN below 3
    ExpectPlainTransaction(kStatus, kStatusReply);
    ASSERT_TRUE(emu.WaitFor([](const q8emu::LinkStats& s) { return s.damagedFrames == 2; }, kWait));
    const q8emu::LinkStats s = emu.Stats();
    EXPECT_EQ(s.idleEnqs, 1u);
    EXPECT_EQ(s.acks, 1u);
    EXPECT_GE(s.noiseBytes, 3u);
}

TEST_F(EmuLink, FrameLeftHalfWayIsDroppedWithoutFurtherBytes) {
    Send("F2 00 00 03 43");
    ASSERT_TRUE(emu.WaitFor([](const q8emu::LinkStats& s) { return s.damagedFrames == 1; }, kWait));
    const std::vector<q8emu::LogEntry> log = emu.Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].damage, q8emu::Damage::Incomplete);
    EXPECT_EQ(HexOf(log[0].bytes), "F2 00 00 03 43");
    ExpectPlainTransaction(kConnect, kConnectReply);
}

TEST_F(EmuLink, DamagedFrameDropsThePreviousReply) {
    ExpectPlainTransaction(kConnect, kConnectReply);
    Send("F2 00 00 03 43 31 30 03 B1");  // wrong BCC
    Enq();                               // nothing to give now
    ASSERT_TRUE(emu.WaitForEnqs(2, kWait));
    ExpectPlainTransaction(kStatus, kStatusReply);
}

struct ReplyFaultCase {
    const char* name;
    const char* fault;  // or several, separated by ';'
    const char* reply;  // what the first ENQ of the command gets
};

class EmuReplyFault : public EmuLink, public ::testing::WithParamInterface<ReplyFaultCase> {};

TEST_P(EmuReplyFault, OnceChangesOneReplyOnTheWire) {
    ArmOnce(GetParam().fault);
    ExpectPlainTransaction(kConnect, GetParam().reply);
    // Used up: the next command is answered normally, and nothing of the
    // faulty reply is left over ahead of its ACK.
    ExpectPlainTransaction(kConnect, kConnectReply);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, EmuReplyFault,
    ::testing::Values(
        ReplyFaultCase{"bad_bcc", "bad-bcc", "F2 00 00 06 50 30 33 30 30 30 03 6B"},
        ReplyFaultCase{"len1019", "len1019", "F2 00 03 FB 50 30 33 30 30 30 03 6A"},
        ReplyFaultCase{"short_len", "short-len", "F2 00 00 04 50 30 33 30 03 96"},
        ReplyFaultCase{"bad_type", "bad-type 51", "F2 00 00 06 51 30 33 30 30 30 03 95"},
        ReplyFaultCase{"negative", "negative 62", "F2 00 00 05 4E 30 33 36 32 03 BD"},
        ReplyFaultCase{"reply_data", "reply-data 01 02",
                       "F2 00 00 08 50 30 33 30 30 30 01 02 03 99"},
        ReplyFaultCase{"reply_status", "reply-status 300", "F2 00 00 06 50 30 33 33 30 30 03 97"},
        ReplyFaultCase{"reply_raw", "reply-raw 01 02 03", "01 02 03"},
        ReplyFaultCase{"noise_stx", "noise-stx 00FF", "00 FF F2 00 00 06 50 30 33 30 30 30 03 94"},
        // Faults together: the reply's source first (raw bytes, a negative
        // reply, given data), then its status bytes, then the frame's type,
        // length and check; the first ENQ's noise and cut last.
        ReplyFaultCase{"raw_is_sent_untouched", "reply-raw 01 02 03;bad-bcc;bad-type 51",
                       "01 02 03"},
        ReplyFaultCase{"negative_before_data", "negative 62;reply-data 01;reply-status 300",
                       "F2 00 00 05 4E 30 33 36 32 03 BD"},
        ReplyFaultCase{"data_with_status", "reply-data 01 02;reply-status 300",
                       "F2 00 00 08 50 30 33 33 30 30 01 02 03 9A"},
        ReplyFaultCase{"short_len_keeps_bad_type", "bad-type 51;short-len 2",
                       "F2 00 00 02 51 30 03 92"},
        ReplyFaultCase{"short_len_over_len1019", "short-len 3;len1019",
                       "F2 00 00 03 50 30 33 03 A1"},
        ReplyFaultCase{"short_negative", "negative 62;short-len 4",
                       "F2 00 00 04 4E 30 33 36 03 8E"},
        ReplyFaultCase{"bad_type_bad_bcc", "bad-type 51;bad-bcc",
                       "F2 00 00 06 51 30 33 30 30 30 03 6A"},
        ReplyFaultCase{"len1019_bad_bcc", "len1019;bad-bcc", "F2 00 03 FB 50 30 33 30 30 30 03 95"},
        ReplyFaultCase{"torn_after_whole_noise", "torn;noise-stx 00FF", "00 FF F2 00 00 06 50 30"},
        ReplyFaultCase{"torn_raw", "torn;reply-raw 01 02 03 04", "01 02"}),
    [](const ::testing::TestParamInfo<ReplyFaultCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(EmuLink, NoiseBeforeAck) {
    Ask("fault noise-ack 00 FF F2");
    Send(kConnect);
    EXPECT_EQ(Read(4), "00 FF F2 06");
    Enq();
    EXPECT_EQ(Read(12), kConnectReply);
}

// What the two sendings of one command get back when several faults that
// answer the frame are armed together.
struct AckFaultCase {
    const char* name;
    const char* faults;  // armed once each, in this order
    const char* first;   // the answer to the first sending ("" for none)
    const char* second;  // and to the second
};

class EmuAckFaults : public EmuLink, public ::testing::WithParamInterface<AckFaultCase> {};

TEST_P(EmuAckFaults, BothSendingsOnTheWire) {
    ArmOnce(GetParam().faults);
    for (const char* expected : {GetParam().first, GetParam().second}) {
        const uint64_t frames = emu.Stats().goodFrames;
        Send(kConnect);
        ASSERT_TRUE(emu.WaitForFrames(frames + 1, kWait));
        const size_t n = Length(expected);
        EXPECT_EQ(n == 0 ? HexOf(line.ReadUntilQuiet(100ms, kWait)) : Read(n), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, EmuAckFaults,
    ::testing::Values(AckFaultCase{"noise_then_wrong_ack", "noise-ack 00 FF;wrong-ack 15",
                                   "00 FF 15", "00 FF 15"},
                      AckFaultCase{"silent_over_ack_second", "silent;ack-second", "", ""},
                      AckFaultCase{"ack_second_wrong_ack", "ack-second;wrong-ack 15", "", "15"},
                      AckFaultCase{"babble_over_noise_and_ack",
                                   "babble 20000;noise-ack 01;wrong-ack 15", "55 55 55 55",
                                   "55 55 55 55"}),
    [](const ::testing::TestParamInfo<AckFaultCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(EmuLink, WrongAckHoldsForBothSendingsOfTheCommand) {
    Ask("fault wrong-ack 15");
    Send(kConnect);
    EXPECT_EQ(Read(1), "15");
    Send(kConnect);  // the host's second sending: same command, same fault
    EXPECT_EQ(Read(1), "15");
    Send(kConnect);  // a third sending can only be a new command
    EXPECT_EQ(Read(1), "06");
    const q8emu::LinkStats s = emu.Stats();
    EXPECT_EQ(s.commands, 2u);
    EXPECT_EQ(s.repeats, 1u);
}

TEST_F(EmuLink, SilentAnswersNeitherSending) {
    Ask("fault silent");
    Send(kConnect);
    Send(kConnect);
    ASSERT_TRUE(emu.WaitForFrames(2, kWait));
    ExpectPlainTransaction(kStatus, kStatusReply);
    EXPECT_EQ(emu.Stats().acks, 1u);
}

TEST_F(EmuLink, AckSecondTakesTheCommandOnce) {
    int runs = 0;
    emu.device().Register('Q', [&](const q8emu::Command&, q8emu::Reply& r) {
        ++runs;
        r.AppendStatusWord(0x90, 0x00);
    });
    const std::string frame = "F2 00 00 03 43 51 32 03 D2";
    const std::string reply = "F2 00 00 08 50 51 32 30 30 30 90 00 03 6A";
    Ask("fault ack-second");
    Send(frame);
    ASSERT_TRUE(emu.WaitForFrames(1, kWait));
    EXPECT_EQ(emu.Stats().acks, 0u);
    Send(frame);
    EXPECT_EQ(Read(1), "06");
    Enq();
    EXPECT_EQ(Read(Length(reply)), reply);
    {
        auto lock = emu.device().Lock();
        EXPECT_EQ(runs, 1);
    }
    // The same bytes after an ENQ are a new command.
    ExpectPlainTransaction(frame, reply);
    auto lock = emu.device().Lock();
    EXPECT_EQ(runs, 2);

    const std::vector<q8emu::LogEntry> log = emu.Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].kind, q8emu::LogKind::Command);
    EXPECT_EQ(HexOf(log[0].bytes), frame);
    EXPECT_EQ(log[1].kind, q8emu::LogKind::Repeat);
    EXPECT_EQ(HexOf(log[1].bytes), frame);
}

TEST_F(EmuLink, NoReplyAcksButAnswersNoEnq) {
    Ask("fault no-reply");
    Send(kConnect);
    EXPECT_EQ(Read(1), "06");
    Enq();
    Enq();
    ASSERT_TRUE(emu.WaitForEnqs(2, kWait));
    ExpectPlainTransaction(kStatus, kStatusReply);
    EXPECT_EQ(emu.Stats().replies, 1u);
}

TEST_F(EmuLink, TornReplyIsWholeOnTheSecondEnq) {
    Ask("fault torn");
    Send(kConnect);
    EXPECT_EQ(Read(1), "06");
    Enq();
    EXPECT_EQ(Read(6), "F2 00 00 06 50 30");
    Enq();
    EXPECT_EQ(Read(12), kConnectReply);
}

TEST_F(EmuLink, DelayHoldsBackEveryAnswer) {
    Ask("fault delay 150");
    auto t0 = Clock::now();
    Send(kConnect);
    EXPECT_EQ(Read(1), "06");
    EXPECT_GE(Clock::now() - t0, 150ms);
    t0 = Clock::now();
    Enq();
    EXPECT_EQ(Read(12), kConnectReply);
    EXPECT_GE(Clock::now() - t0, 150ms);
}

TEST_F(EmuLink, BabbleUntilTheNextFrame) {
    Ask("fault babble 20000");
    Send(kConnect);
    const std::vector<uint8_t> babble = line.Read(3000, kWait);
    ASSERT_EQ(babble.size(), 3000u);
    for (uint8_t b : babble) ASSERT_EQ(b, 0x55);

    // A new frame ends it; its ACK comes after whatever babble was in flight.
    Send(kStatus);
    std::vector<uint8_t> got;
    const auto end = Clock::now() + kWait;
    while ((got.empty() || got.back() != 0x06) && Clock::now() < end) {
        const std::vector<uint8_t> b = line.Read(1, 100ms);
        got.insert(got.end(), b.begin(), b.end());
    }
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), 0x06);
    for (size_t i = 0; i + 1 < got.size(); ++i) ASSERT_EQ(got[i], 0x55) << i;
    Enq();
    EXPECT_EQ(Read(Length(kStatusReply)), kStatusReply);
}

TEST_F(EmuLink, AlwaysStaysUntilCleared) {
    Ask("fault bad-bcc always");
    ExpectPlainTransaction(kConnect, "F2 00 00 06 50 30 33 30 30 30 03 6B");
    ExpectPlainTransaction(kConnect, "F2 00 00 06 50 30 33 30 30 30 03 6B");
    EXPECT_EQ(emu.Execute("faults"), "bad-bcc always\nok");
    Ask("clear");
    ExpectPlainTransaction(kConnect, kConnectReply);
}

TEST_F(EmuLink, PacedLineTakesTheTimeOfItsBytes) {
    Ask("pace 9600");  // about 1.04 ms a byte
    auto t0 = Clock::now();
    Send(kConnect);
    EXPECT_EQ(Read(1), "06");
    EXPECT_GE(Clock::now() - t0, 10ms);  // nine bytes in, one out
    t0 = Clock::now();
    Enq();
    EXPECT_EQ(Read(12), kConnectReply);
    EXPECT_GE(Clock::now() - t0, 13ms);  // one byte in, twelve out
    Ask("pace 0");
    ExpectPlainTransaction(kConnect, kConnectReply);
}

TEST_F(EmuLink, ClientMayCloseAndComeBack) {
    ExpectPlainTransaction(kConnect, kConnectReply);
    line.Close();
    line.Open(emu.DevicePath());
    ExpectPlainTransaction(kConnect, kConnectReply);
}

TEST_F(EmuLink, StopAndStartServeTheSameLine) {
    emu.Stop();
    EXPECT_FALSE(emu.Running());
    emu.Start();
    ExpectPlainTransaction(kConnect, kConnectReply);
    EXPECT_EQ(emu.Failure(), "");
}

TEST_F(EmuLink, ControlCommandsRaceTransactionsSafely) {
    std::atomic<bool> done{false};
    std::thread control([&] {
        while (!done) {
            emu.Execute("stats");
            emu.Execute("state");
            emu.Execute("fault delay 0 once");
        }
    });
    for (int i = 0; i < 100; ++i) ExpectPlainTransaction(kConnect, kConnectReply);
    done = true;
    control.join();
    EXPECT_EQ(emu.Stats().commands, 100u);
}

// A real line (here a pseudo-terminal's slave as the device and its master
// as the client's end of the cable) is set to the speed asked for: a
// standard one, or any other that the library also sets on Linux.
TEST(EmuRealLine, ServesAnySpeedTheLibraryTakes) {
    for (const uint32_t baud : {19200u, 14400u}) {
        const int client = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(client, 0);
        char name[64];
        ASSERT_TRUE(grantpt(client) == 0 && unlockpt(client) == 0 &&
                    ptsname_r(client, name, sizeof name) == 0);
        {
            q8emu::Emulator emu;
            ASSERT_NO_THROW(emu.OpenDevice(name, baud)) << baud;
            emu.Start();
            const std::vector<uint8_t> frame = Bytes(kConnect);
            ASSERT_EQ(::write(client, frame.data(), frame.size()),
                      static_cast<ssize_t>(frame.size()));
            pollfd p{client, POLLIN, 0};
            uint8_t ack = 0;
            ASSERT_EQ(poll(&p, 1, 3000), 1) << baud;
            EXPECT_EQ(::read(client, &ack, 1), 1);
            EXPECT_EQ(ack, 0x06) << baud;
            if (baud == 19200) {
                termios t{};
                const int device = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
                ASSERT_GE(device, 0);
                ASSERT_EQ(tcgetattr(device, &t), 0);
                EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
                ::close(device);
            }
        }
        ::close(client);
    }
}

TEST(EmuLifetime, DestroyingTheEmulatorTakesTheDeviceAway) {
    q8emu::RawPort line;
    {
        q8emu::Emulator emu;
        emu.OpenPty();
        emu.Start();
        line.Open(emu.DevicePath());
    }
    pollfd p{line.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 3000), 1);
    EXPECT_NE(p.revents & (POLLHUP | POLLERR), 0);
    uint8_t b;
    const ssize_t r = ::read(line.fd(), &b, 1);
    EXPECT_TRUE(r == 0 || (r < 0 && errno == EIO)) << r;
}

TEST(EmuControl, FaultListNamesEveryFault) {
    q8emu::Emulator emu;
    const std::string list = "\n" + emu.Execute("fault list");
    for (const char* name :
         {"silent", "ack-second", "wrong-ack", "no-reply", "noise-ack", "noise-stx", "torn",
          "bad-bcc", "len1019", "short-len", "bad-type", "negative", "delay", "babble",
          "reply-data", "reply-status", "reply-raw"}) {
        EXPECT_NE(list.find(std::string("\n") + name + " "), std::string::npos) << name;
    }
    EXPECT_EQ(emu.Execute("fault"),
              "error: usage: fault NAME [ARGS] [once|always|off] (see 'fault list')");
    EXPECT_FALSE(emu.QuitRequested());
    EXPECT_EQ(emu.Execute("quit"), "ok");
    EXPECT_TRUE(emu.QuitRequested());
}

}  // namespace
