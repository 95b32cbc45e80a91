// The 63 exported functions as one table, for the checks of what each may
// write into its caller's memory: the output-contract test runs every row
// against a set of reply shapes, and the transaction fuzzer calls the same
// rows with arguments and reader bytes of its own.
//
// Each row says how to call the function with a CallerMemory (every output
// the function can write, each fenced by guard bytes) and which outputs the
// call owns; the sample data are what a successful reply carries for the
// output-contract test.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "q8api.h"

namespace q8contract {

constexpr uint8_t kFill = 0xA5;         // every byte of CallerMemory before a call
constexpr uint32_t kBufferSize = 1104;  // more than the 1012 data bytes of the longest reply
constexpr uint32_t kInputSize = 1104;   // APDUs and data to write: room for the longest frame

// Everything a call may write to.  No padding between the fields, so two
// images compare byte for byte; a write through a wrong pointer or past a
// field lands in a guard.
struct CallerMemory {
    uint8_t guard0[16];
    uint8_t buf[kBufferSize];  // output buffer; its capacity is `count` on entry
    uint8_t guard1[16];
    uint32_t count;
    uint8_t guard2[16];
    uint8_t byte1;  // status byte, type code, transmit code, address
    uint8_t guard3[15];
    uint8_t byte2;  // SAM number
    uint8_t guard4[15];
    int32_t i32;  // active flag, value block
    uint8_t guard5[16];
    ReaderStatus status;
    uint8_t guard6[16];
    Q8_HANDLE handle;
    uint8_t guard7[16];

    void Fill() { std::memset(this, kFill, sizeof *this); }
};
static_assert(sizeof(CallerMemory) == 16 + kBufferSize + 16 + 4 + 16 + 16 + 16 + 4 + 16 + 8 + 16 +
                                          sizeof(Q8_HANDLE) + 16,
              "CallerMemory has padding");

// The pointer arguments, as bits: a call passes null for each bit set in
// Args::nulls.
enum Pointer : uint32_t {
    kBuf = 1u << 0,
    kCount = 1u << 1,
    kByte1 = 1u << 2,
    kByte2 = 1u << 3,
    kI32 = 1u << 4,
    kStatus = 1u << 5,
    kHandleOut = 1u << 6,
    kInput = 1u << 7,
};

struct Args {
    uint32_t a = 0, b = 0, c = 0;    // the numeric parameters, in their order
    const uint8_t* input = nullptr;  // kInputSize bytes: APDU, data to write, PSC, key
    uint32_t inputLen = 0;           // the APDU length argument
    uint32_t nulls = 0;              // Pointer bits passed as null

