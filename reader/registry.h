// The open-reader registry, and the counted references by which a call holds
// a reader object.  A call looks its handle up with FindReader and keeps the
// ReaderRef it gets for as long as it uses the reader: a disconnect on another
// thread unregisters the handle at once but frees the object only when the
// last reference goes, so no call ever works on freed memory.
#pragma once

#include "card_reader.h"
#include "q8api.h"

namespace q8 {

class ReaderRef {
public:
    ReaderRef() = default;
    ReaderRef(ReaderRef&& other) noexcept : reader_(other.reader_) { other.reader_ = nullptr; }
    ReaderRef(const ReaderRef&) = delete;
    ReaderRef& operator=(const ReaderRef&) = delete;
    ReaderRef& operator=(ReaderRef&&) = delete;
    ~ReaderRef();  // drops the reference; the last one frees the object

    explicit operator bool() const { return reader_ != nullptr; }
    CCardReader* operator->() const { return reader_; }
    CCardReader& operator*() const { return *reader_; }
    Q8_HANDLE handle() const { return reader_ != nullptr ? reader_->handle : nullptr; }

private:
    // Only the registry counts references.
    friend ReaderRef CreateReader();
    friend ReaderRef FindReader(Q8_HANDLE handle);
    friend ReaderRef TakeReader(Q8_HANDLE handle);
    explicit ReaderRef(CCardReader* counted) : reader_(counted) {}

    CCardReader* reader_ = nullptr;
};

// A new reader object, not registered yet, held by the caller's reference;
// empty when it cannot be allocated.  Its handle is a value no reader of this
// process had before (until a 32-bit count wraps): a handle kept past its
// disconnect is refused, never taken for a later connection.
ReaderRef CreateReader();

// The registered reader object of `handle`, with a reference of the caller's;
// empty for the null handle and any handle not registered.
ReaderRef FindReader(Q8_HANDLE handle);

// Puts the reader at the head of the registry, which takes a reference of its
// own.  False when the node cannot be allocated.
bool RegisterReader(const ReaderRef& reader);

// Finds and unregisters in one step and hands the registry's reference to the
// caller, so that of two threads disconnecting one handle only one gets the
// reader.  From then on the handle is refused.
ReaderRef TakeReader(Q8_HANDLE handle);

// Closes the port and unregisters the reader (when it still is), under the
// reader's lock: it waits for a transaction under way.  The caller holds a
// reference.  Q8_E_COMM_FAILURE when the system refused to close the port.
Q8_RESULT CloseReader(CCardReader& reader);

// At unload: empties the registry and drops its references, so every reader
// object no call holds is freed.  Closes no port and sends nothing.
void ClearRegistry();

// A test seam: when set, FindReader calls it after the look-up, before it
// returns, which is where a call stands between finding its reader and taking
// the reader's lock.  Never set in applications (nothing exports it); the
// thread stress test holds callers there while another thread disconnects.
void SetLookupHook(void (*hook)());

}  // namespace q8
