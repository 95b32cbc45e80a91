// The emulator's device dispatch, reply encoding, control language and fault
// table, without a line.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "device.h"
#include "faults.h"
#include "hex.h"
#include "wire.h"

namespace {

using q8emu::Command;
using q8emu::Device;
using q8emu::Reply;

// Runs a command through the device and returns the whole reply frame in hex.
std::string ReplyFrame(Device& device, uint8_t addr, uint8_t cm, uint8_t pm,
                       std::vector<uint8_t> data = {}) {
    // The command only borrows the bytes: `data` is a by-value parameter that lives until this
    // function returns, so the pointer holds for the whole of Execute, and a handler that wants
    // the bytes later has to copy them.
    Command c;
    c.addr = addr;
    c.cm = cm;
    c.pm = pm;
    c.data = data.data();
    c.size = data.size();
    Reply r;
    r.Reset();
    device.Execute(c, r);
    uint8_t body[q8emu::kMaxLen];
    uint8_t frame[q8emu::kMaxFrame];
    // EncodeBody is an argument here, so it has filled `body` and given its length before
    // EncodeFrame starts reading the buffer.
    const size_t n = q8emu::EncodeFrame(addr, body, r.EncodeBody(cm, pm, body), frame);
    return q8emu::ToHex(frame, n);
}

TEST(EmuDevice, AnswersConnectAndRefusesWhatItDoesNotKnow) {
    Device device;
    // LEN 06 counts the type 50, CM, PM and three status digits, but not the 03 or the check byte.
    // That last byte is the XOR of everything before it, F2 included: here 94.
    EXPECT_EQ(ReplyFrame(device, 0x00, '0', '3'), "F2 00 00 06 50 30 33 30 30 30 03 94");
    // The address is echoed and enters the check byte, so only those two bytes differ from the
    // frame above: 94 XOR 15 is 81.
    EXPECT_EQ(ReplyFrame(device, 0x15, '0', '3'), "F2 15 00 06 50 30 33 30 30 30 03 81");
    // No handler for CM '1': negative with the emulator's digits '0' '0'.
    EXPECT_EQ(ReplyFrame(device, 0x00, '1', '0'), "F2 00 00 05 4E 31 30 30 30 03 BB");
    // CM '0' with another mode is not the connect command.
    EXPECT_EQ(ReplyFrame(device, 0x00, '0', '0').substr(0, 14), "F2 00 00 05 4E");
}

TEST(EmuDevice, HandlerSeesTheCommandAndStatusComesFromTheHook) {
    Device device;
    std::vector<uint8_t> seen;
    device.Register('Q', [&](const Command& c, Reply& r) {
        seen.assign(c.data, c.data + c.size);
        r.Append({0x3B, 0x00});
        r.AppendStatusWord(0x90, 0x00);
    });
    device.SetStatusHook([] { return q8emu::StatusBytes{'2', '1', '0'}; });
    // The hook's 32 31 30 lands between PM and the data although the handler only appended data.
    // LEN 0A is 1 type, 2 codes, 3 status, 2 data and 2 status word bytes.
    EXPECT_EQ(ReplyFrame(device, 0x00, 'Q', '0', {0x00, 0xA4}),
              "F2 00 00 0A 50 51 30 32 31 30 3B 00 90 00 03 52");
    EXPECT_EQ(seen, (std::vector<uint8_t>{0x00, 0xA4}));

    // A handler's own status bytes win over the hook.
    device.Register('1', [](const Command&, Reply& r) { r.SetStatus('1', '0', '1'); });
    // Ten bytes print as 10 * 3 - 1 = 29 characters, so the comparison ends with the status digits
    // and leaves out the 03 and the check byte.
    EXPECT_EQ(ReplyFrame(device, 0x00, '1', '0').substr(0, 29), "F2 00 00 06 50 31 30 31 30 31");
    // An empty hook goes back to '0' '0' '0'.
    device.SetStatusHook(nullptr);
    EXPECT_EQ(ReplyFrame(device, 0x00, '0', '3'), "F2 00 00 06 50 30 33 30 30 30 03 94");
}

TEST(EmuDevice, FailingOrOverflowingHandlersGiveANegativeReply) {
    Device device;
    device.Register('R', [](const Command&, Reply& r) {
        r.Append({1, 2, 3});
        throw std::runtime_error("model bug");
    });
    // The exception must not leave Execute, and the three bytes appended before it must not leak
    // out: LEN 05 has room only for 4E, CM, PM and two digits.
    EXPECT_EQ(ReplyFrame(device, 0x00, 'R', '0').substr(0, 26), "F2 00 00 05 4E 52 30 30 30");

    device.Register('S', [](const Command&, Reply& r) {
        std::vector<uint8_t> big(Reply::kMaxData, 0xAA);
        EXPECT_TRUE(r.Append(big.data(), big.size()));
        // The refused byte does more than return false. The handler ignores the result and returns
        // normally, yet the reply turns negative and the data that did fit is dropped.
        EXPECT_FALSE(r.Append(0xBB));
    });
    EXPECT_EQ(ReplyFrame(device, 0x00, 'S', '0').substr(0, 26), "F2 00 00 05 4E 53 30 30 30");
}

TEST(EmuDevice, LargestReplyFillsLen1018) {
    Device device;
    device.Register('T', [](const Command&, Reply& r) {
        std::vector<uint8_t> big(Reply::kMaxData, 0x11);
        r.Append(big.data(), big.size());
    });
    const std::string frame = ReplyFrame(device, 0x00, 'T', '0');
    // 03 FA is 1018, high byte first: kMaxData plus the six bytes of type, CM, PM and status.
    EXPECT_EQ(frame.substr(0, 11), "F2 00 03 FA");
    // Four bytes before the body, 1018 in it and two after make 1024. Each prints as two digits
    // and a space, except that the last has no space.
    EXPECT_EQ(frame.size(), 1024u * 3 - 1);
}

TEST(EmuDevice, ReplacingAHandlerIsReported) {
    Device device;
    // True on a fresh device, because the connect command is itself a registered handler and can
    // be replaced like any other.
    EXPECT_TRUE(device.Register('0', [](const Command&, Reply& r) { r.SetNegative('1', '0'); }));
    EXPECT_FALSE(device.Register('P', [](const Command&, Reply&) {}));
    EXPECT_EQ(ReplyFrame(device, 0x00, '0', '3'), "F2 00 00 05 4E 30 33 31 30 03 B8");
    device.Unregister('P');
    EXPECT_FALSE(device.HasHandler('P'));
}

TEST(EmuControl, RunsRegisteredCommandsAndReportsErrors) {
    Device device;
    int inserted = 0;
    device.RegisterControl("insert", "insert KIND: put a card in",
                           [&](const q8emu::ControlArgs& args) {
                               // `args` leaves out the command word, so a bare "insert" arrives
                               // with none and is answered with this usage text after "error:
                               // usage: ".
                               q8emu::ExpectArgs(args, 1, 1, "insert KIND");
                               if (args[0] != "cpu")
                                   throw q8emu::ControlError("no card kind '" + args[0] + "'");
                               // Reached only once both checks have passed, so a refused line
                               // leaves the count alone.
                               ++inserted;
                               return std::string("card cpu in");
                           });
    struct Row {
        const char* line;
        const char* answer;
    };
    // Text a handler returns is followed by "ok" on a line of its own; a line that runs nothing
    // gives just "ok", and a thrown ControlError gives "error: " and its message without an "ok".
    const Row rows[] = {
        {"insert cpu", "card cpu in\nok"},
        {"  insert   cpu  ", "card cpu in\nok"},
        {"insert mag", "error: no card kind 'mag'"},
        {"insert", "error: usage: insert KIND"},
        {"frobnicate 1", "error: unknown command 'frobnicate' (try help)"},
        {"", "ok"},
        {"# a comment", "ok"},
        {"help insert", "insert  insert KIND: put a card in\nok"},
    };
    for (const Row& row : rows) EXPECT_EQ(device.RunControl(row.line), row.answer) << row.line;
    // Only the two "insert cpu" rows count; "mag" and the missing argument threw before the
    // increment.
    EXPECT_EQ(inserted, 2);
    EXPECT_NE(device.RunControl("help").find("insert  insert KIND"), std::string::npos);
}

TEST(EmuControl, ParsesNumbersStrictly) {
    EXPECT_EQ(q8emu::ParseUnsigned("115200", 4000000, "baud"), 115200u);
    EXPECT_EQ(q8emu::ParseUnsigned("0x1F", 255, "byte"), 31u);
    EXPECT_THROW(q8emu::ParseUnsigned("12a", 1000, "n"), q8emu::ControlError);
    EXPECT_THROW(q8emu::ParseUnsigned("1001", 1000, "n"), q8emu::ControlError);
    // The limit here is the largest 64-bit value, so comparing with it cannot catch this number;
    // the overflow has to be noticed while the digits are being read.
    EXPECT_THROW(q8emu::ParseUnsigned("99999999999999999999999", UINT64_MAX, "n"),
                 q8emu::ControlError);
    EXPECT_THROW(q8emu::ParseUnsigned("", 1000, "n"), q8emu::ControlError);
}

TEST(EmuHex, ParsesTheUsualSpellings) {
    std::vector<uint8_t> b;
    ASSERT_TRUE(q8emu::ParseHex("F2 00 0a", b));
    EXPECT_EQ(b, (std::vector<uint8_t>{0xF2, 0x00, 0x0A}));
    ASSERT_TRUE(q8emu::ParseHex("0xF2,0x00:ff-01", b));
    // The prefix is optional for each byte and separators may be mixed. The three bytes of the
    // previous parse are gone, so ParseHex replaces the vector's contents.
    EXPECT_EQ(b, (std::vector<uint8_t>{0xF2, 0x00, 0xFF, 0x01}));
    EXPECT_FALSE(q8emu::ParseHex("F2 0", b));
    EXPECT_FALSE(q8emu::ParseHex("G0", b));
    EXPECT_FALSE(q8emu::ParseHex("0x", b));
}

// Arming from the control language, and how once and always are used up.
TEST(EmuFaults, ArmFromWordsAndDescribe) {
    struct Row {
        std::vector<std::string> words;
        const char* described;  // nullptr: the words are refused
    };
    const Row rows[] = {
        {{"silent"}, "silent once"},
        {{"wrong-ack", "15", "always"}, "wrong-ack 15 always"},
        {{"noise-ack", "00", "FF"}, "noise-ack 00 FF once"},
        {{"noise-stx", "0x00,0xff", "always"}, "noise-stx 00 FF always"},
        {{"negative", "62"}, "negative 62 once"},
        {{"reply-status", "300"}, "reply-status 300 once"},
        {{"negative", "\x7F~"}, "negative \\x7F~ once"},  // a character that shows nothing
        {{"reply-status", "3\x01!"}, "reply-status 3\\x01! once"},
        {{"reply-data", "-"}, "reply-data - once"},
        {{"short-len"}, "short-len 4 once"},
        {{"short-len", "2"}, "short-len 2 once"},
        {{"babble"}, "babble 30000 once"},
        {{"delay", "600", "always"}, "delay 600 always"},
        {{"silent", "off"}, "none"},
        {{"bogus"}, nullptr},
        {{"silent", "3"}, nullptr},
        {{"wrong-ack"}, nullptr},
        {{"wrong-ack", "1500"}, nullptr},
        {{"negative", "6"}, nullptr},
        {{"reply-status", "30"}, nullptr},
        {{"noise-ack", "0G"}, nullptr},
        {{"short-len", "5"}, nullptr},
        {{"delay", "soon"}, nullptr},
        {{}, nullptr},
    };
    for (const Row& row : rows) {
        // A new table for each row keeps a fault armed by one row out of the next row's
        // description.
        q8emu::FaultTable faults;
        std::string joined;
        for (const auto& w : row.words) joined += w + " ";
        if (row.described == nullptr) {
            EXPECT_THROW(faults.ArmFromWords(row.words), q8emu::ControlError) << joined;
            // A refusal must leave the table untouched, so the words have to be checked before
            // anything is armed.
            EXPECT_EQ(faults.Describe(), "none") << joined;
        } else {
            EXPECT_NO_THROW(faults.ArmFromWords(row.words)) << joined;
            EXPECT_EQ(faults.Describe(), row.described) << joined;
        }
    }
}

TEST(EmuFaults, OnceIsUsedByOneCommandAlwaysStays) {
    q8emu::FaultTable faults;
    faults.ArmFromWords({"silent", "once"});
    faults.ArmFromWords({"delay", "20", "always"});
    q8emu::FaultPlan plan;
    // Captures the plan by reference, so each call looks at what the latest TakeForCommand left
    // there.
    const auto silent = [&plan] {
        return plan.effects.firstAnsweredSending == q8emu::FaultEffects::kNoSending;
    };
    faults.TakeForCommand(plan);
    EXPECT_TRUE(silent());
    EXPECT_EQ(plan.effects.delayMs, 20u);
    // The same plan is passed again on purpose: the call must overwrite the old effects, or the
    // used-up silence would linger. The delay is still armed and is filled in anew.
    faults.TakeForCommand(plan);
    EXPECT_FALSE(silent());
    EXPECT_EQ(plan.effects.delayMs, 20u);
    faults.ClearAll();
    faults.TakeForCommand(plan);
    EXPECT_EQ(plan.effects.delayMs, 0u);
    EXPECT_EQ(faults.Describe(), "none");
}

}  // namespace
