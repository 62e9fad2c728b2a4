// Worker-thread count of later calls, and the persistent pool that runs the parts of a split
// computation.
#include "base/threads.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace mvmix {

namespace {

std::atomic<int> g_threads{1};
constexpr int kMaxThreads = 256;
// The count of a ThreadCountScope on this thread (0: none), and whether this thread runs a part.
thread_local int t_scope_threads = 0;
thread_local bool t_in_part = false;

// Marks the calling thread as running parts while it lives.
struct InPart {
    bool saved = t_in_part;
    InPart() { t_in_part = true; }
    ~InPart() { t_in_part = saved; }
};

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// An idle worker spins this long for the next part before it sleeps: the parts of one EM iteration
// follow each other within microseconds, while the gaps between calls may be long.
constexpr auto kSpin = std::chrono::microseconds(200);

// The pool. Workers are numbered 1..started_; a job of count parts involves the workers numbered
// below count. A job is published as one 64-bit word, generation in the high half and part count in
// the low half, so that a worker with nothing to do in a job never reads the job's other fields (the
// caller may already be filling them for the next job). The parts are not tied to threads: the
// caller runs part 0, and every thread of the job then takes the next part nobody has taken (one
// 64-bit claim word, the job's generation in the high half and the next part in the low half), the
// caller included, until none is left. A worker that is slow to wake, or whose processor is busy
// with another process, thus holds up nobody: its part goes to the first thread that comes free,
// and the caller waits only for parts that a running thread took. A worker reads the job's fields
// only under a part it took, and the caller changes them only once every part has finished.
class Pool {
public:
    Pool() { pthread_atfork(nullptr, nullptr, &Pool::after_fork_in_child); }
    ~Pool() { shut_down(); }

    // Workers not asleep: spinning for the next part or running one (their processors are in use).
    int awake() const {
        const int n = static_cast<int>(threads_.size()) - asleep_.load(std::memory_order_relaxed);
        return n > 0 ? n : 0;
    }

    int reserve(int count) {
        if (destroyed_ || count <= 1) return 1;
        return grow(count - 1) + 1;
    }

    void run(int count, ParallelTask task, void* context) {
        if (destroyed_ || count <= 1 || t_in_part) {
            const InPart in_part;
            for (int part = 0; part < count; ++part) task(context, part);
            return;
        }
        grow(count - 1);
        task_ = task;
        context_ = context;
        fegetenv(&env_);
        finished_.store(0, std::memory_order_relaxed);
        pthread_mutex_lock(&mutex_);
        const std::uint32_t generation = ++generation_;
        const std::uint64_t high = static_cast<std::uint64_t>(generation) << 32;
        claim_.store(high | 1u, std::memory_order_release);  // part 0 is the caller's
        job_.store(high | static_cast<std::uint32_t>(count), std::memory_order_release);
        if (sleepers_ > 0) pthread_cond_broadcast(&wake_);
        pthread_mutex_unlock(&mutex_);

        {
            const InPart in_part;
            task(context, 0);
            int ran = 1;
            // Then every part that no worker has taken yet.
            for (int part; (part = take(generation, count)) >= 0; ++ran) task(context, part);
            finished_.fetch_add(ran, std::memory_order_acq_rel);
        }

        unsigned spins = 0;
        while (finished_.load(std::memory_order_acquire) != count) {
            cpu_relax();
            if (++spins > 4096) sched_yield();
        }
    }

private:
    static void after_fork_in_child() {
        // The workers do not exist in a forked child: start again with none.
        Pool& p = instance_ref();
        p.threads_.clear();
        pthread_mutex_init(&p.mutex_, nullptr);
        pthread_cond_init(&p.wake_, nullptr);
        p.sleepers_ = 0;
        p.asleep_.store(0, std::memory_order_relaxed);
    }

    static Pool& instance_ref();

    // Makes at least want workers available if it can; returns how many there are.
    int grow(int want) {
        while (static_cast<int>(threads_.size()) < want) {
            const int index = static_cast<int>(threads_.size()) + 1;
            try {
                threads_.reserve(threads_.size() + 1);
            } catch (...) {
                break;
            }
            // Workers take no signals: the host's handlers keep running on the host's threads.
            sigset_t all, old;
            sigfillset(&all);
            pthread_sigmask(SIG_SETMASK, &all, &old);
            pthread_t t;
            // The worker starts with the current generation as seen: the job about to be published
            // is the first it runs.
            const std::uint64_t start =
                (static_cast<std::uint64_t>(generation_) << 16) | static_cast<std::uint64_t>(index);
            auto* arg = reinterpret_cast<void*>(static_cast<std::uintptr_t>(start));
            const int rc = pthread_create(&t, nullptr, &Pool::worker_main, arg);
            pthread_sigmask(SIG_SETMASK, &old, nullptr);
            if (rc != 0) break;
            threads_.push_back(t);
        }
        return static_cast<int>(threads_.size()) < want ? static_cast<int>(threads_.size()) : want;
    }

