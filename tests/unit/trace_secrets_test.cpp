// A PSC or a key never shows in a trace, whatever became of the reply: each
// call that carries one or reads one, against each fault of the emulator
// that damages a reply, looked for in the library's trace, the emulator's
// trace and the emulator's log.  The library runs against an emulated
// reader on a pseudo-terminal, with its trace on through the test seam.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "emulator.h"
#include "q8api.h"
#include "reader_model.h"
#include "support/scripted_port.h"
#include "support/trace_file.h"

using q8test::Bytes;
using q8test::Concat;
using q8test::Frame;
using q8trace::Spaced;

namespace {

const Bytes kPsc3{0xA7, 0x5C, 0xE1};
const Bytes kPsc2{0xA7, 0x5C};
const Bytes kTransportKey(6, 0xFF);
const Bytes kKeyB{0x3B, 0x9D, 0x46, 0xA7, 0x5C, 0xE1};
// Sector 1's trailer: the transport key A, the transport access bits, key B.
const Bytes kTrailer = Concat(Concat(kTransportKey, {0xFF, 0x07, 0x80, 0x69}), kKeyB);

// A card family and what puts its secret on the card, untraced.
struct Card {
    const char* insert;
    std::function<void(Q8_HANDLE)> prepare;
};

const Card kSle4442{"sle4442", [](Q8_HANDLE h) {
                        const uint8_t transport[] = {0xFF, 0xFF, 0xFF};
                        ASSERT_EQ(Q8_Sle4442Activate(h, nullptr, nullptr), Q8_OK);
                        ASSERT_EQ(Q8_Sle4442VerifyPSC(h, transport), Q8_OK);
                        ASSERT_EQ(Q8_Sle4442UpdatePSC(h, kPsc3.data()), Q8_OK);
                        ASSERT_EQ(Q8_Sle4442VerifyPSC(h, kPsc3.data()), Q8_OK);
                    }};
const Card kSle4428{"sle4428", [](Q8_HANDLE h) {
                        const uint8_t transport[] = {0xFF, 0xFF};
                        ASSERT_EQ(Q8_Sle4428Activate(h, nullptr, nullptr), Q8_OK);
                        ASSERT_EQ(Q8_Sle4428VerifyPSC(h, transport), Q8_OK);
                        ASSERT_EQ(Q8_Sle4428WriteWithoutPB(h, 0x3FE, 2, kPsc2.data()), Q8_OK);
                        ASSERT_EQ(Q8_Sle4428VerifyPSC(h, kPsc2.data()), Q8_OK);
                    }};
const Card kMifare{"mifare1k", [](Q8_HANDLE h) {
                       uint8_t answer[64];
                       uint32_t n = sizeof answer;
                       ASSERT_EQ(Q8_RfcActivate(h, answer, &n, 0, 0), Q8_OK);
                       ASSERT_EQ(Q8_MfVerifyPassword(h, 1, 0, kTransportKey.data()), Q8_OK);
                       ASSERT_EQ(Q8_MfWriteSector(h, 1, 3, 16, kTrailer.data()), Q8_OK);
                       ASSERT_EQ(Q8_MfVerifyPassword(h, 1, 0, kTransportKey.data()), Q8_OK);
                   }};

struct SecretCall {
    const char* name;
    const Card* card;
    std::function<Q8_RESULT(Q8_HANDLE)> call;
    Bytes secret;
    // Where the secret travels: in the command, or in the reply to a read.
    bool inReply;
    // The whole reply the reader sends for `reply-raw`: the command echoed
    // back, or the read's reply with two bytes before its data, so that no
    // position of the sound reply holds the secret.
    Bytes raw;
};

Bytes Echo(uint8_t cm, uint8_t pm, const Bytes& rest) {
    return Frame(0, Concat({'C', cm, pm}, rest));
}
Bytes Shifted(uint8_t cm, uint8_t pm, const Bytes& data) {
    return Frame(0, Concat(Concat({'P', cm, pm, '0', '0', '0', 0x00, 0x00}, data), {0x90, 0x00}));
}

uint8_t g_out[64];
uint32_t g_outLen;

Q8_RESULT Read(const std::function<Q8_RESULT(uint8_t*, uint32_t*)>& read) {
    g_outLen = sizeof g_out;
    return read(g_out, &g_outLen);
}

const SecretCall kCalls[] = {
    {"Sle4442VerifyPSC", &kSle4442,
     [](Q8_HANDLE h) { return Q8_Sle4442VerifyPSC(h, kPsc3.data()); }, kPsc3, false,
     Echo('S', '3', Concat({0x00, 0x20, 0x03, 0x01, 0x03}, kPsc3))},
    {"Sle4442UpdatePSC", &kSle4442,
     [](Q8_HANDLE h) { return Q8_Sle4442UpdatePSC(h, kPsc3.data()); }, kPsc3, false,
     Echo('S', '3', Concat({0x00, 0xD0, 0x02, 0x01, 0x03}, kPsc3))},
    {"Sle4442ReadSecurityMemory", &kSle4442,
     [](Q8_HANDLE h) {
         return Read(
             [h](uint8_t* o, uint32_t* n) { return Q8_Sle4442ReadSecurityMemory(h, 0, 4, o, n); });
     },
     kPsc3, true, Shifted('S', '3', Concat({0x07}, kPsc3))},
    {"Sle4428VerifyPSC", &kSle4428,
     [](Q8_HANDLE h) { return Q8_Sle4428VerifyPSC(h, kPsc2.data()); }, kPsc2, false,
     Echo('S', '4', Concat({0x00, 0x20, 0x00, 0x00, 0x02}, kPsc2))},
    {"Sle4428WriteWithoutPB", &kSle4428,
     [](Q8_HANDLE h) { return Q8_Sle4428WriteWithoutPB(h, 0x3FE, 2, kPsc2.data()); }, kPsc2, false,
     Echo('S', '4', Concat({0x00, 0xD0, 0x03, 0xFE, 0x02}, kPsc2))},
    {"Sle4428WriteWithPB", &kSle4428,
     [](Q8_HANDLE h) { return Q8_Sle4428WriteWithPB(h, 0x23FE, 2, kPsc2.data()); }, kPsc2, false,
     Echo('S', '4', Concat({0x00, 0xD0, 0x23, 0xFE, 0x02}, kPsc2))},
    {"Sle4428WriteWithDataComparison", &kSle4428,
     [](Q8_HANDLE h) { return Q8_Sle4428WriteWithDataComparison(h, 0x13FE, 2, kPsc2.data()); },
     kPsc2, false, Echo('S', '4', Concat({0x00, 0xD0, 0x13, 0xFE, 0x02}, kPsc2))},
    {"Sle4428ReadMainMemory", &kSle4428,
     [](Q8_HANDLE h) {
         return Read(
             [h](uint8_t* o, uint32_t* n) { return Q8_Sle4428ReadMainMemory(h, 0x3FE, 2, o, n); });
     },
     kPsc2, true, Shifted('S', '3', kPsc2)},
    {"MfVerifyPassword", &kMifare,
     [](Q8_HANDLE h) { return Q8_MfVerifyPassword(h, 1, 1, kKeyB.data()); }, kKeyB, false,
     Echo(0x60, '3', Concat({0x00, 0x20, 0x00, 0x01, 0x06}, kKeyB))},
    {"MfDownloadPassword", &kMifare,
     [](Q8_HANDLE h) { return Q8_MfDownloadPassword(h, 1, 1, kKeyB.data()); }, kKeyB, false,
     Echo(0x60, '3', Concat({0x00, 0xD0, 0x00, 0x01, 0x06}, kKeyB))},
    {"MfUpdatePassword", &kMifare,
     [](Q8_HANDLE h) { return Q8_MfUpdatePassword(h, 1, kKeyB.data()); }, kKeyB, false,
     Echo(0x60, '3', Concat({0x00, 0xD5, 0x00, 0x01, 0x06}, kKeyB))},
    {"MfWriteSector", &kMifare,
     [](Q8_HANDLE h) { return Q8_MfWriteSector(h, 1, 3, 16, kTrailer.data()); }, kKeyB, false,
     Echo(0x60, '3', Concat({0x00, 0xD1, 0x01, 0x03, 0x10}, kTrailer))},
    {"MfReadSector", &kMifare,
     [](Q8_HANDLE h) {
         return Read([h](uint8_t* o, uint32_t* n) { return Q8_MfReadSector(h, 1, 3, 16, o, n); });
     },
     kKeyB, true, Shifted(0x60, '3', Concat(Bytes(10, 0x00), kKeyB))},
};

// The emulator's faults that damage a reply, as armed for the one call.
// noise-stx sends F2 00 00 LL before the reply: the library takes it for a
// header whose LEN spans the true reply (LL is chosen so), which it then
// reads whole, shifted by four bytes.
const char* const kFaults[] = {"bad-type 51", "noise-stx", "torn", "short-len", "reply-raw"};

struct Row {
    const SecretCall* call;
    const char* fault;
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.call->name << " " << row.fault; }

std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (const SecretCall& c : kCalls)
        for (const char* f : kFaults) rows.push_back({&c, f});
    return rows;
}

