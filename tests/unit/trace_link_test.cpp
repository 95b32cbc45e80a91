// The trace of calls and of the line, read back as a program parses it, on
// the scripted port with its virtual clock: a command of each shape, each
// fault of the link table, the masking of every secret the frames carry,
// every exported function's call and result lines, and threads that never
// mix within a line.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "link/frame.h"
#include "link/trace.h"
#include "link/transaction.h"
#include "q8api_results.h"
#include "support/scripted_port.h"
#include "support/trace_file.h"
#include "unit/output_contract.h"

using namespace q8test;
using q8trace::HandleText;
using q8trace::Line;
using q8trace::Spaced;
using q8trace::TraceFile;

namespace {

// Every line of a call: one thread, one handle, time running forwards.
void ExpectOneCallersLines(const std::vector<Line>& lines, Q8_HANDLE h) {
    // An ASSERT in a void helper leaves the helper alone and the calling test runs on, which is
    // why both callers check the size of lines themselves before they index it.
    ASSERT_FALSE(lines.empty());
    uint64_t sent = 0;  // the time of the last tx line
    EXPECT_EQ(lines[0].event, "trace");
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].wellFormed) << lines[i].text;
        EXPECT_EQ(lines[i].handle, HandleText(h)) << lines[i].text;
        EXPECT_EQ(lines[i].thread, lines[1].thread) << lines[i].text;
        // Equal times pass: the clock is virtual and need not move between two lines.
        EXPECT_GE(lines[i].time, lines[i - 1].time) << lines[i].text;
        // The bytes of an rx line came after what they answer was sent, and
        // before their own line was written (a reply's STX may come before
        // the line of the bytes skipped ahead of it).
        if (lines[i].event == "tx") sent = lines[i].time;
        // The three checks chain to sent <= first <= last <= time. With sent still 0, an rx line
        // ahead of any tx line passes the first of them.
        if (lines[i].event == "rx") {
            EXPECT_LE(sent, lines[i].first) << lines[i].text;
            EXPECT_LE(lines[i].first, lines[i].last) << lines[i].text;
            EXPECT_LE(lines[i].last, lines[i].time) << lines[i].text;
        }
    }
    EXPECT_EQ(lines[0].Value("format"), "2");
}

// Builds the text that a sent frame must have in the trace. n is the attempt, counted from 1, so a
// resend of the same bytes differs in that number alone: "tx frame 1 F2 ..." and then "tx frame 2
// F2 ...".
std::string Sent(const Bytes& frame, int n = 1) {
    return "tx frame " + std::to_string(n) + " " + Spaced(frame);
}
// The enquiry is the single byte 05, and n counts its attempts from 1 as Sent does for frames.
std::string Enq(int n) { return "tx enq " + std::to_string(n) + " 05"; }
std::string Reply(const Bytes& reply) { return "rx reply " + Spaced(reply); }
const std::string kAck = "rx ack 06";

// ---- One command of each shape -----------------------------------------------------

struct ShapeRow {
    const char* name;
    // Each lambda owns the buffers it passes, so the row itself needs no memory that outlives the
    // call.
    std::function<Q8_RESULT(Q8_HANDLE)> call;
    Bytes reply;
    std::string callLine;  // the fields after "call"
    Bytes frame;           // the command as sent
    std::string result;    // the fields after "result"
};
// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in place
// of the raw bytes of the struct.
void PrintTo(const ShapeRow& row, std::ostream* os) { *os << row.name; }

class TraceShapes : public TraceFile, public ::testing::WithParamInterface<ShapeRow> {};

TEST_P(TraceShapes, CallBytesAndResult) {
    const ShapeRow& row = GetParam();
    auto* port = new ScriptedPort;
    // The answer is scripted before the call, since the call runs to its end on this thread and
    // leaves no later chance to feed the port.
    AnswerWith(*port, row.reply);
    const Q8_HANDLE h = AttachReader(port);
    // Start comes after the attach and Stop before Q8_Disconnect. Disconnect is itself a traced
    // function, so its two lines would otherwise follow the row's result and break both the count
    // and lines.back().
    Start();
    const Q8_RESULT r = row.call(h);
    const std::vector<Line> lines = Stop();
    Q8_Disconnect(h);
    ExpectOneCallersLines(lines, h);
    // Eight lines: the header, the call, the five handshake steps compared below, and the result.
    // Checking the count first makes lines[1] valid and shows up a step that was traced twice.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[1].event + " " + lines[1].Rest(0), "call " + row.callLine);
    // Handshake leaves out the header, the call and the result, so the list holds just what
    // happened on the port, in order.
    EXPECT_EQ(
        q8trace::Handshake(lines),
        (std::vector<std::string>{"purge ok", Sent(row.frame), kAck, Enq(1), Reply(row.reply)}));
    EXPECT_EQ(lines.back().event + " " + lines.back().Rest(0), "result " + row.result);
    // Field 0 of a result line is the function and field 1 the name of its code. Comparing with r
    // ties the trace to what the caller really got, not just to the row's text.
    EXPECT_EQ(lines.back().Field(1), q8_result_name(r));
}

