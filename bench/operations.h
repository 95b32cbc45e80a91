// The transactions the benchmarks time, each with what it needs from the
// emulated reader before it can run.
#pragma once

#include <string>

#include "q8api.h"
#include "support.h"

namespace q8bench {

enum class OpId {
    Connect,     // the connect command again (CM '0' PM '3')
    Status,      // the reader's status record (CM '1' PM '0')
    Apdu255,     // 255 bytes to a contact CPU card's echo command and 255 back
    MifareRead,  // one 16-byte Mifare Classic block
};

struct Operation {
    OpId id;
    const char* name;  // in benchmark names
    const char* what;  // in the figures
    // Brings the connected reader into the state the operation needs and
    // checks that the emulator answers it.  "" or why it cannot run.
    std::string (*prepare)(Rig& rig);
    // One transaction.  No allocation here: the memory benchmark counts them.
    Q8_RESULT (*run)(Q8_HANDLE handle);
};

const Operation& Op(OpId id);

}  // namespace q8bench
