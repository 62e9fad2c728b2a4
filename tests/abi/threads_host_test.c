/* A plain C host with several threads. Whole fits run from four threads at once must give exactly,
 * bit for bit, the results of the same calls made one after another on one thread:
 *   1. zorna_ on different data beside estimates_ + loop_ sequences that change no control slot,
 *      no host lock (the library's own lock keeps each call whole);
 *   2. sequences that set a control slot (t components) and restore it, run under a lock of the
 *      host's, beside inversions and moments that read no slot and take no host lock;
 *   3. a fork while the other threads are inside calls: the child's fit is the sequential one.
 * The library uses two worker threads in every call, so calls that overlapped inside the library
 * would share its worker pool. */
#include <inttypes.h>
#include <math.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mvmix.h"

enum {
    THREADS = 4,
    ROUNDS = 1,
    DATASETS = 3,
    PMAX = 3,
    GMAX = 3
};

/* ---- data ------------------------------------------------------------------------------------ */

typedef struct {
    int32_t n, p, g;
    double *x;      /* x(n,p) */
    int32_t *group; /* the generating component, 1..g: the starting grouping */
    double *wt;     /* weights in (0.5, 1.5) */
    double mu0[GMAX * PMAX], sigma0[GMAX * PMAX * PMAX], prop0[GMAX];
} Dataset;

static Dataset data[DATASETS];

static uint64_t state = 0x9E3779B97F4A7C15u;
static double uniform(void) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return (double)(state >> 11) * 0x1p-53;
}
static double normal(void) {
    const double u = uniform() + 0x1p-60, v = uniform();
    return sqrt(-2.0 * log(u)) * cos(6.283185307179586 * v);
}

/* Sizes where the E-step and the M-step split their observations over the two worker threads. */
static void make_data(void) {
    const int32_t sizes[DATASETS][3] = {{4608, 2, 2}, {5120, 3, 3}, {4224, 2, 3}};
    for (int d = 0; d < DATASETS; ++d) {
        Dataset *s = &data[d];
        s->n = sizes[d][0];
        s->p = sizes[d][1];
        s->g = sizes[d][2];
        s->x = malloc(sizeof(double) * (size_t)(s->n * s->p));
        s->group = malloc(sizeof(int32_t) * (size_t)s->n);
        s->wt = malloc(sizeof(double) * (size_t)s->n);
        if (!s->x || !s->group || !s->wt) exit(2);
        for (int32_t i = 0; i < s->n; ++i) {
            const int32_t c = i % s->g;
            s->group[i] = c + 1;
            s->wt[i] = 0.5 + uniform();
            for (int32_t k = 0; k < s->p; ++k) s->x[i + k * s->n] = normal() + (k == c % s->p ? 3.0 * c : 0.0);
        }
        for (int32_t c = 0; c < s->g; ++c) {
            s->prop0[c] = 1.0 / s->g;
            for (int32_t k = 0; k < s->p; ++k) s->mu0[c + k * s->g] = (k == c % s->p ? 3.0 * c : 0.0) + 0.25;
            for (int32_t r = 0; r < s->p; ++r)
                for (int32_t k = 0; k < s->p; ++k) s->sigma0[c + r * s->g + k * s->g * s->p] = r == k ? 1.5 : 0.1;
        }
    }
}

/* ---- jobs: each writes every output it receives into one result record ------------------------- */

typedef struct {
    double loglik, aic, bic, mu[GMAX * PMAX], sigma[GMAX * PMAX * PMAX], sigmainv[GMAX * PMAX * PMAX];
    double dets[GMAX], prop[GMAX], dof[GMAX], csum[GMAX];
    int32_t ier, nullity;
    double *tau; /* tau(n,g) */
    int32_t *label;
} Result;

typedef struct {
    const char *name;
    void (*run)(int d, int32_t variant, Result *r);
    int d;
    int32_t variant;
    int host_lock; /* taken around the whole job */
} Job;

static pthread_mutex_t host_lock = PTHREAD_MUTEX_INITIALIZER;

static void clear(Result *r, const Dataset *s) {
    double *tau = r->tau;
    int32_t *label = r->label;
    memset(r, 0, sizeof *r);
    r->tau = tau;
    r->label = label;
    memset(r->tau, 0, sizeof(double) * (size_t)(s->n * s->g));
    memset(r->label, 0, sizeof(int32_t) * (size_t)s->n);
}

static void job_zorna(int d, int32_t fixnull, Result *r) {
    const Dataset *s = &data[d];
    clear(r, s);
    zorna_(s->x, &s->n, &s->p, &s->g, s->mu0, s->sigma0, s->prop0, &fixnull, &r->aic, &r->bic, &r->loglik, r->mu,
           r->sigma, r->prop, r->label, r->tau);
}