// Sixteen equal bytes, one full block, to match the length of 16 that the card_command row asks
// for.
const Bytes kSector(16, 0x5A);

INSTANTIATE_TEST_SUITE_P(
    Rows, TraceShapes,
    ::testing::Values(ShapeRow{"plain",
                               [](Q8_HANDLE h) {
                                   // The frame expected below is spelled out byte by byte, so it
                                   // does not lean on Frame(). Its length field 0003 counts 43 31
                                   // 30, and the last byte is the XOR of all before it:
                                   // F2^03^43^31^30^03 = B0.
                                   ReaderStatus s;
                                   return Q8_GetCRStatus(h, &s);
                               },
                               PositiveReply('1', '0', {}, "010"),
                               "Q8_GetCRStatus outStatus=out",
                               {0xF2, 0x00, 0x00, 0x03, 0x43, 0x31, 0x30, 0x03, 0xB0},
                               "Q8_GetCRStatus Q8_OK 0x0000"},
                      ShapeRow{
                          "with_data",
                          [](Q8_HANDLE h) {
                              // The call line shows the length going in, the result line the
                              // length coming out: responseLen=64 is the room in out, and
                              // responseLen=2 counts the answer 6A 82. The code '3' is traced as
                              // the decimal number 51.
                              const uint8_t apdu[] = {0x00, 0xA4, 0x04, 0x00};
                              uint8_t out[64];
                              uint32_t len = sizeof out;
                              return Q8_CpuTransmit(h, '3', apdu, sizeof apdu, out, &len);
                          },
                          PositiveReply('Q', '3', {0x6A, 0x82}),
                          "Q8_CpuTransmit transmitCode=51 apdu=00A40400 apduLen=4 response=out "
                          "responseLen=64",
                          Frame(0, {'C', 'Q', '3', 0x00, 0xA4, 0x04, 0x00}),
                          "Q8_CpuTransmit Q8_OK 0x0000 responseLen=2"},
                      ShapeRow{"card_command",
                               [](Q8_HANDLE h) {
                                   // The reply carries 16 data bytes and the status 90 00, yet
                                   // dataLen comes back as 16: the status word is not counted as
                                   // data. It also means that the 16-byte buffer is just large
                                   // enough.
                                   uint8_t out[16];
                                   uint32_t len = sizeof out;
                                   return Q8_MfReadSector(h, 1, 0, 16, out, &len);
                               },
                               CardReply(0x60, '3', kSector, 0x90, 0x00),
                               "Q8_MfReadSector sector=1 block=0 length=16 data=out dataLen=16",
                               {0xF2, 0x00, 0x00, 0x08, 0x43, 0x60, 0x33, 0x00, 0xB0, 0x01, 0x00,
                                0x10, 0x03, 0x48},
                               "Q8_MfReadSector Q8_OK 0x0000 dataLen=16"},
                      // The status query reads its one byte into a buffer of its own.
                      ShapeRow{"in_place",
                               [](Q8_HANDLE h) {
                                   // The caller passes no length here, so neither the call line
                                   // nor the result line shows one; active appears as a plain
                                   // output.
                                   int32_t active = -1;
                                   return Q8_Sle4442GetStatus(h, &active);
                               },
                               PositiveReply('S', '2', {'1'}),
                               "Q8_Sle4442GetStatus active=out",
                               {0xF2, 0x00, 0x00, 0x03, 0x43, 0x53, 0x32, 0x03, 0xD0},
                               "Q8_Sle4442GetStatus Q8_OK 0x0000"},
                      ShapeRow{"card_error",
                               [](Q8_HANDLE h) {
                                   // Address 0x1020 is traced in decimal as 4128 and goes out high
                                   // byte first as 10 20, followed by the length 02 and the data.
                                   // The card's status 6B 00 becomes the result code 0x6B00
                                   // unchanged.
                                   const uint8_t data[] = {0x12, 0x34};
                                   return Q8_I2cWriteMemory(h, 0x1020, 2, data);
                               },
                               CardReply('T', '3', {}, 0x6B, 0x00),
                               "Q8_I2cWriteMemory address=4128 length=2 data=1234",
                               Frame(0, {'C', 'T', '3', 0x00, 0xD0, 0x10, 0x20, 0x02, 0x12, 0x34}),
                               "Q8_I2cWriteMemory Q8_E_CARD_6B00 0x6B00"}),
    [](const ::testing::TestParamInfo<ShapeRow>& info) { return std::string(info.param.name); });

