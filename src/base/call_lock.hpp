// The library's one lock. Every exported routine holds it from its first statement to its return, so
// that calls made from several host threads run one after another, whole: each call sees the control
// block, the message destinations and the worker pool changed only by its own statements.
#pragma once

namespace mvmix {

// Holds the library's lock for its lifetime; the first statement of every exported routine.
//
// The lock is recursive: a thread that already holds it (one routine reaching another, a host's
// signal handler calling in) takes it again at once. The worker threads of a split computation never
// take it, so a call that waits for its workers cannot deadlock with them. A fork waits until the
// call in progress has returned, and the child starts with the lock free; the unload of the library
// does not take it.
class CallLock {
public:
    CallLock() noexcept;
    ~CallLock();
    CallLock(const CallLock&) = delete;
    CallLock& operator=(const CallLock&) = delete;

private:
    bool held_;
};

}  // namespace mvmix