/* Estimates from the generating grouping, then EM with weights under structure ncov. */
static void estimates_then_loop(const Dataset *s, int32_t ncov, Result *r) {
    const int32_t fixnull = 0;
    int32_t *known = malloc(sizeof(int32_t) * (size_t)s->n);
    if (!known) exit(2);
    for (int32_t i = 0; i < s->n; ++i) known[i] = -1;
    memcpy(r->label, s->group, sizeof(int32_t) * (size_t)s->n);
    estimates_(&s->n, &s->p, &s->g, s->x, r->label, s->wt, &ncov, r->mu, r->sigmainv, r->sigma, r->dets, r->prop,
               known, &r->ier, &fixnull);
    if (r->ier <= 0) {
        const double tolrec[4] = {1e-7, 30.0, 1e-7, 30.0};
        loop_(&s->n, &s->p, &s->g, s->x, r->mu, r->sigmainv, r->sigma, r->dets, r->prop, &ncov, &r->ier,
              &r->loglik, r->label, s->wt, r->tau, r->dof, known, tolrec, &fixnull);
    }
    free(known);
}

static void job_estimates_loop(int d, int32_t ncov, Result *r) {
    clear(r, &data[d]);
    estimates_then_loop(&data[d], ncov, r);
}

/* The same with t components: slot 7 saved, set, and restored. */
static void job_t_fit(int d, int32_t dof, Result *r) {
    const Dataset *s = &data[d];
    clear(r, s);
    const int32_t slot = MVMIX_SLOT_T, on = 1;
    int32_t saved = 0;
    getslot_(&slot, &saved);
    setslot_(&slot, &on);
    for (int32_t c = 0; c < s->g; ++c) r->dof[c] = dof + c;
    estimates_then_loop(s, 2, r);
    setslot_(&slot, &saved);
}

/* Routines that read no slot: the inversion of the initial matrices, moments, classification. */
static void job_no_slots(int d, int32_t ncov, Result *r) {
    const Dataset *s = &data[d];
    clear(r, s);
    const int32_t fixnull = 0;
    memcpy(r->sigma, s->sigma0, sizeof s->sigma0);
    invrt_(&s->p, &ncov, &s->g, r->sigma, r->sigmainv, r->dets, &r->ier, &r->nullity);
    double *uwt = malloc(sizeof(double) * (size_t)(s->n * s->g));
    if (!uwt) exit(2);
    double sumtau[GMAX] = {0}, sumtu[GMAX] = {0};
    for (int32_t c = 0; c < s->g; ++c)
        for (int32_t i = 0; i < s->n; ++i) {
            const double t = s->group[i] == c + 1 ? 0.75 : 0.25 / (s->g - 1);
            r->tau[i + c * s->n] = t;
            uwt[i + c * s->n] = s->wt[i];
            sumtau[c] += t;
            sumtu[c] += t * s->wt[i];
        }
    lcal_(&s->n, &s->p, &s->g, s->x, r->tau, r->mu, sumtau, sumtu, r->sigma, uwt, &fixnull);
    capart_(&s->n, &s->p, &s->g, r->tau, r->label, r->csum);
    gdet_(&s->p, &s->g, r->sigma, r->sigmainv, r->dets, &r->ier, &r->nullity);
    free(uwt);
}

static const Job plain_jobs[] = {
    {"zorna_ on data 1", job_zorna, 0, 0, 0},
    {"zorna_ on data 2", job_zorna, 1, 0, 0},
    {"zorna_ on data 3, fixnull", job_zorna, 2, 1, 0},
    {"estimates_ + loop_ on data 1, ncov 1", job_estimates_loop, 0, 1, 0},
    {"estimates_ + loop_ on data 2, ncov 2", job_estimates_loop, 1, 2, 0},
    {"estimates_ + loop_ on data 3, ncov 3", job_estimates_loop, 2, 3, 0},
    {"estimates_ + loop_ on data 2, ncov 4", job_estimates_loop, 1, 4, 0},
};
static const Job slot_jobs[] = {
    {"t fit on data 1, dof 4", job_t_fit, 0, 4, 1},
    {"t fit on data 2, dof 7", job_t_fit, 1, 7, 1},
    {"t fit on data 3, dof 3", job_t_fit, 2, 3, 1},
    {"normal fit on data 2, ncov 2", job_estimates_loop, 1, 2, 1},
    {"no slots on data 1, ncov 1", job_no_slots, 0, 1, 0},
    {"no slots on data 2, ncov 2", job_no_slots, 1, 2, 0},
    {"no slots on data 3, ncov 1", job_no_slots, 2, 1, 0},
};

/* ---- comparison -------------------------------------------------------------------------------- */