// Calls refused before anything is sent have their two lines and no others.
TEST_F(TraceFile, RefusedCallsShowTheirArgumentsAndResultOnly) {
    auto* port = new ScriptedPort;
    const Q8_HANDLE h = AttachReader(port);
    // The address of a local stands in for a handle that was not issued. The trace must still show
    // that value, which is why this test checks handles by itself and does not use
    // ExpectOneCallersLines, which wants one handle throughout.
    int local = 0;
    Start();
    // A null output is traced as null, where a usable one is traced as out. The call line is
    // written even though the argument is then refused.
    EXPECT_EQ(Q8_GetCRStatus(h, nullptr), Q8_E_INVALID_PARAMETER);
    EXPECT_EQ(Q8_MoveCard(&local, '0'), Q8_E_INVALID_HANDLE);
    // The port has no scripted answer, and this call ends in Q8_E_TIMEOUT in spite of its null
    // buffer. Its result is therefore taken from the end of the trace and not from a fixed index.
    EXPECT_EQ(Q8_Sle4428ReadMainMemory(h, 0x123, 4, nullptr, nullptr), Q8_E_TIMEOUT);
    const std::vector<Line> lines = Stop();
    Q8_Disconnect(h);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[1].Rest(0), "Q8_GetCRStatus outStatus=null");
    EXPECT_EQ(lines[2].Rest(0), "Q8_GetCRStatus Q8_E_INVALID_PARAMETER 0x4E01");
    EXPECT_EQ(lines[3].handle, HandleText(&local));
    EXPECT_EQ(lines[3].Rest(0), "Q8_MoveCard position=48");
    // Each refused call takes exactly two lines, so the second call sits at 3 and 4, and the third
    // call begins at 5.
    EXPECT_EQ(lines[4].Rest(0), "Q8_MoveCard Q8_E_INVALID_HANDLE 0x4001");
    // With no buffer the count is not read, and shows so.
    EXPECT_EQ(lines[5].Rest(0),
              "Q8_Sle4428ReadMainMemory address=291 length=4 data=null "
              "dataLen=null");
    EXPECT_EQ(lines.back().Rest(0), "Q8_Sle4428ReadMainMemory Q8_E_TIMEOUT 0x3011");
}

// ---- The faults of the link table ------------------------------------------------

const Bytes kStatusFrame{0xF2, 0x00, 0x00, 0x03, 0x43, 0x31, 0x30, 0x03, 0xB0};
// A valid reply without data. The rows below feed it whole, cut it short, put noise ahead of it or
// spoil its last byte.
const Bytes kStatusReply = PositiveReply('1', '0', {});

// A row scripts the peer through three hooks, and a null hook means that the peer does nothing at
// that point. The numbers given to onFrame and onEnq count from 1, so a row can answer a retry
// differently from the first attempt.
struct FaultRow {
    const char* name;
    std::function<void(ScriptedPort&)> setUp;
    std::function<void(ScriptedPort&, int frame)> onFrame;
    std::function<void(ScriptedPort&, int enq)> onEnq;
    std::vector<std::string> handshake;
    const char* result;
};
void PrintTo(const FaultRow& row, std::ostream* os) { *os << row.name; }

class TraceFaults : public TraceFile, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(TraceFaults, HandshakeAsItHappened) {
    const FaultRow& row = GetParam();
    auto* port = new ScriptedPort;
    // Calling an empty std::function throws, so each hook is tested before use.
    if (row.setUp) row.setUp(*port);
    int frames = 0, enqs = 0;
    // A write of the one byte ENQ is an enquiry and anything else is a command frame. The lambda
    // holds row, frames and enqs by reference; they live until the test body ends, after the
    // disconnect.
    port->onWrite = [&](ScriptedPort& p, const Bytes& written) {
        if (written.size() == 1 && written[0] == q8::ENQ) {
            // The counter moves only when there is a hook to receive it, which is enough since
            // nothing else reads it.
            if (row.onEnq) row.onEnq(p, ++enqs);
        } else if (row.onFrame) {
            row.onFrame(p, ++frames);
        }
    };
    const Q8_HANDLE h = AttachReader(port);
    Start();
    ReaderStatus status;
    const Q8_RESULT r = Q8_GetCRStatus(h, &status);
    const std::vector<Line> lines = Stop();
    Q8_Disconnect(h);
    // The code is checked twice, here as the caller received it and at the end as the trace
    // recorded it, so the two cannot drift apart unnoticed.
    EXPECT_STREQ(q8_result_name(r), row.result);
    ExpectOneCallersLines(lines, h);
    EXPECT_EQ(q8trace::Handshake(lines), row.handshake);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().Field(1), row.result);
}

// Answers each frame with an ACK, whatever its number. Rows that use it get past the frame step
// and put their fault in the reply.
const auto kAckIt = [](ScriptedPort& p, int) { p.Feed({q8::ACK}, 2); };
const auto kReplyIt = [](ScriptedPort& p, int) { p.Feed(kStatusReply, 3); };
// Seven bytes are the four of the header and three of the body, so the tear falls after the length
// is known. The torn_in_the_header row covers a tear before that.
const Bytes kHalf(kStatusReply.begin(), kStatusReply.begin() + 7);

// A scan that gives up: every byte it discarded, 2049 of them, shown in
// lines of 256, for a replay to send again.
std::vector<std::string> Babble() {
    std::vector<std::string> lines;
    // The scan stops one byte past its limit. With 2049 bytes that makes eight lines of 256 and a
    // ninth of one byte, "rx skip 1 00".
    for (uint32_t left = q8::kScanDiscardLimit + 1; left != 0;) {
        const uint32_t n = left < 256 ? left : 256;
        std::string s = "rx skip " + std::to_string(n);
        for (uint32_t i = 0; i < n; ++i) s += " 00";
        lines.push_back(s);
        left -= n;
    }
    return lines;
}

