/*
 * Constructs a pthread mutex inside the lock's inline bytes and works on it there.
 */
#include <pthread.h>

#include <new>

#include "link/lock.h"

namespace q8 {

static_assert(sizeof(pthread_mutex_t) <= 64, "mutex does not fit the lock's storage");

static pthread_mutex_t* Mutex(unsigned char* storage) {
    return std::launder(reinterpret_cast<pthread_mutex_t*>(storage));
}

// Default attributes: a thread must not enter a lock it already holds.
Lock::Lock() { pthread_mutex_init(new (storage_) pthread_mutex_t, nullptr); }
Lock::~Lock() { pthread_mutex_destroy(Mutex(storage_)); }
void Lock::Enter() { pthread_mutex_lock(Mutex(storage_)); }
void Lock::Leave() { pthread_mutex_unlock(Mutex(storage_)); }

}  // namespace q8
