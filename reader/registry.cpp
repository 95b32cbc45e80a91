// The open-reader registry: a list of every connected reader object, newest
// first.  It has a lock of its own so that connects, disconnects and look-ups
// on different threads never race; the lock is never held while a
// transaction runs.
#include <new>

#include "registry.h"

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

}  // namespace

CCardReader::~CCardReader() { delete portHandle; }

CCardReader* FindReader(Q8_HANDLE handle) {
    Registry& registry = TheRegistry();
    LockGuard guard(registry.lock);
    for (ReaderNode* node = registry.head; node != nullptr; node = node->next)
        if (node->reader == handle) return node->reader;
    return nullptr;
}

bool RegisterReader(CCardReader* reader) {
    ReaderNode* node = new (std::nothrow) ReaderNode{reader, nullptr};
    if (node == nullptr) return false;
    Registry& registry = TheRegistry();
    LockGuard guard(registry.lock);
    node->next = registry.head;
    registry.head = node;
    return true;
}

// Unlinks the node of `reader` (when present); the caller holds the registry lock.
static void Unlink(Registry& registry, const CCardReader* reader) {
    ReaderNode* previous = nullptr;
    for (ReaderNode* node = registry.head; node != nullptr; previous = node, node = node->next) {
        if (node->reader != reader) continue;
        (previous != nullptr ? previous->next : registry.head) = node->next;
        delete node;
        return;
    }
}

CCardReader* TakeReader(Q8_HANDLE handle) {
    Registry& registry = TheRegistry();
    LockGuard guard(registry.lock);
    for (ReaderNode* node = registry.head; node != nullptr; node = node->next) {
        if (node->reader != handle) continue;
        CCardReader* reader = node->reader;
        Unlink(registry, reader);
        return reader;
    }
    return nullptr;
}

Q8_RESULT CloseReader(CCardReader& reader) {
    LockGuard readerGuard(reader.lock);
    if (reader.portHandle == nullptr) return Q8_OK;
    const Q8_RESULT result = reader.portHandle->Close() ? Q8_OK : Q8_E_COMM_FAILURE;
    delete reader.portHandle;
    reader.portHandle = nullptr;

    Registry& registry = TheRegistry();
    LockGuard registryGuard(registry.lock);
    Unlink(registry, &reader);
    return result;
}

void ClearRegistry() {
    Registry& registry = TheRegistry();
    LockGuard guard(registry.lock);
    while (registry.head != nullptr) {
        ReaderNode* node = registry.head;
        registry.head = node->next;
        delete node->reader;  // its port object goes with it, the device stays open
        delete node;
    }
}

}  // namespace q8