static uint64_t bits(double v) {
    uint64_t u;
    memcpy(&u, &v, sizeof u);
    return u;
}

/* 0 when equal; otherwise prints the first differing element by its 1-based index. */
static int diff_doubles(const char *job, const char *what, const double *want, const double *got, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (bits(want[i]) != bits(got[i])) {
            fprintf(stderr, "%s: %s(%zu): want %a, got %a\n", job, what, i + 1, want[i], got[i]);
            return 1;
        }
    return 0;
}
static int diff_ints(const char *job, const char *what, const int32_t *want, const int32_t *got, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (want[i] != got[i]) {
            fprintf(stderr, "%s: %s(%zu): want %" PRId32 ", got %" PRId32 "\n", job, what, i + 1, want[i], got[i]);
            return 1;
        }
    return 0;
}

static int compare(const Job *job, const Result *want, const Result *got) {
    const Dataset *s = &data[job->d];
    const char *j = job->name;
    int bad = 0;
    bad |= diff_doubles(j, "loglik", &want->loglik, &got->loglik, 1);
    bad |= diff_doubles(j, "aic", &want->aic, &got->aic, 1);
    bad |= diff_doubles(j, "bic", &want->bic, &got->bic, 1);
    bad |= diff_doubles(j, "mu", want->mu, got->mu, GMAX * PMAX);
    bad |= diff_doubles(j, "sigma", want->sigma, got->sigma, GMAX * PMAX * PMAX);
    bad |= diff_doubles(j, "sigmainv", want->sigmainv, got->sigmainv, GMAX * PMAX * PMAX);
    bad |= diff_doubles(j, "dets", want->dets, got->dets, GMAX);
    bad |= diff_doubles(j, "prop", want->prop, got->prop, GMAX);
    bad |= diff_doubles(j, "dof", want->dof, got->dof, GMAX);
    bad |= diff_doubles(j, "csum", want->csum, got->csum, GMAX);
    bad |= diff_ints(j, "ier", &want->ier, &got->ier, 1);
    bad |= diff_ints(j, "nullity", &want->nullity, &got->nullity, 1);
    bad |= diff_doubles(j, "tau", want->tau, got->tau, (size_t)(s->n * s->g));
    bad |= diff_ints(j, "label", want->label, got->label, (size_t)s->n);
    return bad;
}

static void free_result(Result *r) {
    free(r->tau);
    free(r->label);
}

static void alloc_result(Result *r) {
    const size_t most = 5120;
    r->tau = malloc(sizeof(double) * most * GMAX);
    r->label = malloc(sizeof(int32_t) * most);
    if (!r->tau || !r->label) exit(2);
}

/* ---- running ------------------------------------------------------------------------------------ */

typedef struct {
    const Job *jobs;
    int count;
    const Result *want;
    int thread;
    int failures;
    int runs;
} Worker;

static void run_job(const Job *job, Result *r) {
    if (job->host_lock) pthread_mutex_lock(&host_lock);
    job->run(job->d, job->variant, r);
    if (job->host_lock) pthread_mutex_unlock(&host_lock);
}

/* Every thread runs every job, each thread in its own rotated order, ROUNDS times. */
static void *worker_main(void *arg) {
    Worker *w = arg;
    Result r;
    alloc_result(&r);
    for (int round = 0; round < ROUNDS; ++round)
        for (int k = 0; k < w->count; ++k) {
            const int j = (k + w->thread * (round + 1)) % w->count;
            run_job(&w->jobs[j], &r);
            w->failures += compare(&w->jobs[j], &w->want[j], &r);
            ++w->runs;
        }
    free_result(&r);
    return NULL;
}

static int run_concurrently(const char *phase, const Job *jobs, int count, const Result *want) {
    pthread_t t[THREADS];
    Worker w[THREADS];
    for (int i = 0; i < THREADS; ++i) {
        w[i] = (Worker){jobs, count, want, i, 0, 0};
        if (pthread_create(&t[i], NULL, worker_main, &w[i]) != 0) {
            fprintf(stderr, "%s: no thread\n", phase);
            return 1;
        }
    }
    int failures = 0, runs = 0;
    for (int i = 0; i < THREADS; ++i) {
        pthread_join(t[i], NULL);
        failures += w[i].failures;
        runs += w[i].runs;
    }
    printf("%s: %d runs on %d threads, %d differ from the sequential results\n", phase, runs, THREADS, failures);
    return failures;
}

static void run_sequentially(const Job *jobs, int count, Result *want) {
    for (int j = 0; j < count; ++j) {
        alloc_result(&want[j]);
        run_job(&jobs[j], &want[j]);
    }
}

