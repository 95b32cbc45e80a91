// The emulator's reading of host bytes: frames, damaged frames, ENQ, noise,
// and frames the host stopped sending half-way.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "host_parser.h"
#include "hex.h"

namespace {

using q8emu::HostByteParser;
using q8emu::HostEvent;
using q8emu::HostEventKind;

// The check is EXPECT rather than ASSERT because gtest's fatal asserts need a void function. Text
// that does not parse fails the test, and the run goes on with whatever was stored in b.
std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> b;
    EXPECT_TRUE(q8emu::ParseHex(text, b)) << text;
    return b;
}

// Turns an event into one line of text so that the table can compare whole sequences. Good frames
// show the data only, damaged ones show the raw bytes collected up to the damage.
std::string Describe(const HostEvent& ev) {
    switch (ev.kind) {
        case HostEventKind::None: return "";
        case HostEventKind::GoodFrame:
            return "good " + std::string(1, static_cast<char>(ev.cm)) +
                   std::string(1, static_cast<char>(ev.pm)) + " addr " + q8emu::ToHex(&ev.addr, 1) +
                   " data [" + q8emu::ToHex(ev.data, ev.dataSize) + "]";
        case HostEventKind::DamagedFrame:
            return std::string("damaged ") + q8emu::DamageName(ev.damage) + " [" +
                   q8emu::ToHex(ev.frame, ev.frameSize) + "]";
        case HostEventKind::Enq: return "enq";
        case HostEventKind::Noise: return "noise " + q8emu::ToHex(&ev.byte, 1);
    }
    // Reached only for a kind outside the cases above, since each of them returns.
    return "?";
}

// All bytes of one burst carry the same time, so gaps arise only between bursts.
struct Burst {
    int64_t atUs;  // when these bytes arrive
    std::string hex;
};

// Feeds bursts the way the link engine does: an expiry check before each
// byte, then the byte; collects every event.
std::vector<std::string> FeedBursts(const std::vector<Burst>& bursts, int64_t endUs = -1) {
    HostByteParser parser;
    std::vector<std::string> events;
    // None events are dropped, so the expected lists name only what the parser reports. The text
    // is made at once, before the next byte is fed, so nothing kept depends on the event's frame
    // or data.
    auto keep = [&](const HostEvent& ev) {
        if (ev.kind != HostEventKind::None) events.push_back(Describe(ev));
    };
    for (const Burst& b : bursts) {
        for (uint8_t byte : Hex(b.hex)) {
            keep(parser.Expire(b.atUs));
            keep(parser.Feed(byte, b.atUs));
        }
    }
    // A negative endUs skips this last check, so a case that leaves it at -1 sees no report of a
    // frame still open after its last byte.
    if (endUs >= 0) keep(parser.Expire(endUs));
    return events;
}

struct ParserCase {
    const char* name;
    std::vector<Burst> bursts;
    std::vector<std::string> expected;
    int64_t endUs = -1;
};

class EmuParserTable : public ::testing::TestWithParam<ParserCase> {};

TEST_P(EmuParserTable, YieldsTheseEvents) {
    const ParserCase& c = GetParam();
    EXPECT_EQ(FeedBursts(c.bursts, c.endUs), c.expected);
}

// LEN 3 counts 43 30 33, and the last byte is the XOR of all before it: F2^00^00^03^43^30^33^03 =
// B2.
const std::string kConnect = "F2 00 00 03 43 30 33 03 B2";

// The gap runs from the previous byte, not from the start of the frame: bursts at 0, 99000 and
// 198000 still make one good frame. A pause of 100000 is kept, one of 100001 drops the frame. A
// bad LEN is reported as soon as the fourth byte is in, so what follows is read as noise; 03 FB is
// 1019, one over the longest legal 1018. In the bad-etx case the check byte B3 fits the wrong 02,
// which leaves ETX as the only fault.
INSTANTIATE_TEST_SUITE_P(
    Frames, EmuParserTable,
    ::testing::Values(
        ParserCase{"connect", {{0, kConnect}}, {"good 03 addr 00 data []"}},
        ParserCase{"other_address_and_data",
                   {{0, "F2 00 00 04 43 31 30 41 03 F6"}},
                   {"good 10 addr 00 data [41]"}},
        ParserCase{"enq_byte_inside_a_frame_is_data",
                   {{0, "F2 00 00 04 43 30 33 05 03 B0"}},
                   {"good 03 addr 00 data [05]"}},
        ParserCase{"split_over_bursts_within_the_gap",
                   {{0, "F2 00 00"}, {99000, "03 43 30"}, {198000, "33 03 B2"}},
                   {"good 03 addr 00 data []"}},
        ParserCase{"wrong_bcc",
                   {{0, "F2 00 00 03 43 30 33 03 B3"}},
                   {"damaged bad-bcc [F2 00 00 03 43 30 33 03 B3]"}},
        ParserCase{"wrong_etx_with_matching_bcc",
                   {{0, "F2 00 00 03 43 30 33 02 B3"}},
                   {"damaged bad-etx [F2 00 00 03 43 30 33 02 B3]"}},
        ParserCase{"reply_type_instead_of_command",
                   {{0, "F2 00 00 03 50 30 33 03 A1"}},
                   {"damaged bad-type [F2 00 00 03 50 30 33 03 A1]"}},
        ParserCase{
            "len_2_ends_at_the_header",
            {{0, "F2 00 00 02 43 30 03 80"}},
            {"damaged bad-length [F2 00 00 02]", "noise 43", "noise 30", "noise 03", "noise 80"}},
        ParserCase{"len_1019", {{0, "F2 00 03 FB"}}, {"damaged bad-length [F2 00 03 FB]"}},
        ParserCase{"len_65535", {{0, "F2 00 FF FF"}}, {"damaged bad-length [F2 00 FF FF]"}},
        ParserCase{"enq_and_noise_outside_frames",
                   {{0, "00 FF 05 06 " + kConnect + " 05"}},
                   {"noise 00", "noise FF", "enq", "noise 06", "good 03 addr 00 data []", "enq"}},
        ParserCase{"torn_frame_dropped_when_the_host_pauses",
                   {{0, "F2 00 00 03 43"}, {100001, kConnect}},
                   {"damaged incomplete [F2 00 00 03 43]", "good 03 addr 00 data []"}},
        ParserCase{"torn_frame_reported_by_expiry_without_another_byte",
                   {{0, "F2 00 00"}},
                   {"damaged incomplete [F2 00 00]"},
                   200000},
        ParserCase{"unfinished_frame_kept_at_exactly_the_gap",
                   {{0, "F2 00 00 03 43 30"}, {100000, "33 03 B2"}},
                   {"good 03 addr 00 data []"}}),
    [](const ::testing::TestParamInfo<ParserCase>& info) { return std::string(info.param.name); });