// Both attempts end in the same way. The second frame goes out without another purge, and although
// bytes poured in, the step is traced as a timeout, because none of them was an ACK.
std::vector<std::string> BabblingHandshake() {
    std::vector<std::string> h = {"purge ok", Sent(kStatusFrame)};
    for (const std::string& l : Babble()) h.push_back(l);
    h.push_back("timeout ack 1");
    h.push_back(Sent(kStatusFrame, 2));
    for (const std::string& l : Babble()) h.push_back(l);
    h.push_back("timeout ack 2");
    return h;
}

Bytes WithBadBcc() {
    // Flips one bit of the last byte, the BCC, and leaves the rest intact, so the checksum is the
    // only thing wrong with the reply.
    Bytes b = kStatusReply;
    b.back() ^= 1;
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TraceFaults,
    ::testing::
        Values(FaultRow{"silent",
                        nullptr,
                        nullptr,
                        nullptr,
                        {"purge ok", Sent(kStatusFrame), "timeout ack 1", Sent(kStatusFrame, 2),
                         "timeout ack 2"},
                        "Q8_E_TIMEOUT"},
               FaultRow{"nak_then_silence",
                        nullptr,
                        [](ScriptedPort& p, int) { p.Feed({0x15}, 5); },
                        nullptr,
                        {"purge ok", Sent(kStatusFrame), "rx skip 1 15", "timeout ack 1",
                         Sent(kStatusFrame, 2), "rx skip 1 15", "timeout ack 2"},
                        "Q8_E_TIMEOUT"},
               FaultRow{"ack_only_on_second",
                        nullptr,
                        [](ScriptedPort& p, int n) {
                            // The first frame gets no answer, so the ACK belongs to the resend.
                            // The enquiry then starts at 1 again, because frames and enquiries
                            // have separate counters.
                            if (n == 2) p.Feed({q8::ACK}, 5);
                        },
                        kReplyIt,
                        {"purge ok", Sent(kStatusFrame), "timeout ack 1", Sent(kStatusFrame, 2),
                         kAck, Enq(1), Reply(kStatusReply)},
                        "Q8_OK"},
               FaultRow{"ack_without_reply",
                        nullptr,
                        kAckIt,
                        nullptr,
                        {"purge ok", Sent(kStatusFrame), kAck, Enq(1), "timeout reply 1", Enq(2),
                         "timeout reply 2"},
                        "Q8_E_TIMEOUT"},
               FaultRow{"torn_then_good",
                        nullptr,
                        kAckIt,
                        [](ScriptedPort& p, int n) { p.Feed(n == 1 ? kHalf : kStatusReply, 1); },
                        {"purge ok", Sent(kStatusFrame), kAck, Enq(1), "rx torn " + Spaced(kHalf),
                         "timeout reply 1", Enq(2), Reply(kStatusReply)},
                        "Q8_OK"},
               FaultRow{"torn_in_the_header",
                        nullptr,
                        kAckIt,
                        [](ScriptedPort& p, int) {
                            // Two bytes stop short of the length field, and the same tear comes
                            // again after the second enquiry. The attempts are then used up and
                            // the result is a timeout, not a bad reply.
                            p.Feed({0xF2, 0x00}, 1);
                        },
                        {"purge ok", Sent(kStatusFrame), kAck, Enq(1), "rx torn F2 00",
                         "timeout reply 1", Enq(2), "rx torn F2 00", "timeout reply 2"},
                        "Q8_E_TIMEOUT"},
               FaultRow{"noise_before_stx",
                        nullptr,
                        kAckIt,
                        [](ScriptedPort& p, int) {
                            // The noise gets a skip line of its own, and the reply is traced from
                            // its STX on. Noise costs no retry: there is one enquiry and the call
                            // succeeds.
                            p.Feed(Concat({0x00, 0xFF}, kStatusReply), 1);
                        },
                        {"purge ok", Sent(kStatusFrame), kAck, Enq(1), "rx skip 2 00 FF",
                         Reply(kStatusReply)},
                        "Q8_OK"},
               FaultRow{"bad_bcc",
                        nullptr,
                        kAckIt,
                        [](ScriptedPort& p, int) { p.Feed(WithBadBcc(), 1); },
                        {"purge ok", Sent(kStatusFrame), kAck, Enq(1), Reply(WithBadBcc()),
                         "reject bcc"},
                        "Q8_E_BAD_REPLY"},
               FaultRow{"len_below_5",
                        nullptr,
                        kAckIt,
                        [](ScriptedPort& p, int) {
                            // The frame is well formed but its body has four bytes, one below the
                            // minimum of five. As with the bad BCC, a reply that arrived complete
                            // and was rejected is not asked for again, whereas a torn one brings a
                            // second enquiry.
                            p.Feed(Frame(0, {'P', '1', '0', '0'}), 1);
                        },
                        {"purge ok", Sent(kStatusFrame), kAck, Enq(1),
                         Reply(Frame(0, {'P', '1', '0', '0'})), "reject short"},
                        "Q8_E_BAD_REPLY"},
               FaultRow{
                   "len_1019",
                   nullptr,
                   kAckIt,
                   [](ScriptedPort& p, int) {
                       // Length bytes 03 FB are 3 * 256 + 251 = 1019. Just two bytes of the body
                       // are fed, yet the call ends in Q8_E_DATA_TOO_LONG and not a timeout: the
                       // header alone decides, and the trace shows the header alone.
                       p.Feed({0xF2, 0x00, 0x03, 0xFB, 'P', '1'}, 1);
                   },
                   {"purge ok", Sent(kStatusFrame), kAck, Enq(1), "rx head F2 00 03 FB",
                    "reject long 1019"},
                   "Q8_E_DATA_TOO_LONG"},
               FaultRow{
                   "babbling_peer", nullptr,
                   [](ScriptedPort& p, int) { p.Feed(Bytes(3 * q8::kScanDiscardLimit, 0x00), 1); },
                   nullptr, BabblingHandshake(), "Q8_E_TIMEOUT"},
               FaultRow{"purge_fails",
                        [](ScriptedPort& p) { p.purgeFails = true; },
                        nullptr,
                        nullptr,
                        {"purge failed"},
                        "Q8_E_COMM_FAILURE"},
               FaultRow{"write_refused",
                        [](ScriptedPort& p) { p.writeFails = true; },
                        nullptr,
                        nullptr,
                        {"purge ok", Sent(kStatusFrame), "error frame 1"},
                        "Q8_E_COMM_FAILURE"},
               FaultRow{"write_times_out",
                        [](ScriptedPort& p) { p.writeTimesOut = true; },
                        nullptr,
                        nullptr,
                        {"purge ok", Sent(kStatusFrame), "timeout frame 1"},
                        "Q8_E_TIMEOUT"},
               FaultRow{"device_gone",
                        [](ScriptedPort& p) { p.readFails = true; },
                        kAckIt,
                        nullptr,
                        {"purge ok", Sent(kStatusFrame), "error ack 1"},
                        "Q8_E_COMM_FAILURE"}),
    [](const ::testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.name); });