    static void* worker_main(void* arg) {
        const auto start = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(arg));
        instance_ref().work(static_cast<int>(start & 0xffffu), static_cast<std::uint32_t>(start >> 16));
        return nullptr;
    }

    void work(int index, std::uint32_t seen) {
        t_in_part = true;
        while (true) {
            std::uint64_t word = job_.load(std::memory_order_acquire);
            if (static_cast<std::uint32_t>(word >> 32) == seen) {
                const auto until = std::chrono::steady_clock::now() + kSpin;
                unsigned spins = 0;
                while (static_cast<std::uint32_t>((word = job_.load(std::memory_order_acquire)) >> 32) == seen &&
                       !stop_.load(std::memory_order_relaxed)) {
                    cpu_relax();
                    if ((++spins & 63u) == 0 && std::chrono::steady_clock::now() > until) break;
                }
                if (static_cast<std::uint32_t>(word >> 32) == seen) {
                    pthread_mutex_lock(&mutex_);
                    ++sleepers_;
                    asleep_.fetch_add(1, std::memory_order_relaxed);
                    while (static_cast<std::uint32_t>((word = job_.load(std::memory_order_acquire)) >> 32) ==
                               seen &&
                           !stop_.load(std::memory_order_relaxed))
                        pthread_cond_wait(&wake_, &mutex_);
                    --sleepers_;
                    asleep_.fetch_sub(1, std::memory_order_relaxed);
                    pthread_mutex_unlock(&mutex_);
                }
            }
            if (stop_.load(std::memory_order_acquire)) return;
            seen = static_cast<std::uint32_t>(word >> 32);
            const int count = static_cast<int>(word & 0xffffffffu);
            if (index >= count) continue;
            int ran = 0;
            for (int part; (part = take(seen, count)) >= 0; ++ran) {
                if (ran == 0) fesetenv(&env_);
                task_(context_, part);
                finished_.fetch_add(1, std::memory_order_release);
            }
        }
    }

    // The next part of job generation that nobody has taken (taking it), or -1 when every part is
    // taken or the job is over.
    int take(std::uint32_t generation, int count) {
        std::uint64_t c = claim_.load(std::memory_order_acquire);
        while (static_cast<std::uint32_t>(c >> 32) == generation &&
               static_cast<std::uint32_t>(c) < static_cast<std::uint32_t>(count)) {
            if (claim_.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel, std::memory_order_acquire))
                return static_cast<int>(static_cast<std::uint32_t>(c));
        }
        return -1;
    }

    void shut_down() {
        destroyed_ = true;
        if (threads_.empty()) return;
        pthread_mutex_lock(&mutex_);
        stop_.store(true, std::memory_order_release);
        pthread_cond_broadcast(&wake_);
        pthread_mutex_unlock(&mutex_);
        for (pthread_t t : threads_) pthread_join(t, nullptr);
        threads_.clear();
    }

    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wake_ = PTHREAD_COND_INITIALIZER;
    int sleepers_ = 0;              // guarded by mutex_
    std::atomic<int> asleep_{0};    // the same, for readers without the mutex
    std::uint32_t generation_ = 0;  // written by the calling thread only
    std::atomic<std::uint64_t> job_{0};
    std::atomic<std::uint64_t> claim_{0};
    std::atomic<int> finished_{0};
    std::atomic<bool> stop_{false};
    bool destroyed_ = false;
    ParallelTask task_ = nullptr;
    void* context_ = nullptr;
    fenv_t env_{};
    std::vector<pthread_t> threads_;
};

Pool g_pool;

Pool& Pool::instance_ref() { return g_pool; }

}  // namespace

