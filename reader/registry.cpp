// The open-reader registry: a list of every connected reader object, newest
// first, with a lock of its own so that connects, disconnects and look-ups on
// different threads never race.  The lock is never held while a transaction
// runs.  Beside the list, each object counts its references (card_reader.h):
// one for the registry while it is listed, one for every call holding it.
#include "registry.h"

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

void DropReference(CCardReader& reader) {
    if (reader.references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete &reader;
}

// Unlinks the node of `reader` and marks the reader closing; false when it
// was not registered.  The caller holds the registry lock and then owns the
// registry's reference.
bool Unlink(Registry& registry, CCardReader* reader) {
    ReaderNode* previous = nullptr;
    for (ReaderNode* node = registry.head; node != nullptr; previous = node, node = node->next) {
        if (node->reader != reader) continue;
        (previous != nullptr ? previous->next : registry.head) = node->next;
        delete node;
        reader->closing.store(true, std::memory_order_release);
        return true;
    }
    return false;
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
    return ReaderRef(reader);
}

ReaderRef FindReader(Q8_HANDLE handle) {
    CCardReader* found = nullptr;
    {
        Registry& registry = TheRegistry();
        LockGuard guard(registry.lock);
        for (ReaderNode* node = registry.head; node != nullptr; node = node->next) {
            if (node->reader != handle) continue;
            found = node->reader;
            // Listed, so the registry's reference keeps the count above zero.
            found->references.fetch_add(1, std::memory_order_relaxed);
            break;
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
    for (ReaderNode* node = registry.head; node != nullptr; node = node->next) {
        if (node->reader != handle) continue;
        CCardReader* reader = node->reader;
        Unlink(registry, reader);
        return ReaderRef(reader);  // the registry's reference, now the caller's
    }
    return ReaderRef();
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
        unregistered = Unlink(registry, &reader);
    }
    // The registry's reference goes once the lock is released; the caller's
    // keeps the object until the caller lets go.
    if (unregistered) DropReference(reader);
    return result;
}

void ClearRegistry() {
    Registry& registry = TheRegistry();
    LockGuard guard(registry.lock);
    while (registry.head != nullptr) {
        CCardReader* reader = registry.head->reader;
        Unlink(registry, reader);
        DropReference(*reader);  // its port object goes with it, the device stays open
    }
}

void SetLookupHook(void (*hook)()) { lookupHook.store(hook, std::memory_order_release); }

}  // namespace q8
