// The demo's contactless chapter: a Type A CPU card (activate it, read a file
// of its application), then a Mifare Classic card (authenticate a sector,
// read it, and keep a purse in a value block).

#include <string>

#include "contactless_ops.h"
#include "demo.h"
#include "reader_ops.h"

namespace q8ctl {

namespace {

// Both authentications of sector 1 below use this key, so a card whose key A differs ends the
// chapter at the first of them.
const MfKey kTransportKey = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Runs its steps in a fixed order, as each needs the card state left by the one before. A nonzero
// status returns at once, so TakeOut is reached only when every step gave 0.
int TypeACard(Demo& demo) {
    Context& ctx = demo.ctx;
    if (int s = demo.BringIn("typea", '2')) return s;

    demo.Step("the contactless side sees a Type A CPU card, not yet activated");
    if (int s = ShowCardType(ctx, true)) return s;
    if (int s = ShowRfStatus(ctx)) return s;

    demo.Step("activate it: the card answers with its ATS");
    demo.Say("The two bytes name the card types to poll for: 'A' and 'B', or 00 00 for any.");
    if (int s = DoRfActivate(ctx, 'A', 'B')) return s;
    if (int s = ShowRfStatus(ctx)) return s;

    demo.Step("select the card's application, then its data file, and read 16 bytes");
    demo.Say(
        "The library passes the APDUs through unchanged; the card's status word ends each "
        "response.");
    // The order matters: READ BINARY names no file and so reads the one selected last. In each
    // SELECT the fifth byte counts the data after it, 07 for the seven AID bytes and 02 for the
    // file id; in READ BINARY it is the length wanted, 0x10 = 16 bytes.
    const Bytes apdus[] = {
        {0x00, 0xA4, 0x04, 0x0C, 0x07, 0xF0, 0x51, 0x38, 0x45, 0x4D, 0x55, 0x01},  // SELECT by AID
        {0x00, 0xA4, 0x02, 0x0C, 0x02, 0x10, 0x01},                                // SELECT EF 1001
        {0x00, 0xB0, 0x00, 0x00, 0x10},                                            // READ BINARY
    };
    for (const Bytes& apdu : apdus)
        if (int s = DoApdu(ctx, false, apdu)) return s;

    demo.Step("a file that is not there: the card's error comes back with Q8_OK");
    // Nonzero would end the chapter here too, so this step relies on DoApdu returning 0 when only
    // the card's status word reports an error.
    if (int s = DoApdu(ctx, false, {0x00, 0xA4, 0x02, 0x0C, 0x02, 0x10, 0x09})) return s;

    demo.Step("deactivate the card");
    if (int s = DoRfDeactivate(ctx)) return s;
    return demo.TakeOut();
}

int MifareCard(Demo& demo) {
    Context& ctx = demo.ctx;
    if (int s = demo.BringIn("mifare1k", '2')) return s;

    demo.Step("activate the Mifare Classic card: UID, SAK and ATQA");
    if (int s = DoRfActivate(ctx, 0, 0)) return s;

    demo.Step("authenticate sector 1 with key A, the transport key, and read the sector");
    demo.Say("passwordSelect 0 is key A to the emulator; the last block is the trailer, where");
    demo.Say("key A always reads as zeros.");
    if (int s = DoMfVerify(ctx, 1, kSelectKeyA, kTransportKey)) return s;
    // From block 0, 64 bytes are the sector's four blocks of 16, trailer included.
    if (int s = DoMfRead(ctx, 1, 0, 64)) return s;

    demo.Step("a sector that is not authenticated refuses to be read");
    demo.Say("The card answers 6F 01, which the library reports as Q8_E_CARD_6F01.");
    // The test is turned round: a read that succeeds fails the demo, and any other status lets it
    // go on.
    if (DoMfRead(ctx, 2, 0, 16) == kExitOk) return kExitFailed;
    std::fflush(stderr);

    demo.Step("keep a purse in block 1: 100 to start with, 25 in, 40 out");
    // Sector 1 is authenticated again because the refused read of sector 2 came in between; the
    // purse steps need it open.
    if (int s = DoMfVerify(ctx, 1, kSelectKeyA, kTransportKey)) return s;
    if (int s = DoMfValue(ctx, ValueOp::Initialize, 1, 1, 100)) return s;
    if (int s = DoMfValue(ctx, ValueOp::Increment, 1, 1, 25)) return s;
    // 100 + 25 - 40 leaves the 85 that the check below expects; change an amount and both that
    // check and the step's text must follow.
    if (int s = DoMfValue(ctx, ValueOp::Decrement, 1, 1, 40)) return s;

    demo.Step("read the purse back: 85");
    int32_t value = 0;
    if (int s = DoMfReadValue(ctx, 1, 1, &value)) return s;
    if (value != 85) return kExitFailed;
    demo.Say("As the block holds it: the value, its complement and the value again, least");
    demo.Say("significant byte first, then the block's address and its complement, twice.");
    // With 85 = 0x55 the block starts 55 00 00 00, AA FF FF FF, 55 00 00 00.
    if (int s = DoMfRead(ctx, 1, 1, 16)) return s;

    demo.Step("deactivate the card");
    if (int s = DoRfDeactivate(ctx)) return s;
    return demo.TakeOut();
}

// Each half brings in its own card and takes it out again, so the second starts only after the
// first has finished without error.
int RunContactless(Demo& demo) {
    if (int s = TypeACard(demo)) return s;
    return MifareCard(demo);
}

const DemoChapter kContactlessChapter[] = {
    {300, "contactless",
     "contactless cards: a Type A CPU card's file, a Mifare Classic sector and purse",
     RunContactless},
};
}  // namespace

DemoChapterTable ContactlessChapters() { return TableOf(kContactlessChapter); }

}  // namespace q8ctl