// ---- Secrets ------------------------------------------------------------------------

const Bytes kPsc3{0xA7, 0x5C, 0xE1};
// The first two bytes of kPsc3. The sample secrets share their beginning, so a search for the
// short one would also hit the longer ones.
const Bytes kPsc2{0xA7, 0x5C};
// Also the first six bytes of kTrailer, its key A, so the trailer rows can use it as the secret to
// look for.
const Bytes kKey{0xA7, 0x5C, 0xE1, 0x3B, 0x9D, 0x46};
// A sector trailer: key A, the access bits, key B.
const Bytes kTrailer{0xA7, 0x5C, 0xE1, 0x3B, 0x9D, 0x46, 0xFF, 0x07,
                     0x80, 0x69, 0x3B, 0x9D, 0x46, 0xA7, 0x5C, 0xE1};

struct SecretRow {
    const char* name;
    std::function<Q8_RESULT(Q8_HANDLE)> call;
    // The tests search the trace for this run in both notations, so it must not occur by chance in
    // other bytes of the row, such as an address or a header.
    Bytes secret;  // a run of secret bytes that must show nowhere
    Bytes reply;
    std::string masked;  // the call line's fields, masked
    std::string shown;   // with the secrets shown
    // A verify, an update or a write carries the secret out in the frame; a read brings it back in
    // the reply, and then the call line looks the same in both modes.
    const char* frame;   // the line that carries the secret: "tx frame" or "rx reply"
};
void PrintTo(const SecretRow& row, std::ostream* os) { *os << row.name; }

class TraceSecrets : public TraceFile, public ::testing::WithParamInterface<SecretRow> {
protected:
    // The trace of the row's call, as text and lines.
    std::string Run(bool show, std::vector<Line>& lines) {
        // Runs the same call with masking on or off, so the two tests differ in the flag passed to
        // Start and in what they expect. The call must return Q8_OK, which means the row's reply
        // has to suit its function.
        const SecretRow& row = GetParam();
        auto* port = new ScriptedPort;
        AnswerWith(*port, row.reply);
        const Q8_HANDLE h = AttachReader(port);
        Start(show);
        EXPECT_EQ(row.call(h), Q8_OK);
        lines = Stop();
        Q8_Disconnect(h);
        // The raw text is returned beside the parsed lines, so that a search covers the whole file
        // and not merely the fields a test picks out.
        return q8trace::ReadFile(path_);
    }
    // The line that carries the secret on the wire.
    static Line Carrier(const std::vector<Line>& lines, const char* which) {
        // Compares the event and its first field, "tx" and "frame" for instance, and takes the
        // first match. If there is none it returns an empty Line, which makes the checks of either
        // caller fail.
        for (const Line& l : lines)
            if (l.event + " " + l.Field(0) == which) return l;
        return Line{};
    }
};

std::string Packed(const Bytes& b) {
    // Arguments are traced as hex digits without blanks and the bytes of the line with them, so A7
    // 5C reads "A75C" in a call line. Both notations have to be searched for.
    std::string s = Spaced(b);
    std::string out;
    for (char c : s)
        if (c != ' ') out += c;
    return out;
}

