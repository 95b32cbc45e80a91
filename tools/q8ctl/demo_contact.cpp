// The demo's contact chapter: a CPU card (activate it, select a file and read
// it, open the PIN-protected one), a SAM, an SLE4442 card (present the PSC
// and write a byte) and an I2C card (activate it with its type, write, read).

#include <string>

#include "contact_ops.h"
#include "demo.h"
#include "reader_ops.h"

namespace q8ctl {

namespace {

// A step that must fail: the chapter goes on only when it did.
int ExpectRefused(int status) {
    // Pushes out whatever the expected failure wrote to stderr before the next step prints.
    std::fflush(stderr);
    return status == kExitOk ? kExitFailed : kExitOk;
}

// The transmit code that activation yields is passed to every later APDU. The APDUs build on one
// another, because the card remembers the selected file and the verified PIN until it is powered
// off.
int CpuCard(Demo& demo) {
    Context& ctx = demo.ctx;
    if (int s = demo.BringIn("cpu", '1')) return s;

    demo.Step("activate the CPU card: the transmit code and the answer to reset");
    demo.Say("The reader's first reply byte gives the protocol: '0' (T=0) becomes the code '3'.");
    uint8_t code = 0;
    if (int s = DoCpuActivate(ctx, false, false, 0, &code)) return s;
    if (int s = ShowCpuStatus(ctx, false)) return s;

    demo.Step(
        "select the application's directory and its data file by identifier, read 8 bytes at "
        "0x100");
    demo.Say(
        "Each APDU goes out unchanged with the transmit code as PM; the status word ends the "
        "response.");
    // 02 is the length of the identifier 10 00 that follows; P2 0C asks the card for no file
    // information, so a status word is all that is expected back.
    if (int s = DoCpuApdu(ctx, false, code, {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x10, 0x00}))
        return s;  // DF 1000
    // P1 02 looks for the file under the current directory, so DF 1000 has to be selected first.
    if (int s = DoCpuApdu(ctx, false, code, {0x00, 0xA4, 0x02, 0x0C, 0x02, 0x10, 0x01}))
        return s;  // EF 1001
    // P1 and P2 hold the offset, 01 00 for 0x100, and the last byte asks for 8 bytes.
    if (int s = DoCpuApdu(ctx, false, code, {0x00, 0xB0, 0x01, 0x00, 0x08}))
        return s;  // READ BINARY

    demo.Step("the secret file needs the PIN: the card's 69 82 comes back with Q8_OK");
    if (int s = DoCpuApdu(ctx, false, code, {0x00, 0xA4, 0x02, 0x0C, 0x02, 0x10, 0x02})) return s;
    // Not wrapped in ExpectRefused: the exchange itself works and only the card's status word says
    // no, so the call returns kExitOk unless --expect-sw rules that word out.
    if (int s = DoCpuApdu(ctx, false, code, {0x00, 0xB0, 0x00, 0x00, 0x0E})) return s;
    demo.Say("VERIFY with the PIN 1234, then the read succeeds.");
    // The PIN travels as four ASCII characters, 31 32 33 34, with 04 as their length.
    if (int s = DoCpuApdu(ctx, false, code, {0x00, 0x20, 0x00, 0x01, 0x04, '1', '2', '3', '4'}))
        return s;
    // The same read as before; EF 1002 is still selected, so only the VERIFY between them makes
    // the difference.
    if (int s = DoCpuApdu(ctx, false, code, {0x00, 0xB0, 0x00, 0x00, 0x0E})) return s;

    demo.Step("power the card off: the reader refuses an APDU now");
    if (int s = DoCpuDeactivate(ctx, false)) return s;
    // Here the reader refuses, not the card, so the call itself fails and ExpectRefused turns that
    // into success.
    if (int s = ExpectRefused(DoCpuApdu(ctx, false, code, {0x00, 0x84, 0x00, 0x00, 0x08})))
        return s;
    return demo.TakeOut();
}

// Needs no BringIn or TakeOut, since it uses a SAM in the reader and not the card path; it can run
// between two cards.
int Sam(Demo& demo) {
    Context& ctx = demo.ctx;
    demo.Step("the reader's SAMs: select SAM 3, activate it, ask it for a challenge");
    demo.Say("The SAM number travels as the number + 0x2F; SAM 3 speaks T=1.");
    // With the offset above, SAM 3 goes out as 3 + 0x2F = 0x32, the character '2'.
    if (int s = DoSamSelect(ctx, 3)) return s;
    if (int s = DoCpuActivate(ctx, true, false, '0')) return s;
    if (int s = ShowCpuStatus(ctx, true)) return s;
    if (int s = DoCpuApdu(ctx, true, '3', {0x00, 0x84, 0x00, 0x00, 0x08})) return s;
    return DoCpuDeactivate(ctx, true);
}

int Sle4442Card(Demo& demo) {
    Context& ctx = demo.ctx;
    if (int s = demo.BringIn("sle4442", '1')) return s;

    demo.Step("activate the SLE4442 card and read the start of its main memory");
    if (int s = DoMemoryActivate(ctx, MemoryFamily::Sle4442)) return s;
    if (int s = DoMemoryRead(ctx, MemoryRead::Sle4442Main, 0x00, 8)) return s;

    demo.Step("a write before the PSC is presented is refused by the card");
    if (int s = ExpectRefused(DoMemoryWrite(ctx, MemoryWrite::Sle4442Main, 0x40, {0x5A}))) return s;
    // Security memory is the error counter followed by the three PSC bytes. It is read here and
    // again after the PSC is presented, to show the two states side by side.
    if (int s = DoMemoryRead(ctx, MemoryRead::Sle4442Security, 0x00, 4)) return s;

    demo.Step("present the PSC (FF FF FF on a fresh card) and write the byte");
    demo.Say("q8ctl shows a PSC as ** ** ** unless --show-secrets, here and on the line.");
    if (int s = DoVerifyPsc(ctx, MemoryFamily::Sle4442, {0xFF, 0xFF, 0xFF})) return s;
    if (int s = DoMemoryRead(ctx, MemoryRead::Sle4442Security, 0x00, 4)) return s;
    // The write refused earlier, repeated with the same address and value, so the presented PSC is
    // what lets it through. It must come before the power-off, which ends that permission.
    if (int s = DoMemoryWrite(ctx, MemoryWrite::Sle4442Main, 0x40, {0x5A})) return s;
    if (int s = DoMemoryRead(ctx, MemoryRead::Sle4442Main, 0x40, 1)) return s;

    demo.Step("power the card off");
    if (int s = DoMemoryDeactivate(ctx, MemoryFamily::Sle4442)) return s;
    return demo.TakeOut();
}

int I2cCard(Demo& demo) {
    Context& ctx = demo.ctx;
    if (int s = demo.BringIn("i2c", '1')) return s;

    demo.Step("activate the I2C card with its card type: 0x05, a 24C16 of 2 KiB");
    if (int s = DoMemoryActivate(ctx, MemoryFamily::I2c, 0x05)) return s;
    if (int s = ShowMemoryStatus(ctx, MemoryFamily::I2c)) return s;

    demo.Step("write 8 bytes at 0x0C: the page write wraps round inside its 16-byte page");
    // The page is 0x00 to 0x0F, so "Q8 I" fills 0x0C to 0x0F and "2C !" lands at 0x00 to 0x03. The
    // 32-byte read below covers this page and the next, which shows that nothing spilled over to
    // 0x10.
    if (int s =
            DoMemoryWrite(ctx, MemoryWrite::I2c, 0x0C, {'Q', '8', ' ', 'I', '2', 'C', ' ', '!'}))
        return s;
    if (int s = DoMemoryRead(ctx, MemoryRead::I2c, 0x00, 32)) return s;

    demo.Step("power the card off");
    if (int s = DoMemoryDeactivate(ctx, MemoryFamily::I2c)) return s;
    return demo.TakeOut();
}

int RunContact(Demo& demo) {
    // Each card part brings in its own card and takes it out, leaving the reader empty for the
    // next. A failure returns at once, with the card left where it was.
    for (int (*part)(Demo&) : {CpuCard, Sam, Sle4442Card, I2cCard})
        if (int s = part(demo)) return s;
    return kExitOk;
}

const DemoChapter kContactChapter[] = {
    {200, "contact",
     "contact cards: a CPU card's files, a SAM, an SLE4442 PSC and write, an I2C card", RunContact},
};
}  // namespace

DemoChapterTable ContactChapters() { return TableOf(kContactChapter); }

}  // namespace q8ctl