TEST(EmuParser, TakesTheLongestAndShortestLegalFrames) {
    // LEN 03 FA is 1018: the three bytes C, Q, 8 and 1015 data bytes. Four header bytes, ETX and
    // BCC bring the frame to 1024.
    std::vector<uint8_t> frame = {0xF2, 0x07, 0x03, 0xFA, 'C', 'Q', '8'};
    // The data run through all byte values, STX, ETX and ENQ among them, so none of these may end
    // or restart the frame.
    for (int i = 0; i < 1015; ++i) frame.push_back(static_cast<uint8_t>(i));
    frame.push_back(0x03);
    // Bcc is computed before the byte is appended, so it covers the 1023 bytes so far.
    frame.push_back(q8emu::Bcc(frame.data(), frame.size()));
    ASSERT_EQ(frame.size(), 1024u);

    HostByteParser parser;
    HostEvent last;
    // Only the event of the last byte survives the loop, and that is the byte that completes the
    // frame.
    for (uint8_t b : frame) last = parser.Feed(b, 0);
    ASSERT_EQ(last.kind, HostEventKind::GoodFrame);
    EXPECT_EQ(last.addr, 0x07);
    EXPECT_EQ(last.dataSize, 1015u);
    EXPECT_EQ(last.data[1014], static_cast<uint8_t>(1014));
    EXPECT_EQ(last.frameSize, 1024u);
}

// Whatever noise comes first, a frame that follows noise free of STX is
// found, and nothing reported as good has a wrong check.
TEST(EmuParser, FindsFramesAfterRandomNoise) {
    // The fixed seed makes a failing round repeat on the next run.
    std::mt19937 rng(12345);
    const std::vector<uint8_t> connect = Hex(kConnect);
    // One parser serves all rounds, so state left over from one round would show up in the next.
    HostByteParser parser;
    int64_t now = 0;
    for (int round = 0; round < 2000; ++round) {
        const int noise = static_cast<int>(rng() % 40);
        int goods = 0;
        for (int i = 0; i < noise; ++i) {
            uint8_t b = static_cast<uint8_t>(rng());
            // An STX in the noise would open a frame that could swallow the start of the connect
            // frame.
            if (b == q8emu::kStx) b = 0x00;
            const HostEvent ev = parser.Feed(b, now);
            ASSERT_NE(ev.kind, HostEventKind::GoodFrame);
        }
        for (uint8_t b : connect) {
            const HostEvent ev = parser.Feed(b, now);
            if (ev.kind == HostEventKind::GoodFrame) {
                ++goods;
                EXPECT_EQ(ev.frameSize, connect.size());
            }
        }
        EXPECT_EQ(goods, 1) << "round " << round;
        // The step stays far below the 100000 gap.
        now += 1000;
    }

    // Random bytes with random STX: every good frame checks out.
    for (int i = 0; i < 200000; ++i) {
        // Raising the share of STX opens far more frames than uniform bytes would.
        const uint8_t b = (rng() % 16 == 0) ? q8emu::kStx : static_cast<uint8_t>(rng());
        const HostEvent ev = parser.Feed(b, now);
        if (ev.kind == HostEventKind::GoodFrame) {
            ASSERT_EQ(ev.frame[ev.frameSize - 1], q8emu::Bcc(ev.frame, ev.frameSize - 1));
            // LEN counts neither the four header bytes nor ETX and BCC, hence the 6: the connect
            // frame has LEN 3 and 9 bytes.
            ASSERT_EQ(ev.frameSize, ((size_t{ev.frame[2]} << 8) | ev.frame[3]) + 6);
        }
        now += 10;
    }
}

}  // namespace