TEST_P(TraceSecrets, MaskedInTheArgumentsTheFrameAndItsBcc) {
    const SecretRow& row = GetParam();
    std::vector<Line> lines;
    const std::string text = Run(false, lines);
    // Searches for the spaced form, as frames and replies show bytes; the next check takes the
    // packed form of the arguments.
    EXPECT_EQ(text.find(Spaced(row.secret)), std::string::npos) << text;
    EXPECT_EQ(text.find(Packed(row.secret)), std::string::npos) << text;
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1].Rest(0), row.masked);
    const Line carrier = Carrier(lines, row.frame);
    // Must stop the test here, since back() on an empty vector is undefined.
    ASSERT_FALSE(carrier.fields.empty()) << text;
    // The BCC would give away the XOR of the secret bytes.
    EXPECT_EQ(carrier.fields.back(), "**") << carrier.text;
}

// The counterpart of the masked test: it proves that the secret really travels in the carrier
// line, without which finding nothing there would mean little.
TEST_P(TraceSecrets, ShownWhenAsked) {
    const SecretRow& row = GetParam();
    std::vector<Line> lines;
    const std::string text = Run(true, lines);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].Value("secrets"), "shown");
    EXPECT_EQ(lines[1].Rest(0), row.shown);
    const Line carrier = Carrier(lines, row.frame);
    EXPECT_NE(carrier.text.find(Spaced(row.secret)), std::string::npos) << text;
    // No masked byte may be left, and that includes the BCC, which the masked test expects as
    // "**".
    EXPECT_EQ(carrier.text.find("**"), std::string::npos) << carrier.text;
}

// One success reply without data serves the four Mf rows that send a key or a trailer; kSleOk does
// the same for the two SLE4442 PSC rows.
const Bytes kOk = CardReply(0x60, '3', {}, 0x90, 0x00);
const Bytes kSleOk = CardReply('S', '3', {}, 0x90, 0x00);

