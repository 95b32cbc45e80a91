// Every exported operation puts exactly the documented frame on the line.
// The reader here answers every frame with a positive reply; only the bytes
// sent are looked at.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>

#include "support/scripted_port.h"

using namespace q8test;

namespace {

using Call = std::function<Q8_RESULT(Q8_HANDLE)>;

// One table line: the exported call to make and the exact frame it must write first.
struct Row {
    const char* name;
    Call call;
    Bytes frame;
};

// Test names show the row, not its bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Builds the expected frame for address 0 from a body of 'C', cm, pm and the data. Rows that spell
// out all their bytes instead do not pass through this helper, so they pin LEN and BCC
// independently of it.
Bytes Cmd(uint8_t cm, uint8_t pm, const Bytes& data = {}) {
    Bytes body(3 + data.size());
    body[0] = 'C';
    body[1] = cm;
    body[2] = pm;
    // The first three places of the body are taken, so the data start at index 3.
    std::copy(data.begin(), data.end(), body.begin() + 3);
    return Frame(0, body);
}

// Output targets shared by the rows. They sit at namespace scope so that the lambdas can use them
// without a capture. The table test never looks at their contents, so it does not matter that each
// call may overwrite what the last one left.
uint8_t buf[2048];
uint32_t len;
uint8_t byte1;
int32_t i32;
ReaderStatus status;
// Five bytes, sent unchanged as the data of the transmit commands.
const uint8_t kApdu[] = {0x00, 0x84, 0x00, 0x00, 0x08};
const uint8_t kAB[] = {0xAA, 0xBB};
const uint8_t kAA55[] = {0xAA, 0x55};
const uint8_t k55[] = {0x55};
// Six bytes, the length of a Mifare key. The PSC rows pass the same array, but only its first
// three bytes go out for the 4442 and its first two for the 4428.
const uint8_t kKey[6] = {1, 2, 3, 4, 5, 6};

// The length argument carries the capacity in and the count out, so it has to be set back to the
// full 2048 before each use. Otherwise a short count left by one call would be taken as the
// capacity of the next, which could then fail for lack of room.
uint32_t* Cap() {
    len = sizeof buf;
    return &len;
}

class FamilyFrames : public ::testing::TestWithParam<Row> {};

// The result of the call is ignored, because the one canned reply does not suit every operation; a
// call may well fail after its frame has gone out. A call may also write more than once, so the
// test asks for at least one write and compares the first, which is the command frame.
TEST_P(FamilyFrames, BytesOnTheLine) {
    auto* port = new ScriptedPort;
    // The same positive reply serves every row, with two data bytes '0''0' whatever the command
    // was.
    AnswerWith(*port, PositiveReply('X', 'X', {'0', '0'}));
    // The port is handed over here and is not deleted by the test. It is read only while the
    // handle is still connected.
    Q8_HANDLE h = AttachReader(port);
    GetParam().call(h);
    ASSERT_GE(port->writes.size(), 1u);
    EXPECT_EQ(port->writes[0].bytes, GetParam().frame);
    Q8_Disconnect(h);
}

// The init rows show how the mode byte is made: a flag that is not zero adds 4, and only the low
// byte is sent. So 0x30 with flag 1 or 7 gives 0x34, 0x30 with flag 0 stays 0x30, and 0xFE with a
// flag gives 0x102, sent as 0x02. Passing '0' and 0x30 is the same thing. MoveCard cuts its
// position in the same way, 0x132 to 0x32, and does not refuse it.
INSTANTIATE_TEST_SUITE_P(
    Mechanism, FamilyFrames,
    ::testing::Values(
        Row{"status",
            [](Q8_HANDLE h) { return Q8_GetCRStatus(h, &status); },
            {0xF2, 0, 0, 3, 0x43, 0x31, 0x30, 3, 0xB0}},
        Row{"sensors",
            [](Q8_HANDLE h) { return Q8_GetSenserDetail(h, buf); },
            {0xF2, 0, 0, 3, 0x43, 0x31, 0x31, 3, 0xB1}},
        Row{"permit",
            [](Q8_HANDLE h) { return Q8_PermitInsertion(h); },
            {0xF2, 0, 0, 3, 0x43, 0x33, 0x30, 3, 0xB2}},
        Row{"deny",
            [](Q8_HANDLE h) { return Q8_DenieInsertion(h); },
            {0xF2, 0, 0, 3, 0x43, 0x33, 0x31, 3, 0xB3}},
        Row{"init_0_flag",
            [](Q8_HANDLE h) { return Q8_Initialize(h, '0', 1, nullptr, nullptr); },
            {0xF2, 0, 0, 3, 0x43, 0x30, 0x34, 3, 0xB5}},
        Row{"init_30_noflag",
            [](Q8_HANDLE h) { return Q8_Initialize(h, 0x30, 0, nullptr, nullptr); },
            Cmd('0', 0x30)},
        Row{"init_flag_7", [](Q8_HANDLE h) { return Q8_Initialize(h, 0x30, 7, nullptr, nullptr); },
            Cmd('0', 0x34)},
        Row{"init_wraps", [](Q8_HANDLE h) { return Q8_Initialize(h, 0xFE, 1, nullptr, nullptr); },
            Cmd('0', 0x02)},
        Row{"move_low_byte", [](Q8_HANDLE h) { return Q8_MoveCard(h, 0x132); }, Cmd('2', 0x32)},
        Row{"icc_type",
            [](Q8_HANDLE h) { return Q8_DetectIccType(h, &byte1); },
            {0xF2, 0, 0, 3, 0x43, 0x50, 0x30, 3, 0xD1}},
        Row{"rfc_type",
            [](Q8_HANDLE h) { return Q8_DetectRfcType(h, &byte1); },
            {0xF2, 0, 0, 3, 0x43, 0x50, 0x31, 3, 0xD0}}),
    [](const auto& info) { return std::string(info.param.name); });

// The last argument of CpuActivate becomes a data byte only from 0x30 up: 0 and 0x2F send the bare
// command, 0x30 sends 30, and 0x1FF sends its low byte FF. SamSelect adds 0x2F to the slot number
// and keeps eight bits, so 1 gives 30, 0 gives 2F and 0xD1 gives 0x100, sent as 00. CpuTransmit
// takes the low byte of the caller's pm, 0x134 becoming 34, while SamTransmit sends '3' even when
// asked for '4'. An empty APDU leaves a command without data.
INSTANTIATE_TEST_SUITE_P(
    CpuSam, FamilyFrames,
    ::testing::Values(
        Row{"cpu_activate",
            [](Q8_HANDLE h) { return Q8_CpuActivate(h, &byte1, nullptr, nullptr, 0); },
            {0xF2, 0, 0, 3, 0x43, 0x51, 0x30, 3, 0xD0}},
        Row{"cpu_activate_2f",
            [](Q8_HANDLE h) { return Q8_CpuActivate(h, &byte1, nullptr, nullptr, 0x2F); },
            {0xF2, 0, 0, 3, 0x43, 0x51, 0x30, 3, 0xD0}},
        Row{"cpu_activate_30",
            [](Q8_HANDLE h) { return Q8_CpuActivate(h, &byte1, nullptr, nullptr, 0x30); },
            {0xF2, 0, 0, 4, 0x43, 0x51, 0x30, 0x30, 3, 0xE7}},
        Row{"cpu_activate_ff",
            [](Q8_HANDLE h) { return Q8_CpuActivate(h, &byte1, nullptr, nullptr, 0x1FF); },
            Cmd('Q', '0', {0xFF})},
        Row{"cpu_warm",
            [](Q8_HANDLE h) { return Q8_CpuWarmReset(h, &byte1, nullptr, nullptr); },
            {0xF2, 0, 0, 3, 0x43, 0x51, 0x38, 3, 0xD8}},
        Row{"cpu_off",
            [](Q8_HANDLE h) { return Q8_CpuDeactivate(h); },
            {0xF2, 0, 0, 3, 0x43, 0x51, 0x31, 3, 0xD1}},
        Row{"cpu_status",
            [](Q8_HANDLE h) { return Q8_CpuGetStatus(h, &byte1); },
            {0xF2, 0, 0, 3, 0x43, 0x51, 0x32, 3, 0xD2}},
        Row{"cpu_apdu",
            [](Q8_HANDLE h) { return Q8_CpuTransmit(h, '3', kApdu, 5, buf, Cap()); },
            {0xF2, 0, 0, 8, 0x43, 0x51, 0x33, 0x00, 0x84, 0x00, 0x00, 0x08, 3, 0x54}},
        Row{"cpu_apdu_pm_low_byte",
            [](Q8_HANDLE h) { return Q8_CpuTransmit(h, 0x134, kApdu, 5, buf, Cap()); },
            Cmd('Q', 0x34, {0x00, 0x84, 0x00, 0x00, 0x08})},
        Row{"cpu_apdu_empty",
            [](Q8_HANDLE h) { return Q8_CpuTransmit(h, '3', kApdu, 0, buf, Cap()); },
            Cmd('Q', '3')},
        Row{"sam_activate",
            [](Q8_HANDLE h) { return Q8_SamActivate(h, &byte1, nullptr, nullptr, 0); },
            {0xF2, 0, 0, 3, 0x43, 0x52, 0x30, 3, 0xD3}},
        Row{"sam_warm",
            [](Q8_HANDLE h) { return Q8_SamWarmReset(h, &byte1, nullptr, nullptr); },
            {0xF2, 0, 0, 3, 0x43, 0x52, 0x38, 3, 0xDB}},
        Row{"sam_off",
            [](Q8_HANDLE h) { return Q8_SamDeactivate(h); },
            {0xF2, 0, 0, 3, 0x43, 0x52, 0x31, 3, 0xD2}},
        Row{"sam_status",
            [](Q8_HANDLE h) { return Q8_SamGetStatus(h, &byte1, &byte1); },
            {0xF2, 0, 0, 3, 0x43, 0x52, 0x32, 3, 0xD1}},
        Row{"sam_select_1",
            [](Q8_HANDLE h) { return Q8_SamSelect(h, 1); },
            {0xF2, 0, 0, 4, 0x43, 0x52, 0x40, 0x30, 3, 0x94}},
        Row{"sam_select_0", [](Q8_HANDLE h) { return Q8_SamSelect(h, 0); }, Cmd('R', '@', {0x2F})},
        Row{"sam_select_d1", [](Q8_HANDLE h) { return Q8_SamSelect(h, 0xD1); },
            Cmd('R', '@', {0x00})},
        Row{"sam_apdu_always_3",
            [](Q8_HANDLE h) { return Q8_SamTransmit(h, '4', kApdu, 5, buf, Cap()); },
            Cmd('R', '3', {0x00, 0x84, 0x00, 0x00, 0x08})}),
    [](const auto& info) { return std::string(info.param.name); });

// For the 4442 the third data byte picks the area: 0 main, 1 protection, 2 security. Counts go out
// as their low byte, so 256 acts as 0 and drops both length and data; a null PSC keeps the length
// byte 3 but sends no data. For the 4428 that byte is the high part of the address, where the
// operations keep different bits: 0x2123 stays 21 23 in WriteWithPB but becomes 01 23 in the other
// two writes, 0x1123 stays 11 23 only in the comparing write, and ReadProtectionBits turns 0x3123
// into 11 23.
INSTANTIATE_TEST_SUITE_P(
    Sle, FamilyFrames,
    ::testing::Values(
        Row{"activate_4442",
            [](Q8_HANDLE h) { return Q8_Sle4442Activate(h, nullptr, nullptr); },
            {0xF2, 0, 0, 3, 0x43, 0x53, 0x30, 3, 0xD2}},
        Row{"activate_4428",
            [](Q8_HANDLE h) { return Q8_Sle4428Activate(h, nullptr, nullptr); },
            {0xF2, 0, 0, 3, 0x43, 0x53, 0x30, 3, 0xD2}},
        Row{"deactivate_4442",
            [](Q8_HANDLE h) { return Q8_Sle4442Deactivate(h); },
            {0xF2, 0, 0, 3, 0x43, 0x53, 0x31, 3, 0xD3}},
        Row{"deactivate_4428",
            [](Q8_HANDLE h) { return Q8_Sle4428Deactivate(h); },
            {0xF2, 0, 0, 3, 0x43, 0x53, 0x31, 3, 0xD3}},
        Row{"status_4442",
            [](Q8_HANDLE h) { return Q8_Sle4442GetStatus(h, &i32); },
            {0xF2, 0, 0, 3, 0x43, 0x53, 0x32, 3, 0xD0}},
        Row{"status_4428",
            [](Q8_HANDLE h) { return Q8_Sle4428GetStatus(h, &i32); },
            {0xF2, 0, 0, 3, 0x43, 0x53, 0x32, 3, 0xD0}},
        Row{"read_main",
            [](Q8_HANDLE h) { return Q8_Sle4442ReadMainMemory(h, 0x20, 16, buf, Cap()); },
            {0xF2, 0, 0, 8, 0x43, 0x53, 0x33, 0, 0xB0, 0, 0x20, 0x10, 3, 0x5A}},
        Row{"read_main_low_byte",
            [](Q8_HANDLE h) { return Q8_Sle4442ReadMainMemory(h, 0x120, 0, buf, Cap()); },
            Cmd('S', '3', {0, 0xB0, 0, 0x20})},
        Row{"update_main",
            [](Q8_HANDLE h) { return Q8_Sle4442UpdateMainMemory(h, 0x40, 2, kAB); },
            {0xF2, 0, 0, 0x0A, 0x43, 0x53, 0x33, 0, 0xD0, 0, 0x40, 2, 0xAA, 0xBB, 3, 0x5B}},
        Row{"update_main_256",
            [](Q8_HANDLE h) { return Q8_Sle4442UpdateMainMemory(h, 0x40, 256, kAB); },
            Cmd('S', '3', {0, 0xD0, 0, 0x40})},
        Row{"read_protection",
            [](Q8_HANDLE h) { return Q8_Sle4442ReadProtectionMemory(h, 0, 4, buf, Cap()); },
            Cmd('S', '3', {0, 0xB0, 1, 0, 4})},
        Row{"write_protection",
            [](Q8_HANDLE h) { return Q8_Sle4442WriteProtectionMemory(h, 3, 1, k55); },
            Cmd('S', '3', {0, 0xD0, 1, 3, 1, 0x55})},
        Row{"read_security",
            [](Q8_HANDLE h) { return Q8_Sle4442ReadSecurityMemory(h, 0, 4, buf, Cap()); },
            {0xF2, 0, 0, 8, 0x43, 0x53, 0x33, 0, 0xB0, 2, 0, 4, 3, 0x6C}},
        Row{"error_counter",
            [](Q8_HANDLE h) { return Q8_Sle4442WriteErrorCounter(h, 0x107); },
            {0xF2, 0, 0, 9, 0x43, 0x53, 0x33, 0, 0xD0, 2, 0, 1, 7, 3, 0x0F}},
        Row{"verify_psc", [](Q8_HANDLE h) { return Q8_Sle4442VerifyPSC(h, kKey); },
            Cmd('S', '3', {0, 0x20, 3, 1, 3, 1, 2, 3})},
        Row{"verify_psc_null", [](Q8_HANDLE h) { return Q8_Sle4442VerifyPSC(h, nullptr); },
            Cmd('S', '3', {0, 0x20, 3, 1, 3})},
        Row{"update_psc", [](Q8_HANDLE h) { return Q8_Sle4442UpdatePSC(h, kKey); },
            Cmd('S', '3', {0, 0xD0, 2, 1, 3, 1, 2, 3})},
        Row{"read_4428",
            [](Q8_HANDLE h) { return Q8_Sle4428ReadMainMemory(h, 0x123, 4, buf, Cap()); },
            {0xF2, 0, 0, 8, 0x43, 0x53, 0x33, 0, 0xB0, 1, 0x23, 4, 3, 0x4C}},
        Row{"read_4428_3ff",
            [](Q8_HANDLE h) { return Q8_Sle4428ReadMainMemory(h, 0x3FF, 1, nullptr, nullptr); },
            Cmd('S', '3', {0, 0xB0, 3, 0xFF, 1})},
        Row{"read_pb_4428",
            [](Q8_HANDLE h) { return Q8_Sle4428ReadProtectionBits(h, 0x123, 4, buf, Cap()); },
            {0xF2, 0, 0, 8, 0x43, 0x53, 0x34, 0, 0xB0, 1, 0x23, 4, 3, 0x4B}},
        Row{"read_pb_3ff",
            [](Q8_HANDLE h) { return Q8_Sle4428ReadProtectionBits(h, 0x3FF, 1, buf, Cap()); },
            Cmd('S', '4', {0, 0xB0, 3, 0xFF, 1})},
        Row{"read_pb_mask",
            [](Q8_HANDLE h) { return Q8_Sle4428ReadProtectionBits(h, 0x3123, 1, buf, Cap()); },
            Cmd('S', '4', {0, 0xB0, 0x11, 0x23, 1})},
        Row{"write_pb_3ff",
            [](Q8_HANDLE h) { return Q8_Sle4428WriteWithPB(h, 0x3FF, 1, k55); },
            {0xF2, 0, 0, 9, 0x43, 0x53, 0x34, 0, 0xD0, 3, 0xFF, 1, 0x55, 3, 0xA4}},
        Row{"write_pb_2123",
            [](Q8_HANDLE h) { return Q8_Sle4428WriteWithPB(h, 0x2123, 1, k55); },
            {0xF2, 0, 0, 9, 0x43, 0x53, 0x34, 0, 0xD0, 0x21, 0x23, 1, 0x55, 3, 0x5A}},
        Row{"write_nopb_2123",
            [](Q8_HANDLE h) { return Q8_Sle4428WriteWithoutPB(h, 0x2123, 1, k55); },
            {0xF2, 0, 0, 9, 0x43, 0x53, 0x34, 0, 0xD0, 0x01, 0x23, 1, 0x55, 3, 0x7A}},
        Row{"write_cmp_2123",
            [](Q8_HANDLE h) { return Q8_Sle4428WriteWithDataComparison(h, 0x2123, 1, k55); },
            Cmd('S', '4', {0, 0xD0, 0x01, 0x23, 1, 0x55})},
        Row{"write_cmp_1123",
            [](Q8_HANDLE h) { return Q8_Sle4428WriteWithDataComparison(h, 0x1123, 1, k55); },
            Cmd('S', '4', {0, 0xD0, 0x11, 0x23, 1, 0x55})},
        Row{"write_pb_1123", [](Q8_HANDLE h) { return Q8_Sle4428WriteWithPB(h, 0x1123, 1, k55); },
            Cmd('S', '4', {0, 0xD0, 0x01, 0x23, 1, 0x55})},
        Row{"verify_4428", [](Q8_HANDLE h) { return Q8_Sle4428VerifyPSC(h, kKey); },
            Cmd('S', '4', {0, 0x20, 0, 0, 2, 1, 2})}),
    [](const auto& info) { return std::string(info.param.name); });

// The address goes out high byte first, 0x0123 as 01 23, and is not limited to the size of a chip:
// 0xFF00 passes unchanged. A zero length leaves out the length byte as well as the data. In the
// last two rows 0x10002 is sent as 2 with two data bytes, and 0xFFFFFF10 as 0x10.
INSTANTIATE_TEST_SUITE_P(
    I2c, FamilyFrames,
    ::testing::Values(
        Row{"activate",
            [](Q8_HANDLE h) { return Q8_I2cActivate(h, 0x05); },
            {0xF2, 0, 0, 4, 0x43, 0x54, 0x30, 0x05, 3, 0xD7}},
        Row{"activate_any", [](Q8_HANDLE h) { return Q8_I2cActivate(h, 0x1FF); },
            Cmd('T', '0', {0xFF})},
        Row{"deactivate", [](Q8_HANDLE h) { return Q8_I2cDeactivate(h); }, Cmd('T', '1')},
        Row{"status", [](Q8_HANDLE h) { return Q8_I2cGetStatus(h, &byte1); }, Cmd('T', '2')},
        Row{"read",
            [](Q8_HANDLE h) { return Q8_I2cReadMemory(h, 0x0123, 16, buf, Cap()); },
            {0xF2, 0, 0, 8, 0x43, 0x54, 0x33, 0, 0xB0, 0x01, 0x23, 0x10, 3, 0x5F}},
        Row{"read_ff00_no_len",
            [](Q8_HANDLE h) { return Q8_I2cReadMemory(h, 0xFF00, 0, buf, nullptr); },
            Cmd('T', '3', {0, 0xB0, 0xFF, 0x00})},
        Row{"write",
            [](Q8_HANDLE h) { return Q8_I2cWriteMemory(h, 0x0010, 2, kAA55); },
            {0xF2, 0, 0, 0x0A, 0x43, 0x54, 0x33, 0, 0xD0, 0, 0x10, 2, 0xAA, 0x55, 3, 0xE2}},
        Row{"write_empty", [](Q8_HANDLE h) { return Q8_I2cWriteMemory(h, 0x0010, 0, kAA55); },
            Cmd('T', '3', {0, 0xD0, 0, 0x10})},
        // A card command's length is its length byte: only the low 8 bits go.
        Row{"write_low_byte_of_length",
            [](Q8_HANDLE h) { return Q8_I2cWriteMemory(h, 0x0010, 0x10002, kAA55); },
            Cmd('T', '3', {0, 0xD0, 0, 0x10, 2, 0xAA, 0x55})},
        Row{"read_low_byte_of_length",
            [](Q8_HANDLE h) { return Q8_I2cReadMemory(h, 0x0123, 0xFFFFFF10, buf, Cap()); },
            Cmd('T', '3', {0, 0xB0, 0x01, 0x23, 0x10})}),
    [](const auto& info) { return std::string(info.param.name); });

// The two bytes after the instruction are sector and block, or key selector and sector for the
// password commands. The selector is turned round on the way: 0 is sent as 1, and 1, 2 and -1 are
// all sent as 0. Update has no selector argument and sends 0. Values always take four bytes,
// lowest first: 0x12345678 goes out as 78 56 34 12, 100 as 64 00 00 00 and -1 as four FF. A null
// key keeps the length byte 6 without data, and a write length of 0x102 is cut to 2.
INSTANTIATE_TEST_SUITE_P(
    Contactless, FamilyFrames,
    ::testing::Values(
        Row{"status",
            [](Q8_HANDLE h) { return Q8_RfcGetStatus(h, &byte1); },
            {0xF2, 0, 0, 3, 0x43, 0x60, 0x32, 3, 0xE3}},
        Row{"activate",
            [](Q8_HANDLE h) { return Q8_RfcActivate(h, nullptr, nullptr, 0x41, 0x42); },
            {0xF2, 0, 0, 5, 0x43, 0x60, 0x30, 0x41, 0x42, 3, 0xE4}},
        Row{"deactivate", [](Q8_HANDLE h) { return Q8_RfcDeactivate(h); }, Cmd(0x60, '1')},
        Row{"type_a", [](Q8_HANDLE h) { return Q8_TypeACpuTransmit(h, kApdu, 5, buf, Cap()); },
            Cmd(0x60, '4', {0x00, 0x84, 0x00, 0x00, 0x08})},
        Row{"type_b", [](Q8_HANDLE h) { return Q8_TypeBCpuTransmit(h, kApdu, 5, buf, Cap()); },
            Cmd(0x60, '5', {0x00, 0x84, 0x00, 0x00, 0x08})},
        Row{"mf_read",
            [](Q8_HANDLE h) { return Q8_MfReadSector(h, 1, 0, 16, buf, Cap()); },
            {0xF2, 0, 0, 8, 0x43, 0x60, 0x33, 0, 0xB0, 1, 0, 0x10, 3, 0x48}},
        Row{"mf_read_5_2", [](Q8_HANDLE h) { return Q8_MfReadSector(h, 5, 2, 0, buf, Cap()); },
            Cmd(0x60, '3', {0, 0xB0, 5, 2})},
        Row{"mf_write_low_byte_of_length",
            [](Q8_HANDLE h) { return Q8_MfWriteSector(h, 1, 1, 0x102, kAB); },
            Cmd(0x60, '3', {0, 0xD1, 1, 1, 2, 0xAA, 0xBB})},
        Row{"mf_init_value",
            [](Q8_HANDLE h) { return Q8_MfInitializeValue(h, 1, 2, 0x12345678); },
            {0xF2, 0, 0, 0x0C, 0x43, 0x60, 0x33, 0, 0xD2, 1, 2, 4, 0x78, 0x56, 0x34, 0x12, 3,
             0x30}},
        Row{"mf_init_minus_1", [](Q8_HANDLE h) { return Q8_MfInitializeValue(h, 1, 2, -1); },
            Cmd(0x60, '3', {0, 0xD2, 1, 2, 4, 0xFF, 0xFF, 0xFF, 0xFF})},
        Row{"mf_verify_sel0", [](Q8_HANDLE h) { return Q8_MfVerifyPassword(h, 5, 0, kKey); },
            Cmd(0x60, '3', {0, 0x20, 1, 5, 6, 1, 2, 3, 4, 5, 6})},
        Row{"mf_verify_sel1", [](Q8_HANDLE h) { return Q8_MfVerifyPassword(h, 5, 1, kKey); },
            Cmd(0x60, '3', {0, 0x20, 0, 5, 6, 1, 2, 3, 4, 5, 6})},
        Row{"mf_verify_sel2", [](Q8_HANDLE h) { return Q8_MfVerifyPassword(h, 5, 2, kKey); },
            Cmd(0x60, '3', {0, 0x20, 0, 5, 6, 1, 2, 3, 4, 5, 6})},
        Row{"mf_verify_selm1", [](Q8_HANDLE h) { return Q8_MfVerifyPassword(h, 5, -1, kKey); },
            Cmd(0x60, '3', {0, 0x20, 0, 5, 6, 1, 2, 3, 4, 5, 6})},
        Row{"mf_verify_null", [](Q8_HANDLE h) { return Q8_MfVerifyPassword(h, 5, 0, nullptr); },
            Cmd(0x60, '3', {0, 0x20, 1, 5, 6})},
        Row{"mf_update", [](Q8_HANDLE h) { return Q8_MfUpdatePassword(h, 3, kKey); },
            Cmd(0x60, '3', {0, 0xD5, 0, 3, 6, 1, 2, 3, 4, 5, 6})},
        Row{"mf_load", [](Q8_HANDLE h) { return Q8_MfLoadPassword(h, 3, 0); },
            Cmd(0x60, '3', {0, 0x21, 1, 3})},
        Row{"mf_download", [](Q8_HANDLE h) { return Q8_MfDownloadPassword(h, 3, 9, kKey); },
            Cmd(0x60, '3', {0, 0xD0, 0, 3, 6, 1, 2, 3, 4, 5, 6})},
        Row{"mf_write", [](Q8_HANDLE h) { return Q8_MfWriteSector(h, 1, 1, 2, kAB); },
            Cmd(0x60, '3', {0, 0xD1, 1, 1, 2, 0xAA, 0xBB})},
        Row{"mf_write_empty", [](Q8_HANDLE h) { return Q8_MfWriteSector(h, 1, 1, 0, kAB); },
            Cmd(0x60, '3', {0, 0xD1, 1, 1})},
        Row{"mf_read_value", [](Q8_HANDLE h) { return Q8_MfReadValue(h, 1, 2, &i32); },
            Cmd(0x60, '3', {0, 0xB1, 1, 2})},
        Row{"mf_increment", [](Q8_HANDLE h) { return Q8_MfIncrementValue(h, 1, 2, 100); },
            Cmd(0x60, '3', {0, 0xD3, 1, 2, 4, 100, 0, 0, 0})},
        Row{"mf_decrement", [](Q8_HANDLE h) { return Q8_MfDecrementValue(h, 1, 2, 0x01020304); },
            Cmd(0x60, '3', {0, 0xD4, 1, 2, 4, 4, 3, 2, 1})}),
    [](const auto& info) { return std::string(info.param.name); });

// Each of the four APDU calls must accept 1015 bytes and refuse 1016 before anything reaches the
// line. That limit comes from the 1024-byte frame: four header bytes, three command bytes, the
// data, ETX and BCC make 1015 + 9 = 1024.
TEST(FamilyFrames, ApduLimits) {
    // Static storage lets the lambdas below name the array without capturing it. It holds one byte
    // more than the limit, so even the refused call is given a length that the array really has.
    static uint8_t apdu[1016];
    const struct {
        const char* name;
        std::function<Q8_RESULT(Q8_HANDLE, uint32_t)> call;
    } rows[] = {
        {"cpu",
         [](Q8_HANDLE h, uint32_t n) { return Q8_CpuTransmit(h, '3', apdu, n, buf, Cap()); }},
        {"sam",
         [](Q8_HANDLE h, uint32_t n) { return Q8_SamTransmit(h, '3', apdu, n, buf, Cap()); }},
        {"type_a",
         [](Q8_HANDLE h, uint32_t n) { return Q8_TypeACpuTransmit(h, apdu, n, buf, Cap()); }},
        {"type_b",
         [](Q8_HANDLE h, uint32_t n) { return Q8_TypeBCpuTransmit(h, apdu, n, buf, Cap()); }},
    };
    // Each row gets a port of its own, so the counts of writes start from zero.
    for (const auto& row : rows) {
        auto* port = new ScriptedPort;
        // The reply carries no data, so it fits the output buffer and the accepted call can end in
        // Q8_OK.
        AnswerWith(*port, PositiveReply('X', 'X', {}));
        Q8_HANDLE h = AttachReader(port);
        EXPECT_EQ(row.call(h, 1015), Q8_OK) << row.name;
        // An accepted call makes two writes, the first being the command frame. This is also the
        // base for the check after the refused call.
        ASSERT_EQ(port->writes.size(), 2u) << row.name;
        EXPECT_EQ(port->writes[0].bytes.size(), 1024u) << row.name;
        EXPECT_EQ(row.call(h, 1016), Q8_E_DATA_TOO_LONG) << row.name;
        // The count is still the one left by the accepted call, which proves that the refusal came
        // before any write.
        EXPECT_EQ(port->writes.size(), 2u) << row.name;
        Q8_Disconnect(h);
    }
}

}  // namespace