// Each pair of neighbouring secret bytes as a trace shows bytes: "A7 5C"
// and "A75C".  None may appear: a masked secret shows none of its pairs.
std::vector<std::string> Pairs(const Bytes& secret) {
    std::vector<std::string> pairs;
    for (size_t i = 0; i + 1 < secret.size(); ++i) {
        const std::string spaced = Spaced({secret[i], secret[i + 1]});
        pairs.push_back(spaced);
        pairs.push_back(spaced.substr(0, 2) + spaced.substr(3));
    }
    return pairs;
}

bool Contains(const std::vector<uint8_t>& bytes, const Bytes& part) {
    for (size_t i = 0; i + part.size() <= bytes.size(); ++i)
        if (std::equal(part.begin(), part.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i)))
            return true;
    return false;
}

class TraceSecretsUnderFaults : public q8trace::TraceFile,
                                public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        q8trace::TraceFile::SetUp();
        emu_ = std::make_unique<q8emu::Emulator>();
        emu_->OpenPty();
        q8emu::InstallReaderModel(*emu_);
        emu_->Start();
    }
    void TearDown() override {
        emu_->SetTrace(nullptr);
        if (handle_ != nullptr) Q8_Disconnect(handle_);
        emu_.reset();
        q8trace::TraceFile::TearDown();
    }

    std::unique_ptr<q8emu::Emulator> emu_;
    Q8_HANDLE handle_ = nullptr;
};