INSTANTIATE_TEST_SUITE_P(
    Rows, TraceSecrets,
    ::testing::Values(
        SecretRow{"sle4442_verify",
                  [](Q8_HANDLE h) { return Q8_Sle4442VerifyPSC(h, kPsc3.data()); }, kPsc3, kSleOk,
                  "Q8_Sle4442VerifyPSC psc=******", "Q8_Sle4442VerifyPSC psc=A75CE1", "tx frame"},
        SecretRow{"sle4442_update",
                  [](Q8_HANDLE h) { return Q8_Sle4442UpdatePSC(h, kPsc3.data()); }, kPsc3, kSleOk,
                  "Q8_Sle4442UpdatePSC psc=******", "Q8_Sle4442UpdatePSC psc=A75CE1", "tx frame"},
        SecretRow{"sle4428_verify",
                  [](Q8_HANDLE h) { return Q8_Sle4428VerifyPSC(h, kPsc2.data()); }, kPsc2,
                  CardReply('S', '4', {}, 0x90, 0x00), "Q8_Sle4428VerifyPSC psc=****",
                  "Q8_Sle4428VerifyPSC psc=A75C", "tx frame"},
        // The SLE4428 keeps its PSC at 0x3FE..0x3FF of the main memory.
        SecretRow{"sle4428_write_at_the_psc",
                  [](Q8_HANDLE h) {
                      // The write starts one byte below the PSC: 11 lands on 0x3FD, A7 on 0x3FE
                      // and 5C on 0x3FF. Masking goes by the address of each byte, so the line
                      // reads 11****, with the first byte still visible.
                      const Bytes data = Concat({0x11}, kPsc2);
                      return Q8_Sle4428WriteWithoutPB(h, 0x3FD, 3, data.data());
                  },
                  kPsc2, CardReply('S', '4', {}, 0x90, 0x00),
                  "Q8_Sle4428WriteWithoutPB address=1021 length=3 data=11****",
                  "Q8_Sle4428WriteWithoutPB address=1021 length=3 data=11A75C", "tx frame"},
        // The write modes ride in address bits 12 and 13, and the card takes
        // ten address bits: 0x23FE, 0x13FE and 0x7FE all reach the PSC.
        SecretRow{"sle4428_write_with_pb_mode_bit",
                  [](Q8_HANDLE h) {
                      // 0x23FD is 0x2000 + 0x3FD, traced as 9213. Its low ten bits are 0x3FD, so
                      // the same two of the three bytes are masked as without the mode bit.
                      const Bytes data = Concat({0x11}, kPsc2);
                      return Q8_Sle4428WriteWithPB(h, 0x23FD, 3, data.data());
                  },
                  kPsc2, CardReply('S', '4', {}, 0x90, 0x00),
                  "Q8_Sle4428WriteWithPB address=9213 length=3 data=11****",
                  "Q8_Sle4428WriteWithPB address=9213 length=3 data=11A75C", "tx frame"},
        SecretRow{"sle4428_write_above_0x3ff",
                  [](Q8_HANDLE h) { return Q8_Sle4428WriteWithoutPB(h, 0x7FE, 2, kPsc2.data()); },
                  kPsc2, CardReply('S', '4', {}, 0x90, 0x00),
                  "Q8_Sle4428WriteWithoutPB address=2046 length=2 data=****",
                  "Q8_Sle4428WriteWithoutPB address=2046 length=2 data=A75C", "tx frame"},
        SecretRow{"sle4428_compare_mode_bit",
                  [](Q8_HANDLE h) {
                      // 0x13FE has the low ten bits 0x3FE, so both bytes fall on the PSC and the
                      // whole of the data is masked.
                      return Q8_Sle4428WriteWithDataComparison(h, 0x13FE, 2, kPsc2.data());
                  },
                  kPsc2, CardReply('S', '4', {}, 0x90, 0x00),
                  "Q8_Sle4428WriteWithDataComparison address=5118 length=2 data=****",
                  "Q8_Sle4428WriteWithDataComparison address=5118 length=2 data=A75C", "tx frame"},
        SecretRow{"sle4428_read_above_0x3ff",
                  [](Q8_HANDLE h) {
                      // 0x7FE & 0x3FF is 0x3FE, so the two bytes read are the PSC. The caller's
                      // buffer is traced as out in either mode, and the masking has to take place
                      // in the reply line.
                      uint8_t out[8];
                      uint32_t len = sizeof out;
                      return Q8_Sle4428ReadMainMemory(h, 0x7FE, 2, out, &len);
                  },
                  kPsc2, CardReply('S', '3', kPsc2, 0x90, 0x00),
                  "Q8_Sle4428ReadMainMemory address=2046 length=2 data=out dataLen=8",
                  "Q8_Sle4428ReadMainMemory address=2046 length=2 data=out dataLen=8", "rx reply"},
        SecretRow{"sle4442_security_memory_read",
                  [](Q8_HANDLE h) {
                      // The reply holds the error counter, 07, and then the three PSC bytes. A
                      // read of four bytes from address 0 thus covers the whole PSC.
                      uint8_t out[8];
                      uint32_t len = sizeof out;
                      return Q8_Sle4442ReadSecurityMemory(h, 0, 4, out, &len);
                  },
                  kPsc3, CardReply('S', '3', Concat({0x07}, kPsc3), 0x90, 0x00),
                  "Q8_Sle4442ReadSecurityMemory address=0 length=4 data=out dataLen=8",
                  "Q8_Sle4442ReadSecurityMemory address=0 length=4 data=out dataLen=8", "rx reply"},
        SecretRow{
            "mf_verify", [](Q8_HANDLE h) { return Q8_MfVerifyPassword(h, 1, 0, kKey.data()); },
            kKey, kOk, "Q8_MfVerifyPassword sector=1 passwordSelect=0 password=************",
            "Q8_MfVerifyPassword sector=1 passwordSelect=0 password=A75CE13B9D46", "tx frame"},
        SecretRow{"mf_update", [](Q8_HANDLE h) { return Q8_MfUpdatePassword(h, 1, kKey.data()); },
                  kKey, kOk, "Q8_MfUpdatePassword sector=1 password=************",
                  "Q8_MfUpdatePassword sector=1 password=A75CE13B9D46", "tx frame"},
        SecretRow{
            "mf_download", [](Q8_HANDLE h) { return Q8_MfDownloadPassword(h, 2, 1, kKey.data()); },
            kKey, kOk, "Q8_MfDownloadPassword sector=2 passwordSelect=1 password=************",
            "Q8_MfDownloadPassword sector=2 passwordSelect=1 password=A75CE13B9D46", "tx frame"},
        SecretRow{
            "mf_trailer_write",
            [](Q8_HANDLE h) { return Q8_MfWriteSector(h, 1, 3, 16, kTrailer.data()); }, kKey, kOk,
            "Q8_MfWriteSector sector=1 block=3 length=16 "
            "data=************FF078069************",
            "Q8_MfWriteSector sector=1 block=3 length=16 data=" + Packed(kTrailer), "tx frame"},
        SecretRow{"mf_trailer_read",
                  [](Q8_HANDLE h) {
                      // Block 3 is the trailer of the sector, so the reply carries the keys. The
                      // write row above shows the pattern for the same block: six bytes masked,
                      // four shown, six masked.
                      uint8_t out[16];
                      uint32_t len = sizeof out;
                      return Q8_MfReadSector(h, 1, 3, 16, out, &len);
                  },
                  kKey, CardReply(0x60, '3', kTrailer, 0x90, 0x00),
                  "Q8_MfReadSector sector=1 block=3 length=16 data=out dataLen=16",
                  "Q8_MfReadSector sector=1 block=3 length=16 data=out dataLen=16", "rx reply"}),
    [](const ::testing::TestParamInfo<SecretRow>& info) { return std::string(info.param.name); });

// ---- Every exported function ------------------------------------------------------

class TraceEveryCall : public TraceFile, public ::testing::WithParamInterface<q8contract::Row> {};

