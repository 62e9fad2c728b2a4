// Worker threads of one call: the count the host asked for and a persistent pool that runs the parts
// of a split computation.
//
// The pool is created on the first call that uses more than one thread and joined when the library
// is unloaded. Its workers only run the numeric parts handed to them: they never write the control
// block, never allocate, and write a message only into a capture installed for their thread (which
// takes it without allocating); they read the control block only while the calling thread keeps it
// unchanged (whole EM runs of the fitting workflow, each on one thread). Part 0 of every split runs
// on the calling thread, which also keeps the status and everything else that is process-wide. A
// split inside a part runs in place, on the part's thread.
#pragma once

namespace mvmix {

// Number of worker threads a call may use: the count the host asked for (1 unless it asked for
// more), but never more than the processors the process may run on, since a thread that has to share
// a processor holds up every sum in observation order that waits for its part. Inside a part of a
// split computation it is 1, so that work nested in a part runs on that part's thread.
int worker_threads();

// The threads a step of a computation splits into: worker_threads(), but no more than the processors
// that other work leaves free (the runnable tasks of the system, sampled at most every 20 ms, less
// this process's own awake threads, scaled to the share of the online processors the process may
// use), and never below half the processors when the machine is
// overloaded. A thread that has to share its processor with another process holds up every sum in
// observation order whose next part it runs, so with one processor busy elsewhere 14 threads of 15
// finish sooner than 15. The results do not depend on it: only who computes which whole sum changes.
// Not limited by the load when threads beyond the processors are allowed (the tests' splits).
int step_threads();

// The processors the process may run on (its CPU affinity; the online count where it cannot be
// read): as last read, or read again now (which every count above 1 that is set does).
int available_processors();
int refresh_processors();
// count limited to the processors as last read.
int thread_limit(int count);
// For tests: lets the splits use more threads than processors (on a small machine, to exercise the
// splits of many threads). Off by default; MVMIX_THREADS_BEYOND_PROCESSORS=1 in the environment
// when the library is loaded turns it on (the test suite's setting).
void allow_threads_beyond_processors(bool allow);
// Sets that number for later calls: below 1 means 1, above 256 means 256.
void set_worker_threads(int count);

// While it lives, worker_threads() on the constructing thread returns count instead of the
// library's setting (count of 0 or less: no change). For the routines that take a thread count.
class ThreadCountScope {
public:
    explicit ThreadCountScope(int count);
    ~ThreadCountScope();
    ThreadCountScope(const ThreadCountScope&) = delete;
    ThreadCountScope& operator=(const ThreadCountScope&) = delete;

private:
    int saved_;
};

// One part of a split computation: part is 0..count-1.
using ParallelTask = void (*)(void* context, int part);

// Runs task(context, part) for part = 0..count-1 and returns when every part has finished; part 0
// runs on the calling thread. The other parts go to the threads as they come free: up to count - 1
// workers and the calling thread once its part 0 is done each take the next part nobody has taken,
// so one thread may run several parts one after the other (a part on a worker that is slow to wake
// runs on whichever thread is free first). The workers run with the calling thread's floating-point
// environment. A part may therefore wait only for work that a running part has taken, never for a
// given part to start. Called inside a part, it runs every part in order on the calling thread (the
// pool runs one split at a time).
void run_parallel(int count, ParallelTask task, void* context);

// Starts workers so that count parts can run side by side if it can; returns how many can (at least
// 1, at most count). Parts that wait for one another must not be more than this.
int reserve_parallel(int count);

// Whether count threads fit on the processors without sharing one (spin-waiting is then cheap).
bool fits_processors(int count);

void yield_thread();

// Spin, then yield: pause() once per failed check of a condition another thread will change.
class Backoff {
public:
    void pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (++spins_ > 2048) yield_thread();
    }
    void reset() { spins_ = 0; }

private:
    unsigned spins_ = 0;
};

// Spin-then-yield wait until pred() holds.
template <class P>
void wait_until(P&& pred) {
    Backoff backoff;
    while (!pred()) backoff.pause();
}

// run_parallel over a callable f(int part).
template <class F>
void run_parts(int count, F& f) {
    if (count <= 1) {
        f(0);
        return;
    }
    run_parallel(
        count, [](void* c, int part) { (*static_cast<F*>(c))(part); }, &f);
}

}  // namespace mvmix