namespace {

// The processors this process may run on, read when a thread count above 1 is set (0: not read).
std::atomic<int> g_processors{0};
// MVMIX_THREADS_BEYOND_PROCESSORS=1 in the environment (the test suite's setting) lifts the limit.
std::atomic<bool> g_beyond_processors{[] {
    const char* v = std::getenv("MVMIX_THREADS_BEYOND_PROCESSORS");
    return v != nullptr && v[0] == '1' && v[1] == '\0';
}()};

int read_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    // More processors than a cpu_set_t holds, or no affinity to read: the online count.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online < kMaxThreads ? online : kMaxThreads) : 1;
}

}  // namespace

int refresh_processors() {
    const int count = read_processors();
    g_processors.store(count, std::memory_order_relaxed);
    return count;
}

int available_processors() {
    int count = g_processors.load(std::memory_order_relaxed);
    if (count == 0) {
        count = read_processors();
        g_processors.store(count, std::memory_order_relaxed);
    }
    return count;
}

int thread_limit(int count) {
    if (count <= 1 || g_beyond_processors.load(std::memory_order_relaxed)) return count;
    const int processors = available_processors();
    return count < processors ? count : processors;
}

void allow_threads_beyond_processors(bool allow) { g_beyond_processors.store(allow, std::memory_order_relaxed); }

namespace {

// How many processors other work keeps busy: the runnable tasks of the whole system (the fourth
// field of /proc/loadavg) less the calling thread and this process's workers that are awake, read
// again at most every kLoadSample. -1 where it cannot be read.
constexpr auto kLoadSample = std::chrono::milliseconds(20);
std::atomic<int> g_others{0};
std::atomic<std::int64_t> g_sampled{0};  // steady-clock time of the last reading (0: none yet)

int read_runnable() {
    const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[128];
    const ssize_t got = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (got <= 0) return -1;
    buf[got] = '\0';
    // "0.20 0.18 0.12 3/80 11206": the runnable count follows the third space.
    const char* c = buf;
    for (int spaces = 0; *c != '\0' && spaces < 3; ++c)
        if (*c == ' ') ++spaces;
    int v = 0;
    bool digits = false;
    for (; *c >= '0' && *c <= '9'; ++c) {
        v = v * 10 + (*c - '0');
        digits = true;
        if (v > 1000000) break;
    }
    return digits && *c == '/' ? v : -1;
}

int other_work() {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    std::int64_t last = g_sampled.load(std::memory_order_relaxed);
    if ((last != 0 && now - last < std::chrono::duration_cast<std::chrono::nanoseconds>(kLoadSample).count()) ||
        !g_sampled.compare_exchange_strong(last, now, std::memory_order_relaxed))
        return g_others.load(std::memory_order_relaxed);
    const int runnable = read_runnable();
    int others = runnable < 0 ? 0 : runnable - 1 - g_pool.awake();
    // The count is the whole system's: a process that may use only some of the processors takes
    // its share of the others' tasks.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    const int processors = available_processors();
    if (others > 0 && online > processors)
        others = static_cast<int>(static_cast<long>(others) * processors / online);
    g_others.store(others > 0 ? others : 0, std::memory_order_relaxed);
    return g_others.load(std::memory_order_relaxed);
}

}  // namespace

int step_threads() {
    const int count = worker_threads();
    if (count <= 1 || g_beyond_processors.load(std::memory_order_relaxed)) return count;
    const int processors = available_processors();
    int use = processors - other_work();
    const int floor = std::max(1, processors / 2);
    if (use < floor) use = floor;
    return count < use ? count : use;
}

int worker_threads() {
    if (t_in_part) return 1;
    if (t_scope_threads > 0) return thread_limit(t_scope_threads);
    return thread_limit(g_threads.load(std::memory_order_relaxed));
}

ThreadCountScope::ThreadCountScope(int count) : saved_(t_scope_threads) {
    if (count > 0) t_scope_threads = count > kMaxThreads ? kMaxThreads : count;
    if (count > 1) refresh_processors();
}

ThreadCountScope::~ThreadCountScope() { t_scope_threads = saved_; }

void set_worker_threads(int count) {
    if (count < 1) count = 1;
    if (count > kMaxThreads) count = kMaxThreads;
    g_threads.store(count, std::memory_order_relaxed);
    if (count > 1) refresh_processors();
}

void run_parallel(int count, ParallelTask task, void* context) { g_pool.run(count, task, context); }

int reserve_parallel(int count) { return g_pool.reserve(count); }

bool fits_processors(int count) { return count <= available_processors(); }

void yield_thread() { sched_yield(); }

}  // namespace mvmix