// Checks the form of the trace and not the outcome of the call: r may be any code, as long as the
// result line names the same one.
TEST_P(TraceEveryCall, WritesItsCallAndItsResult) {
    const q8contract::Row& row = GetParam();
    auto* port = new ScriptedPort;
    // The reply's shape follows the kind of function, with a status word for card commands and
    // without one for the others. The codes X and 0 are the same for every row, so a call need not
    // succeed.
    AnswerWith(*port, row.card ? CardReply('X', '0', row.sample, 0x90, 0x00)
                               : PositiveReply('X', '0', row.sample));
    const Q8_HANDLE h = AttachReader(port);
    // Static, so the rows share one block of memory; Fill and the reset of count give each row the
    // same start, whatever the row before wrote.
    static q8contract::CallerMemory memory;
    memory.Fill();
    memory.count = q8contract::kBufferSize;
    // Static storage starts as zeros, so the input bytes are defined although nothing sets them
    // here.
    static uint8_t input[q8contract::kInputSize];
    q8contract::Args args;
    // Port 0 names no device: the connect row opens nothing.
    args.a = std::string(row.name) == "Connect" ? 0 : 1;
    args.b = 2;
    args.c = 3;
    args.input = input;
    args.inputLen = 4;
    Start();
    const Q8_RESULT r = row.call(h, memory, args);
    const std::vector<Line> lines = Stop();
    // The Disconnect row has already closed h through row.call, and a second disconnect would be
    // given a handle that is no longer open.
    if (std::string(row.name) != "Disconnect") Q8_Disconnect(h);

    const std::string name = std::string("Q8_") + row.name;
    // The shortest trace is the header, the call and the result, as when a call sends nothing.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1].event, "call");
    EXPECT_EQ(lines[1].Field(0), name);
    EXPECT_EQ(lines.back().event, "result");
    EXPECT_EQ(lines.back().Field(0), name);
    EXPECT_EQ(lines.back().Field(1), q8_result_name(r));
    // Unlike ExpectOneCallersLines, this loop takes in the header line too.
    for (const Line& l : lines) EXPECT_TRUE(l.wellFormed) << l.text;
    // Exactly one call line and one result line: an exported function that is built on another
    // must not trace the inner one as well.
    EXPECT_EQ(q8trace::Events(lines, "call").size(), 1u);
    EXPECT_EQ(q8trace::Events(lines, "result").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(AllExported, TraceEveryCall, ::testing::ValuesIn(q8contract::Rows()),
                         [](const ::testing::TestParamInfo<q8contract::Row>& info) {
                             // GoogleTest makes the row's name part of the test's name, so names
                             // must be unique and consist of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// ---- Threads ----------------------------------------------------------------------

// Six threads, four on readers of their own and two sharing one, each line
// whole and each thread's lines in the order of its calls.
TEST_F(TraceFile, LinesOfConcurrentThreadsNeverMix) {
    constexpr int kCalls = 150;
    std::vector<Q8_HANDLE> handles;
    // Five readers for six threads, attached and scripted before Start so that the trace holds the
    // calls of the threads alone.
    for (int i = 0; i < 5; ++i) {
        auto* port = new ScriptedPort;
        AnswerWith(*port, kStatusReply, 0, 0);
        handles.push_back(AttachReader(port));
    }
    Start();
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // Threads 0 to 3 get a reader each, while 4 and 5 both get handles[4], so lines also come
        // from two callers competing for one reader.
        const Q8_HANDLE h = handles[t < 4 ? t : 4];
        // h is captured by value because the loop variable is gone before the thread ends; kCalls
        // is a constant and needs no capture.
        threads.emplace_back([h] {
            ReaderStatus s;
            for (int i = 0; i < kCalls; ++i) EXPECT_EQ(Q8_GetCRStatus(h, &s), Q8_OK);
        });
    }
    // Every thread is joined before Stop, so no call is still running when the trace is read and
    // the exact count below can hold.
    for (std::thread& t : threads) t.join();
    const std::vector<Line> lines = Stop();
    for (Q8_HANDLE h : handles) Q8_Disconnect(h);

    // The seven lines of one undisturbed call. Two threads on one reader must each show this same
    // sequence, without a retry.
    const std::vector<std::string> cycle = {"call Q8_GetCRStatus outStatus=out",
                                            "purge ok",
                                            Sent(kStatusFrame),
                                            kAck,
                                            Enq(1),
                                            Reply(kStatusReply),
                                            "result Q8_GetCRStatus Q8_OK 0x0000"};
    std::map<uint64_t, size_t> position;  // per thread, the next line of its cycle
    // The header and 6 * 150 * 7 lines make 6301. An exact count catches lost and doubled lines,
    // which the order check alone could miss at the end of a thread.
    ASSERT_EQ(lines.size(), 1 + 6 * kCalls * cycle.size());
    for (size_t i = 1; i < lines.size(); ++i) {
        const Line& l = lines[i];
        ASSERT_TRUE(l.wellFormed) << l.text;
        // A thread seen for the first time gets position 0 from operator[], the start of the
        // cycle. Lines of other threads may stand in between, since each thread advances its own
        // position.
        size_t& next = position[l.thread];
        // The modulo wraps to the next call: a thread's eighth line, at position 7, must again be
        // the call line.
        ASSERT_EQ(l.event + " " + l.Rest(0), cycle[next % cycle.size()]) << l.text;
        ++next;
    }
    // Six different thread numbers show that the trace told the callers apart, also the two that
    // share a handle.
    EXPECT_EQ(position.size(), 6u);
}

}  // namespace