#if !defined(__SANITIZE_ADDRESS__)
/* Phase 3: a fork while the other threads are inside calls. The child's fit must complete (the lock
 * is free in the child, the worker pool starts again) and equal the sequential one. */
static void *busy_main(void *arg) {
    atomic_int *stop = arg;
    Result r;
    alloc_result(&r);
    while (!atomic_load(stop)) job_estimates_loop(1, 2, &r);
    free_result(&r);
    return NULL;
}

static int fork_during_calls(const Result *want_zorna) {
    atomic_int stop = 0;
    pthread_t t[2];
    for (int i = 0; i < 2; ++i)
        if (pthread_create(&t[i], NULL, busy_main, &stop) != 0) return 1;
    int failures = 0;
    for (int k = 0; k < 3; ++k) {
        usleep(2000);
        const pid_t pid = fork();
        if (pid < 0) {
            ++failures;
            break;
        }
        if (pid == 0) {
            alarm(60); /* a deadlocked child ends as a failure instead of hanging the test */
#if defined(__SANITIZE_THREAD__)
            /* ThreadSanitizer cannot start threads in the child of a threaded process; the results
             * are the same at every thread count. */
            const int32_t one = 1;
            setthreads_(&one);
#endif
            Result r;
            alloc_result(&r);
            job_zorna(0, 0, &r);
            _exit(compare(&plain_jobs[0], want_zorna, &r) ? 1 : 0);
        }
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "fork %d: the child failed (status 0x%x)\n", k + 1, status);
            ++failures;
        }
    }
    atomic_store(&stop, 1);
    for (int i = 0; i < 2; ++i) pthread_join(t[i], NULL);
    printf("fork during calls: %d of 3 children failed\n", failures);
    return failures;
}
#endif

int main(void) {
    alarm(600); /* a deadlock fails the test */
    const int32_t two = 2;
    setthreads_(&two);
    make_data();
    const int plain = (int)(sizeof plain_jobs / sizeof plain_jobs[0]);
    const int slots = (int)(sizeof slot_jobs / sizeof slot_jobs[0]);
    Result want_plain[sizeof plain_jobs / sizeof plain_jobs[0]];
    Result want_slots[sizeof slot_jobs / sizeof slot_jobs[0]];

    /* zorna_ sets the same slots to the same values in every call: once one has run, the slots that
     * estimates_ and loop_ read stay as they are. */
    Result first;
    alloc_result(&first);
    job_zorna(0, 0, &first);
    run_sequentially(plain_jobs, plain, want_plain);
    int failures = 0;
    /* The sequential fits themselves: the t fits must differ from the normal one (slot 7 was seen)
     * and every fit must have converged to a finite log-likelihood. */
    run_sequentially(slot_jobs, slots, want_slots);
    for (int j = 0; j < plain; ++j)
        if (!isfinite(want_plain[j].loglik) || want_plain[j].ier != 0) {
            fprintf(stderr, "%s: sequential fit failed (ier %" PRId32 ")\n", plain_jobs[j].name,
                    want_plain[j].ier);
            ++failures;
        }
    if (bits(want_slots[1].loglik) == bits(want_slots[3].loglik)) {
        fprintf(stderr, "the t fit on data 2 gave the normal fit's log-likelihood\n");
        ++failures;
    }
    if (store2_[MVMIX_SLOT_T - 1] != 0) {
        fprintf(stderr, "slot 7 not restored\n");
        ++failures;
    }

    failures += run_concurrently("whole fits without a host lock", plain_jobs, plain, want_plain);
    failures += run_concurrently("slot sequences under a host lock", slot_jobs, slots, want_slots);
    if (store2_[MVMIX_SLOT_T - 1] != 0) {
        fprintf(stderr, "slot 7 not restored after the threads\n");
        ++failures;
    }
#if defined(__SANITIZE_ADDRESS__)
    /* The address sanitizer's allocator is not fork-safe while other threads allocate: a child may
     * block forever on a lock of it that a thread of the parent held at the fork (seen about once in
     * twenty runs under load, in the sanitizer's malloc, not in this library). The plain and
     * memcheck builds run this phase. */
    printf("fork during calls: not run under the address sanitizer\n");
#else
    failures += fork_during_calls(&want_plain[0]);
#endif

    free_result(&first);
    for (int j = 0; j < plain; ++j) free_result(&want_plain[j]);
    for (int j = 0; j < slots; ++j) free_result(&want_slots[j]);
    for (int d = 0; d < DATASETS; ++d) {
        free(data[d].x);
        free(data[d].group);
        free(data[d].wt);
    }
    if (failures) {
        fprintf(stderr, "%d failures\n", failures);
        return 1;
    }
    printf("every concurrent result equals the sequential one\n");
    return 0;
}
