#include "base/call_lock.hpp"

#include <pthread.h>

namespace mvmix {

namespace {

// A recursive mutex initialised as static data: usable before any constructor of the library has
// run, with nothing to destroy at unload.
pthread_mutex_t g_call_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

// A fork waits for the call in progress, so that the child never inherits the lock taken by a thread
// that does not exist there, nor a control block or a message line half written.
void lock_before_fork() { pthread_mutex_lock(&g_call_mutex); }
void unlock_in_parent() { pthread_mutex_unlock(&g_call_mutex); }
void reset_in_child() {
    // The forking thread holds the lock, but the child's thread has another id and could not unlock
    // it: the child starts from a fresh, free lock instead.
    const pthread_mutex_t fresh = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
    g_call_mutex = fresh;
}

// Registered at load; the C library drops the handlers again when the library is unloaded.
struct ForkHandlers {
    ForkHandlers() { pthread_atfork(&lock_before_fork, &unlock_in_parent, &reset_in_child); }
};
const ForkHandlers g_fork_handlers;

}  // namespace

// pthread_mutex_lock of a recursive mutex fails only when the thread's count of holds would overflow;
// a lock not taken is not released.
CallLock::CallLock() noexcept : held_(pthread_mutex_lock(&g_call_mutex) == 0) {}

CallLock::~CallLock() {
    if (held_) pthread_mutex_unlock(&g_call_mutex);
}

}  // namespace mvmix