TEST_P(TraceSecretsUnderFaults, TheSecretShowsNowhere) {
    const SecretCall& c = *GetParam().call;
    const std::string fault = GetParam().fault;
    ASSERT_TRUE(
        q8emu::AnswerSucceeded(emu_->Execute(std::string("insert ") + c.card->insert + " inside")));
    ASSERT_EQ(Q8_Connect(emu_->PortNumber(), 115200, 0, &handle_), Q8_OK);
    c.card->prepare(handle_);
    if (HasFatalFailure()) return;

    auto mutex = std::make_shared<std::mutex>();
    auto emulatorTrace = std::make_shared<std::string>();
    emu_->SetTrace([mutex, emulatorTrace](const std::string& line) {
        std::lock_guard<std::mutex> lock(*mutex);
        *emulatorTrace += line + "\n";
    });
    std::string arm = "fault " + fault;
    if (fault == "reply-raw") arm += " " + Spaced(c.raw);
    if (fault == "noise-stx") {
        // The true reply: the shifted one without its two extra bytes, or a
        // status word alone.
        const size_t reply = c.inReply ? c.raw.size() - 2 : 14;
        arm += " " + Spaced({0xF2, 0x00, 0x00, static_cast<uint8_t>(reply - 2)});
    }
    arm += " once";
    ASSERT_TRUE(q8emu::AnswerSucceeded(emu_->Execute(arm))) << arm;
    emu_->ClearLog();
    Start();
    c.call(handle_);
    Stop();
    const std::string library = q8trace::ReadFile(path_);
    const std::string log = emu_->Execute("log 1000");

    // The secret did travel, but where the fault cut it from the reply: a
    // test of masking that nothing needed to mask would pass without it.
    bool travelled = false;
    for (const q8emu::LogEntry& e : emu_->Log()) travelled |= Contains(e.bytes, c.secret);
    EXPECT_EQ(travelled, !(c.inReply && fault == "short-len")) << log;

    std::string shown;
    {
        std::lock_guard<std::mutex> lock(*mutex);
        shown = *emulatorTrace;
    }
    for (const std::string& pair : Pairs(c.secret)) {
        EXPECT_EQ(library.find(pair), std::string::npos) << pair << " in the library's trace\n"
                                                         << library;
        EXPECT_EQ(shown.find(pair), std::string::npos) << pair << " in the emulator's trace\n"
                                                       << shown;
        EXPECT_EQ(log.find(pair), std::string::npos) << pair << " in the emulator's log\n" << log;
    }
}

// q8emu --show-secrets: the emulator's trace and log show what went by.
TEST_F(TraceSecretsUnderFaults, TheEmulatorShowsSecretsWhenAsked) {
    ASSERT_TRUE(q8emu::AnswerSucceeded(emu_->Execute("insert sle4442 inside")));
    ASSERT_EQ(Q8_Connect(emu_->PortNumber(), 115200, 0, &handle_), Q8_OK);
    const std::string spaced = Spaced(kPsc3);
    for (bool show : {false, true}) {
        emu_->observer().ShowSecrets(show);
        emu_->ClearLog();
        Q8_Sle4442VerifyPSC(handle_, kPsc3.data());
        const std::string log = emu_->Execute("log 100");
        EXPECT_EQ(log.find(spaced) != std::string::npos, show) << log;
        EXPECT_EQ(log.find("** ** **") != std::string::npos, !show) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(EachCallEachFault, TraceSecretsUnderFaults, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             std::string name =
                                 std::string(info.param.call->name) + "_" + info.param.fault;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
