// Connecting to a reader, disconnecting, and its address byte.
#include "link/trace.h"
#include "link/command_codes.h"
#include "link/transaction.h"
#include "registry.h"

using namespace q8;

extern "C" {

Q8_EXPORT Q8_RESULT Q8_CALL Q8_Connect(int32_t port, uint32_t baudRate, uint32_t address,
                                       Q8_HANDLE* outHandle) {
    TraceCall trace(__func__, [&] {
        return TraceArgs(TraceSigned("port", port), TraceUnsigned("baudRate", baudRate),
                         TraceUnsigned("address", address), TraceHandleOut("outHandle", outHandle));
    });
    if (outHandle == nullptr) return trace.Return(Q8_E_INVALID_PARAMETER);
    // Every way out below drops this reference, which frees the object on
    // the failure paths: nothing else holds it then.
    const ReaderRef reader = CreateReader();
    if (!reader) return trace.Return(Q8_E_OUT_OF_MEMORY);
    trace.SetHandle(reader.handle());

    const Q8_RESULT opened = OpenPort(port, baudRate, reader->portHandle, reader.handle());
    if (opened != Q8_OK) return trace.Return(opened);
    reader->address = static_cast<uint8_t>(address);
    if (!RegisterReader(reader)) {
        CloseReader(*reader);
        return trace.Return(Q8_E_OUT_OF_MEMORY);
    }
    // The connect command is the initialise command with mode '3'; its reply
    // data and status bytes are not looked at.
    if (SendCommand(reader->channel(), cm::kInitialize, pm::kConnect, nullptr, 0, nullptr, nullptr,
                    nullptr) != Q8_OK) {
        CloseReader(*reader);
        return trace.Return(Q8_E_CONNECT_FAILED);
    }
    *outHandle = reader.handle();
    return trace.Return(Q8_OK);
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_Disconnect(Q8_HANDLE hReader) {
    const TraceCall trace(__func__, hReader);
    // Unregistered from here on: the handle is refused, and calls that found
    // the reader before wait for its lock and then send nothing.  Closing
    // takes the lock, so it waits for the transaction under way.  The object
    // goes with the last reference: this one, or that of the last such call.
    const ReaderRef reader = TakeReader(hReader);
    if (!reader) return trace.Return(Q8_E_INVALID_HANDLE);
    return trace.Return(CloseReader(*reader));
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_SetCRAddress(Q8_HANDLE hReader, uint32_t address) {
    const TraceCall trace(__func__, hReader,
                          [&] { return TraceArgs(TraceUnsigned("address", address)); });
    const ReaderRef reader = FindReader(hReader);
    if (!reader) return trace.Return(Q8_E_INVALID_HANDLE);
    // Taken under the reader's lock so a transaction running on another thread
    // keeps the address it was built with.
    LockGuard guard(reader->lock);
    if (reader->closing.load(std::memory_order_acquire)) return trace.Return(Q8_E_INVALID_HANDLE);
    reader->address = static_cast<uint8_t>(address);
    return trace.Return(Q8_OK);
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_GetCRAddress(Q8_HANDLE hReader, uint8_t* outAddress) {
    const TraceCall trace(__func__, hReader,
                          [&] { return TraceArgs(TraceOutput("outAddress", outAddress)); });
    if (outAddress == nullptr) return trace.Return(Q8_E_INVALID_PARAMETER);
    const ReaderRef reader = FindReader(hReader);
    if (!reader) return trace.Return(Q8_E_INVALID_HANDLE);
    LockGuard guard(reader->lock);
    if (reader->closing.load(std::memory_order_acquire)) return trace.Return(Q8_E_INVALID_HANDLE);
    *outAddress = reader->address;
    return trace.Return(Q8_OK);
}

}  // extern "C"
