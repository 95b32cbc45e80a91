// The Windows serial backend: a COM port opened for overlapped transfers,
// each transfer bounded by the port time-outs rather than by a wait of its
// own, and input awaited by polling the driver's input queue every 10 ms.
#include <windows.h>

#include <cstdio>
#include <new>

#include "link/poll_wait.h"
#include "link/serial_port.h"
#include "link/trace.h"

namespace q8 {

namespace {

// Line settings, queue sizes and time-outs applied to every port we open.
constexpr DWORD kQueueSize = 4096;
constexpr COMMTIMEOUTS kPortTimeouts = {
    50,   // ReadIntervalTimeout: a read ends after 50 ms without a byte
    50,   // ReadTotalTimeoutMultiplier
    100,  // ReadTotalTimeoutConstant: a read of k bytes ends by 50*k + 100 ms
    50,   // WriteTotalTimeoutMultiplier
    100,  // WriteTotalTimeoutConstant: a write of k bytes ends by 50*k + 100 ms
};

class Win32Port final : public SerialPort, private PolledQueue {
public:
    explicit Win32Port(HANDLE handle) : handle_(handle) {}

    bool WriteExact(const uint8_t* bytes, uint32_t count, bool& timedOut) override {
        uint32_t written = 0;
        return Transfer(count, timedOut, written, [&](OVERLAPPED* overlapped, DWORD* moved) {
            return WriteFile(handle_, bytes, count, moved, overlapped);
        });
    }

    bool ReadExact(uint8_t* buffer, uint32_t count, bool& timedOut, uint32_t& read) override {
        return Transfer(count, timedOut, read, [&](OVERLAPPED* overlapped, DWORD* moved) {
            return ReadFile(handle_, buffer, count, moved, overlapped);
        });
    }

    InputWait WaitForInput(uint32_t limitMs) override { return PollForInput(*this, limitMs); }

    bool Purge() override {
        return PurgeComm(handle_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR) !=
               FALSE;
    }

    bool Close() override {
        const bool closed = CloseHandle(handle_) != FALSE;
        handle_ = INVALID_HANDLE_VALUE;
        return closed;
    }

private:
    uint32_t TickCount() override { return GetTickCount(); }
    void Sleep10() override { ::Sleep(10); }

    bool QueuedBytes(uint32_t& count) override {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(handle_, &errors, &status)) return false;
        count = status.cbInQue;
        return true;
    }

    // One overlapped transfer of `count` bytes with an event of its own.
    // `start` issues the ReadFile or WriteFile.  The wait has no limit: the
    // port time-outs end every transfer, short if they cut it.  `transferred`
    // is the count it moved.
    template <typename Start>
    bool Transfer(uint32_t count, bool& timedOut, uint32_t& transferred, Start start) {
        timedOut = false;
        transferred = 0;
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (event == nullptr) return false;
        OVERLAPPED overlapped{};
        overlapped.hEvent = event;

        bool done = false;
        DWORD moved = 0;
        if (start(&overlapped, &moved)) {
            // Finished at once; a short count here is not a time-out.
            done = moved == count;
        } else {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING) {
                // Keep the refusal's own code for whoever asks afterwards.
                SetLastError(error);
                CloseHandle(event);
                return false;
            }
            if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) {
                if (GetOverlappedResult(handle_, &overlapped, &moved, FALSE)) {
                    done = moved == count;
                    timedOut = !done;
                } else {
                    // A time-out ends the transfer with a success-class status
                    // and a short count, which Windows reports as success.
                    // Wine reports it as ERROR_TIMEOUT when nothing moved at
                    // all; it is the same time-out.
                    timedOut = GetLastError() == ERROR_TIMEOUT;
                }
            }
        }
        CloseHandle(event);
        transferred = moved;
        return done;
    }

    HANDLE handle_;
};

bool Configure(HANDLE handle, uint32_t baudRate) {
    // Only speed and framing change; flow control, handshake lines and the
    // special characters stay as the port had them.
    DCB settings{};
    settings.DCBlength = sizeof settings;
    if (!GetCommState(handle, &settings)) return false;
    settings.BaudRate = baudRate;
    settings.ByteSize = 8;
    settings.Parity = NOPARITY;
    settings.StopBits = ONESTOPBIT;
    if (!SetCommState(handle, &settings)) return false;
    if (!SetupComm(handle, kQueueSize, kQueueSize)) return false;
    COMMTIMEOUTS timeouts = kPortTimeouts;
    return SetCommTimeouts(handle, &timeouts) != FALSE;
}

}  // namespace

namespace {

// The system's name for an error code, for the trace.
const char* ErrorName(DWORD error, char (&buffer)[32]) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND: return "ERROR_FILE_NOT_FOUND";
        case ERROR_PATH_NOT_FOUND: return "ERROR_PATH_NOT_FOUND";
        case ERROR_ACCESS_DENIED: return "ERROR_ACCESS_DENIED";
        case ERROR_SHARING_VIOLATION: return "ERROR_SHARING_VIOLATION";
        case ERROR_INVALID_NAME: return "ERROR_INVALID_NAME";
        default: break;
    }
    std::snprintf(buffer, sizeof buffer, "error %lu", static_cast<unsigned long>(error));
    return buffer;
}

Q8_RESULT Refused(const void* traceId, int32_t port, const char* name, const char* step,
                  DWORD error, Q8_RESULT result) {
    char buffer[32];
    TracePortFailure(traceId, port, name, step, ErrorName(error, buffer));
    return result;
}

}  // namespace

Q8_RESULT OpenPort(int32_t port, uint32_t baudRate, SerialPort*& opened, const void* traceId) {
    // The device namespace form \\.\COMn is the only one that reaches COM10
    // and above.
    char name[32];
    std::snprintf(name, sizeof name, "\\\\.\\COM%d", static_cast<int>(port));

    HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return Refused(traceId, port, name, "open", error,
                       (error == ERROR_FILE_NOT_FOUND || error == ERROR_ACCESS_DENIED)
                           ? Q8_E_PORT_UNAVAILABLE
                           : Q8_E_COMM_FAILURE);
    }
    if (!Configure(handle, baudRate)) {
        const DWORD error = GetLastError();
        CloseHandle(handle);
        return Refused(traceId, port, name, "configure", error, Q8_E_COMM_FAILURE);
    }
    Win32Port* serial = new (std::nothrow) Win32Port(handle);
    if (serial == nullptr) {
        CloseHandle(handle);
        return Q8_E_OUT_OF_MEMORY;
    }
    opened = serial;
    return Q8_OK;
}

}  // namespace q8