    template <typename T>
    T* P(T* p, Pointer bit) const {
        return (nulls & bit) ? nullptr : p;
    }
    const uint8_t* In() const { return (nulls & kInput) ? nullptr : input; }
};

using Call = Q8_RESULT (*)(Q8_HANDLE, CallerMemory&, const Args&);

// What a successful call writes.
enum class Output : uint8_t {
    None,        // nothing: the result code only
    Pair,        // buf/count: the reply data, any count up to the capacity
    Sensor,      // buf: exactly 12 bytes; a shorter block is copied, then refused
    Activation,  // byte1: the transmit code; buf/count: the answer to reset
    Exact,       // the single values in `values`, from exactly sample.size() data bytes
    Status,      // status: the reader's status record from St0 St1 St2
    Local,       // no transaction: the address byte (GetCRAddress) or nothing
    Connect,     // handle: opens a port
    Disconnect,  // frees the reader
};

struct Row {
    const char* name;
    Call call;
    Output output;
    bool card;          // a card command: the reply ends with SW1 SW2
    uint32_t rejected;  // pointers each of which, alone null, gives Q8_E_INVALID_PARAMETER
    uint32_t dropped;   // pointers which, null, make the call drop the reply data
    uint32_t values;    // Exact, Local: the single values written on success
    std::vector<uint8_t> sample;        // data of a successful reply
    uint32_t v1 = 0;                    // the value stored in the first of `values`
    uint32_t v2 = 0;                    // and in the second (byte2)
    std::vector<uint8_t> refused = {};  // data of a well-formed reply the call refuses
    bool apdu = false;  // sends Args::input as the whole command data, Args::inputLen bytes of it
};

// The address every test reader gets; GetCRAddress gives it back.
constexpr uint8_t kReaderAddress = 0x15;

inline int32_t I(uint32_t v) { return static_cast<int32_t>(v); }

inline const std::vector<Row>& Rows() {
    using M = CallerMemory;
    using A = Args;
    static const std::vector<Row> rows = {
        // Connections.
        {"Connect", [](Q8_HANDLE, M& m, const A& a) { return Q8_Connect(I(a.a), a.b, a.c, a.P(&m.handle, kHandleOut)); },
         Output::Connect, false, kHandleOut, 0, kHandleOut, {}},
        {"Disconnect", [](Q8_HANDLE h, M&, const A&) { return Q8_Disconnect(h); },
         Output::Disconnect, false, 0, 0, 0, {}},
        {"SetCRAddress", [](Q8_HANDLE h, M&, const A& a) { return Q8_SetCRAddress(h, a.a); },
         Output::Local, false, 0, 0, 0, {}},
        {"GetCRAddress", [](Q8_HANDLE h, M& m, const A& a) { return Q8_GetCRAddress(h, a.P(&m.byte1, kByte1)); },
         Output::Local, false, kByte1, 0, kByte1, {}, kReaderAddress},

        // Reader and mechanism.
        {"GetCRStatus", [](Q8_HANDLE h, M& m, const A& a) { return Q8_GetCRStatus(h, a.P(&m.status, kStatus)); },
         Output::Status, false, kStatus, 0, kStatus, {}},
        {"GetSenserDetail", [](Q8_HANDLE h, M& m, const A& a) { return Q8_GetSenserDetail(h, a.P(m.buf, kBuf)); },
         Output::Sensor, false, 0, kBuf, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"Initialize", [](Q8_HANDLE h, M& m, const A& a) { return Q8_Initialize(h, a.a, a.b, a.P(m.buf, kBuf), a.P(&m.count, kCount)); },
         Output::Pair, false, kCount, kBuf, 0, {'V', '1', '.', '0'}},
        {"MoveCard", [](Q8_HANDLE h, M&, const A& a) { return Q8_MoveCard(h, a.a); },
         Output::None, false, 0, 0, 0, {'0'}},
        {"PermitInsertion", [](Q8_HANDLE h, M&, const A&) { return Q8_PermitInsertion(h); },
         Output::None, false, 0, 0, 0, {}},
        {"DenieInsertion", [](Q8_HANDLE h, M&, const A&) { return Q8_DenieInsertion(h); },
         Output::None, false, 0, 0, 0, {}},

        // Card type.
        {"DetectIccType", [](Q8_HANDLE h, M& m, const A& a) { return Q8_DetectIccType(h, a.P(&m.byte1, kByte1)); },
         Output::Exact, false, kByte1, 0, kByte1, {'2', '7'}, 0x21},
        {"DetectRfcType", [](Q8_HANDLE h, M& m, const A& a) { return Q8_DetectRfcType(h, a.P(&m.byte1, kByte1)); },
         Output::Exact, false, kByte1, 0, kByte1, {'1', '2'}, 0x12},

        // Contact CPU card and SAM.  A null transmit code is refused: the
        // library would otherwise write through it.
        {"CpuActivate", [](Q8_HANDLE h, M& m, const A& a) { return Q8_CpuActivate(h, a.P(&m.byte1, kByte1), a.P(m.buf, kBuf), a.P(&m.count, kCount), a.a); },
         Output::Activation, false, kCount | kByte1, kBuf, kByte1, {'1', 0x3B, 0x02, 0x14, 0x50}, '4', 0, {'2', 0x3B}},
        {"CpuWarmReset", [](Q8_HANDLE h, M& m, const A& a) { return Q8_CpuWarmReset(h, a.P(&m.byte1, kByte1), a.P(m.buf, kBuf), a.P(&m.count, kCount)); },
         Output::Activation, false, kCount | kByte1, kBuf, kByte1, {'0', 0x3B, 0x00, 0x11}, '3', 0, {'9', 0x3B}},
        {"CpuDeactivate", [](Q8_HANDLE h, M&, const A&) { return Q8_CpuDeactivate(h); },
         Output::None, false, 0, 0, 0, {}},
        {"CpuGetStatus", [](Q8_HANDLE h, M& m, const A& a) { return Q8_CpuGetStatus(h, a.P(&m.byte1, kByte1)); },
         Output::Exact, false, kByte1, 0, kByte1, {'2'}, '2', 0, {'3'}},
        {"CpuTransmit", [](Q8_HANDLE h, M& m, const A& a) { return Q8_CpuTransmit(h, a.a, a.In(), a.inputLen, a.P(m.buf, kBuf), a.P(&m.count, kCount)); },
         Output::Pair, false, kInput | kBuf | kCount, 0, 0, {0x12, 0x34, 0x6A, 0x82}, 0, 0, {}, true},
        {"SamActivate", [](Q8_HANDLE h, M& m, const A& a) { return Q8_SamActivate(h, a.P(&m.byte1, kByte1), a.P(m.buf, kBuf), a.P(&m.count, kCount), a.a); },
         Output::Activation, false, kCount | kByte1, kBuf, kByte1, {'0', 0x3B, 0x8E, 0x01, 0x02, 0x03}, '3', 0, {0x00}},
        {"SamWarmReset", [](Q8_HANDLE h, M& m, const A& a) { return Q8_SamWarmReset(h, a.P(&m.byte1, kByte1), a.P(m.buf, kBuf), a.P(&m.count, kCount)); },
         Output::Activation, false, kCount | kByte1, kBuf, kByte1, {'1', 0x3B, 0x11, 0x22}, '4', 0, {}},
        {"SamDeactivate", [](Q8_HANDLE h, M&, const A&) { return Q8_SamDeactivate(h); },
         Output::None, false, 0, 0, 0, {}},
        {"SamGetStatus", [](Q8_HANDLE h, M& m, const A& a) { return Q8_SamGetStatus(h, a.P(&m.byte1, kByte1), a.P(&m.byte2, kByte2)); },
         Output::Exact, false, kByte1 | kByte2, 0, kByte1 | kByte2, {'1', '1'}, '1', 2, {'3', '0'}},
        {"SamTransmit", [](Q8_HANDLE h, M& m, const A& a) { return Q8_SamTransmit(h, a.a, a.In(), a.inputLen, a.P(m.buf, kBuf), a.P(&m.count, kCount)); },
         Output::Pair, false, kInput | kBuf | kCount, 0, 0, {0x90, 0x00}, 0, 0, {}, true},
        {"SamSelect", [](Q8_HANDLE h, M&, const A& a) { return Q8_SamSelect(h, a.a); },
         Output::None, false, 0, 0, 0, {}},

        // SLE4442 and SLE4428.
        {"Sle4442Activate", [](Q8_HANDLE h, M& m, const A& a) { return Q8_Sle4442Activate(h, a.P(m.buf, kBuf), a.P(&m.count, kCount)); },
         Output::Pair, false, kCount, kBuf, 0, {0xA2, 0x13, 0x10, 0x91}},
        {"Sle4428Activate", [](Q8_HANDLE h, M& m, const A& a) { return Q8_Sle4428Activate(h, a.P(m.buf, kBuf), a.P(&m.count, kCount)); },
         Output::Pair, false, kCount, kBuf, 0, {0x92, 0x23, 0x10, 0x91}},
        {"Sle4442Deactivate", [](Q8_HANDLE h, M&, const A&) { return Q8_Sle4442Deactivate(h); },
         Output::None, false, 0, 0, 0, {}},
        {"Sle4428Deactivate", [](Q8_HANDLE h, M&, const A&) { return Q8_Sle4428Deactivate(h); },
         Output::None, false, 0, 0, 0, {}},
        {"Sle4442GetStatus", [](Q8_HANDLE h, M& m, const A& a) { return Q8_Sle4442GetStatus(h, a.P(&m.i32, kI32)); },
         Output::Exact, false, kI32, 0, kI32, {'1'}, 1},
        {"Sle4428GetStatus", [](Q8_HANDLE h, M& m, const A& a) { return Q8_Sle4428GetStatus(h, a.P(&m.i32, kI32)); },
         Output::Exact, false, kI32, 0, kI32, {'1'}, 0},
        {"Sle4442ReadMainMemory", [](Q8_HANDLE h, M& m, const A& a) { return Q8_Sle4442ReadMainMemory(h, a.a, a.b, a.P(m.buf, kBuf), a.P(&m.count, kCount)); },
         Output::Pair, true, kBuf | kCount, 0, 0, {0x11, 0x22, 0x33, 0x44, 0x55}},
        {"Sle4442ReadProtectionMemory", [](Q8_HANDLE h, M& m, const A& a) { return Q8_Sle4442ReadProtectionMemory(h, a.a, a.b, a.P(m.buf, kBuf), a.P(&m.count, kCount)); },
         Output::Pair, true, kBuf | kCount, 0, 0, {0xFF, 0xFE, 0xFD, 0xFC}},
        {"Sle4442ReadSecurityMemory", [](Q8_HANDLE h, M& m, const A& a) { return Q8_Sle4442ReadSecurityMemory(h, a.a, a.b, a.P(m.buf, kBuf), a.P(&m.count, kCount)); },
         Output::Pair, true, kBuf | kCount, 0, 0, {0x07, 0xFF, 0xFF, 0xFF}},
        {"Sle4442UpdateMainMemory", [](Q8_HANDLE h, M&, const A& a) { return Q8_Sle4442UpdateMainMemory(h, a.a, a.b, a.In()); },
         Output::None, true, kInput, 0, 0, {}},
        {"Sle4442WriteProtectionMemory", [](Q8_HANDLE h, M&, const A& a) { return Q8_Sle4442WriteProtectionMemory(h, a.a, a.b, a.In()); },
         Output::None, true, kInput, 0, 0, {}},
        {"Sle4442VerifyPSC", [](Q8_HANDLE h, M&, const A& a) { return Q8_Sle4442VerifyPSC(h, a.In()); },
         Output::None, true, 0, 0, 0, {}},
        {"Sle4442UpdatePSC", [](Q8_HANDLE h, M&, const A& a) { return Q8_Sle4442UpdatePSC(h, a.In()); },
         Output::None, true, 0, 0, 0, {}},
        {"Sle4442WriteErrorCounter", [](Q8_HANDLE h, M&, const A& a) { return Q8_Sle4442WriteErrorCounter(h, a.a); },
         Output::None, true, 0, 0, 0, {0x07}},
        {"Sle4428ReadMainMemory", [](Q8_HANDLE h, M& m, const A& a) { return Q8_Sle4428ReadMainMemory(h, a.a, a.b, a.P(m.buf, kBuf), a.P(&m.count, kCount)); },
         Output::Pair, true, kCount, kBuf, 0, {0x01, 0x02, 0x03}},
        {"Sle4428ReadProtectionBits", [](Q8_HANDLE h, M& m, const A& a) { return Q8_Sle4428ReadProtectionBits(h, a.a, a.b, a.P(m.buf, kBuf), a.P(&m.count, kCount)); },
         Output::Pair, true, kCount, kBuf, 0, {0x00, 0x01, 0x00, 0x01}},
        {"Sle4428WriteWithoutPB", [](Q8_HANDLE h, M&, const A& a) { return Q8_Sle4428WriteWithoutPB(h, a.a, a.b, a.In()); },
         Output::None, true, kInput, 0, 0, {}},
        {"Sle4428WriteWithPB", [](Q8_HANDLE h, M&, const A& a) { return Q8_Sle4428WriteWithPB(h, a.a, a.b, a.In()); },
         Output::None, true, kInput, 0, 0, {}},
        {"Sle4428WriteWithDataComparison", [](Q8_HANDLE h, M&, const A& a) { return Q8_Sle4428WriteWithDataComparison(h, a.a, a.b, a.In()); },
         Output::None, true, kInput, 0, 0, {}},
        {"Sle4428VerifyPSC", [](Q8_HANDLE h, M&, const A& a) { return Q8_Sle4428VerifyPSC(h, a.In()); },
         Output::None, true, 0, 0, 0, {}},

        // I2C memory cards.
        {"I2cActivate", [](Q8_HANDLE h, M&, const A& a) { return Q8_I2cActivate(h, a.a); },
         Output::None, false, 0, 0, 0, {}},
        {"I2cDeactivate", [](Q8_HANDLE h, M&, const A&) { return Q8_I2cDeactivate(h); },
         Output::None, false, 0, 0, 0, {}},
        {"I2cGetStatus", [](Q8_HANDLE h, M& m, const A& a) { return Q8_I2cGetStatus(h, a.P(&m.byte1, kByte1)); },
         Output::Exact, false, kByte1, 0, kByte1, {'7'}, '7', 0, {'A'}},
        {"I2cReadMemory", [](Q8_HANDLE h, M& m, const A& a) { return Q8_I2cReadMemory(h, a.a, a.b, a.P(m.buf, kBuf), a.P(&m.count, kCount)); },
         Output::Pair, true, kBuf, kCount, 0, {0xDE, 0xAD, 0xBE, 0xEF}},
        {"I2cWriteMemory", [](Q8_HANDLE h, M&, const A& a) { return Q8_I2cWriteMemory(h, a.a, a.b, a.In()); },
         Output::None, true, kInput, 0, 0, {}},

        // Contactless.
        {"RfcActivate", [](Q8_HANDLE h, M& m, const A& a) { return Q8_RfcActivate(h, a.P(m.buf, kBuf), a.P(&m.count, kCount), a.a, a.b); },
         Output::Pair, false, kCount, kBuf, 0, {0x04, 0x00, 0x08, 0xA1, 0xB2, 0xC3, 0xD4}},
        {"RfcDeactivate", [](Q8_HANDLE h, M&, const A&) { return Q8_RfcDeactivate(h); },
         Output::None, false, 0, 0, 0, {}},
        {"RfcGetStatus", [](Q8_HANDLE h, M& m, const A& a) { return Q8_RfcGetStatus(h, a.P(&m.byte1, kByte1)); },
         Output::Exact, false, kByte1, 0, kByte1, {'2', '1'}, 0x30},
        {"TypeACpuTransmit", [](Q8_HANDLE h, M& m, const A& a) { return Q8_TypeACpuTransmit(h, a.In(), a.inputLen, a.P(m.buf, kBuf), a.P(&m.count, kCount)); },
         Output::Pair, false, kInput | kBuf | kCount, 0, 0, {0x6F, 0x10, 0x84, 0x90, 0x00}, 0, 0, {}, true},
        {"TypeBCpuTransmit", [](Q8_HANDLE h, M& m, const A& a) { return Q8_TypeBCpuTransmit(h, a.In(), a.inputLen, a.P(m.buf, kBuf), a.P(&m.count, kCount)); },
         Output::Pair, false, kInput | kBuf | kCount, 0, 0, {0x6A, 0x82}, 0, 0, {}, true},

        // Mifare Classic.
        {"MfVerifyPassword", [](Q8_HANDLE h, M&, const A& a) { return Q8_MfVerifyPassword(h, a.a, I(a.b), a.In()); },
         Output::None, true, 0, 0, 0, {}},
        {"MfUpdatePassword", [](Q8_HANDLE h, M&, const A& a) { return Q8_MfUpdatePassword(h, a.a, a.In()); },
         Output::None, true, 0, 0, 0, {}},
        {"MfLoadPassword", [](Q8_HANDLE h, M&, const A& a) { return Q8_MfLoadPassword(h, a.a, I(a.b)); },
         Output::None, true, 0, 0, 0, {}},
        {"MfDownloadPassword", [](Q8_HANDLE h, M&, const A& a) { return Q8_MfDownloadPassword(h, a.a, I(a.b), a.In()); },
         Output::None, true, 0, 0, 0, {}},
        {"MfReadSector", [](Q8_HANDLE h, M& m, const A& a) { return Q8_MfReadSector(h, a.a, a.b, a.c, a.P(m.buf, kBuf), a.P(&m.count, kCount)); },
         Output::Pair, true, kBuf | kCount, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"MfWriteSector", [](Q8_HANDLE h, M&, const A& a) { return Q8_MfWriteSector(h, a.a, a.b, a.c, a.In()); },
         Output::None, true, kInput, 0, 0, {}},
        {"MfInitializeValue", [](Q8_HANDLE h, M&, const A& a) { return Q8_MfInitializeValue(h, a.a, a.b, I(a.c)); },
         Output::None, true, 0, 0, 0, {}},
        {"MfReadValue", [](Q8_HANDLE h, M& m, const A& a) { return Q8_MfReadValue(h, a.a, a.b, a.P(&m.i32, kI32)); },
         Output::Exact, true, kI32, 0, kI32, {0x64, 0x00, 0x00, 0x80}, 0x80000064u},
        {"MfIncrementValue", [](Q8_HANDLE h, M&, const A& a) { return Q8_MfIncrementValue(h, a.a, a.b, I(a.c)); },
         Output::None, true, 0, 0, 0, {}},
        {"MfDecrementValue", [](Q8_HANDLE h, M&, const A& a) { return Q8_MfDecrementValue(h, a.a, a.b, I(a.c)); },
         Output::None, true, 0, 0, 0, {0x01}},
    };
    return rows;
}

// Q8_Connect against an emulated reader that refuses the connect command
// once, then answers it (output_contract_connect.cpp; Linux only).  The
// caller's memory after each call; the handle is disconnected again.
struct ConnectOutcome {
    bool armed = false;  // the refusal could be arranged
    Q8_RESULT refused = 0;
    CallerMemory afterRefused;
    Q8_RESULT accepted = 0;
};
ConnectOutcome ConnectToEmulatedReader(const Row& row, CallerMemory& m, Args args);

}  // namespace q8contract
