// The open-reader registry: a list of every connected reader object, newest
// first, with a lock of its own so that connects, disconnects and look-ups on
// different threads never race.  The lock is never held while a transaction
// runs.  Beside the list, each object counts its references (card_reader.h):
// one for the registry while it is listed, one for every call holding it.
#include "registry.h"

#include <atomic>
#include <cstdint>
#include <new>

namespace q8 {

namespace {

struct ReaderNode {
    CCardReader* reader;
    ReaderNode* next;
};

class Registry {
public:
    Registry() = default;
    ~Registry() { ClearRegistry(); }  // runs at library unload and at process end
    Lock lock;
    ReaderNode* head = nullptr;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

// Forces the registry (and its destructor) into existence at load time, so
// it is destroyed at unload rather than never constructed for a process that
// never connects.
const bool kRegistryReady = (TheRegistry(), true);

std::atomic<void (*)()> lookupHook{nullptr};

// The handle values, counted from a start no pointer of a small test object
// or stack is likely to equal; a handle is an opaque value of pointer size,
// so the DLL's ABI is as it was.
std::atomic<uintptr_t> lastHandle{0x51380000u};

Q8_HANDLE NextHandle() {
    uintptr_t value = 0;
    while (value == 0) value = lastHandle.fetch_add(1, std::memory_order_relaxed) + 1;
    return reinterpret_cast<Q8_HANDLE>(value);
}

void DropReference(CCardReader& reader) {
    if (reader.references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete &reader;
}

// The link that points at the node of the reader `match` accepts (the head,
// or the next of the node before it), or null when none is registered.  The
// caller holds the registry lock.
template <typename Match>
ReaderNode** Find(Registry& registry, Match match) {
    for (ReaderNode** link = &registry.head; *link != nullptr; link = &(*link)->next)
        if (match(*(*link)->reader)) return link;
    return nullptr;
}

ReaderNode** Find(Registry& registry, Q8_HANDLE handle) {
    if (handle == nullptr) return nullptr;
    return Find(registry, [handle](const CCardReader& r) { return r.handle == handle; });
}

// Unlinks the node `link` points at and marks its reader closing.  The
// caller holds the registry lock and then owns the registry's reference.
CCardReader* Unlink(ReaderNode** link) {
    ReaderNode* node = *link;
    CCardReader* reader = node->reader;
    *link = node->next;
    delete node;
    reader->closing.store(true, std::memory_order_release);
    return reader;
}

}  // namespace

CCardReader::~CCardReader() { delete portHandle; }

ReaderRef::~ReaderRef() {
    if (reader_ != nullptr) DropReference(*reader_);
}

ReaderRef CreateReader() {
    CCardReader* reader = new (std::nothrow) CCardReader;
    if (reader == nullptr) return ReaderRef();
    reader->references.store(1, std::memory_order_relaxed);
    reader->handle = NextHandle();
    return ReaderRef(reader);
}

ReaderRef FindReader(Q8_HANDLE handle) {
    CCardReader* found = nullptr;
    {
        Registry& registry = TheRegistry();
        LockGuard guard(registry.lock);
        if (ReaderNode** link = Find(registry, handle)) {
            found = (*link)->reader;
            // Listed, so the registry's reference keeps the count above zero.
            found->references.fetch_add(1, std::memory_order_relaxed);
        }
    }
    if (found == nullptr) return ReaderRef();
    if (void (*hook)() = lookupHook.load(std::memory_order_acquire)) hook();
    return ReaderRef(found);
}

bool RegisterReader(const ReaderRef& reader) {
    ReaderNode* node = new (std::nothrow) ReaderNode{&*reader, nullptr};
    if (node == nullptr) return false;
    reader->references.fetch_add(1, std::memory_order_relaxed);
    Registry& registry = TheRegistry();
    LockGuard guard(registry.lock);
    node->next = registry.head;
    registry.head = node;
    return true;
}

ReaderRef TakeReader(Q8_HANDLE handle) {
    Registry& registry = TheRegistry();
    LockGuard guard(registry.lock);
    ReaderNode** link = Find(registry, handle);
    if (link == nullptr) return ReaderRef();
    return ReaderRef(Unlink(link));  // the registry's reference, now the caller's
}

Q8_RESULT CloseReader(CCardReader& reader) {
    Q8_RESULT result = Q8_OK;
    bool unregistered = false;
    {
        LockGuard readerGuard(reader.lock);
        if (reader.portHandle == nullptr) return Q8_OK;
        result = reader.portHandle->Close() ? Q8_OK : Q8_E_COMM_FAILURE;
        delete reader.portHandle;
        reader.portHandle = nullptr;

        Registry& registry = TheRegistry();
        LockGuard registryGuard(registry.lock);
        if (ReaderNode** link =
                Find(registry, [&reader](const CCardReader& r) { return &r == &reader; })) {
            Unlink(link);
            unregistered = true;
        }
    }
    // The registry's reference goes once the lock is released; the caller's
    // keeps the object until the caller lets go.
    if (unregistered) DropReference(reader);
    return result;
}

void ClearRegistry() {
    Registry& registry = TheRegistry();
    LockGuard guard(registry.lock);
    // Each reader's port object goes with it; the device stays open.
    while (registry.head != nullptr) DropReference(*Unlink(&registry.head));
}

void SetLookupHook(void (*hook)()) { lookupHook.store(hook, std::memory_order_release); }

}  // namespace q8
