// Q8_Connect over a real line, for the Connect row of the output-contract
// test: an emulated reader on a pseudo-terminal refuses the connect command
// once, then answers it.  Kept apart from the test so that the test also runs
// on Windows, where there is no emulator.
#include "emulator.h"
#include "unit/output_contract.h"

namespace q8contract {

ConnectOutcome ConnectToEmulatedReader(const Row& row, CallerMemory& m, Args args) {
    q8emu::Emulator emu;
    emu.OpenPty();
    emu.Start();
    ConnectOutcome o;
    o.armed = q8emu::AnswerSucceeded(emu.Execute("fault negative 62 once"));
    args.a = static_cast<uint32_t>(emu.PortNumber());
    args.b = 115200;
    o.refused = row.call(nullptr, m, args);
    o.afterRefused = m;
    o.accepted = row.call(nullptr, m, args);
    if (o.accepted == Q8_OK) Q8_Disconnect(m.handle);
    return o;
}

}  // namespace q8contract
