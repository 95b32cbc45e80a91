// The reader's and the registry's lock on Windows: a critical section kept in
// the lock's inline storage.
#include <windows.h>

#include <new>

#include "link/lock.h"

namespace q8 {

static_assert(sizeof(CRITICAL_SECTION) <= 64, "critical section does not fit the lock's storage");
static_assert(alignof(CRITICAL_SECTION) <= 16, "critical section needs more alignment");

static CRITICAL_SECTION* Section(unsigned char* storage) {
    return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}

Lock::Lock() { InitializeCriticalSection(new (storage_) CRITICAL_SECTION); }
Lock::~Lock() { DeleteCriticalSection(Section(storage_)); }
void Lock::Enter() { EnterCriticalSection(Section(storage_)); }
void Lock::Leave() { LeaveCriticalSection(Section(storage_)); }

}  // namespace q8
