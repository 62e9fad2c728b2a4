/* A plain C host of the EM over blocks of rows: the five block routines reached by name, and a
 * block fit of two blocks (one of them holding every row, the other empty) driven as mvmix.h
 * describes it, against loop_ from the same start: the same bits. Output arrays are followed by
 * guard regions that must stay untouched. Exits non-zero on any failure. */
#include <dlfcn.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mvmix.h"

/* Runs the same EM twice from one start and counts every mismatch in failures, which decides the
   exit code. make_data fills the shared x, start derives the parameters, and main gives one copy
   of them to loop_ and another to its own loop. That loop repeats E-step, stop test, means,
   covariances and parameters, adding up the sums of the blocks between the calls. The order
   matters: the covariances need the new means, and the stop test comes before any parameter
   changes. */
static int failures = 0;

/* A failed check is counted and the run goes on, so one run can report several failures. The
   do-while wrapper makes the macro a single statement, usable after an if or for without braces. */
#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

enum {
    GUARD = 64
};
/* The payload is filled with 0xA5 too, not zeroed, so an element that a routine leaves unwritten
   does not pass for 0. The caller frees the block. */
static void *guarded(size_t count, size_t size) {
    unsigned char *p = malloc(count * size + GUARD);
    memset(p, 0xA5, count * size + GUARD);
    return p;
}
/* count and size must be those given to guarded, since they locate the first guard byte. */
static int guard_intact(const void *p, size_t count, size_t size) {
    const unsigned char *g = (const unsigned char *)p + count * size;
    for (int k = 0; k < GUARD; ++k)
        if (g[k] != 0xA5) return 0;
    return 1;
}

/* Two clusters of 30 rows in two variables, from a fixed linear congruential sequence. */
enum {
    N = 60,
    P = 2,
    G = 2,
    NS = MVMIX_BLOCK_SUMS(G, P)
};
static double x[N * P];
static void make_data(void) {
    uint32_t s = 2024u;
    for (int i = 0; i < N; ++i)
        for (int k = 0; k < P; ++k) {
            /* The unsigned product wraps modulo 2^32, which C defines, so the data are the same on
               every platform. The shift keeps the upper 24 bits, and dividing by 2^24 puts u in
               [0, 1). */
            s = s * 1664525u + 1013904223u;
            const double u = (double)(s >> 8) / 16777216.0;
            /* Column-major storage: variable k of row i is at i + k * N. Even rows lie 4 higher,
               so the first variable falls in [4, 5) for them and in [0, 1) for odd rows. */
            x[i + k * N] = u + (i % 2 ? 0.0 : 4.0) + 0.5 * k * u;
        }
}

static void check_by_name(void) {
    const char *path = getenv("MVMIX_LIBRARY");
    CHECK(path != NULL);
    /* Must return here: dlopen with a null path opens the running program itself instead of
       failing. */
    if (path == NULL) return;
    void *lib = dlopen(path, RTLD_NOW);
    CHECK(lib != NULL);
    if (lib == NULL) return;
    const char *names[] = {"mvbestep_", "mvbcov_", "mvbmeans_", "mvbparams_", "mvbstop_"};
    for (int k = 0; k < 5; ++k) CHECK(dlsym(lib, names[k]) != NULL);
    dlclose(lib);
}

/* The start: estimates_ from the grouping by parity of the row with every seventh row moved. */
static void start(double *mu, double *sigma, double *sigmainv, double *dets, double *prop) {
    int32_t label[N], n = N, p = P, g = G, ncov = 2, ier = 0, fixnull = 0;
    double wt[N];
    for (int i = 0; i < N; ++i) {
        label[i] = (i % 2) + 1;
        /* Swaps labels 1 and 2: row 0 goes from 1 to 2, row 7 from 2 to 1. The start thus differs
           from the true grouping and leaves EM something to do. */
        if (i % 7 == 0) label[i] = 3 - label[i];
        wt[i] = 1.0;
    }
    estimates_(&n, &p, &g, x, label, wt, &ncov, mu, sigmainv, sigma, dets, prop, NULL, &ier, &fixnull);
    CHECK(ier == 0);
}

int main(void) {
    make_data();
    check_by_name();
    double mu0[G * P], sigma0[G * P * P], inv0[G * P * P], dets0[G], prop0[G];
    start(mu0, sigma0, inv0, dets0, prop0);

    /* loop_ from the start. */
    double mu[G * P], sigma[G * P * P], inv[G * P * P], dets[G], prop[G], tau[N * G], wt[N], dof[G] = {0, 0};
    int32_t label[N], known[N], n = N, p = P, g = G, ncov = 2, ier = 0, fixnull = 0;
    double loglik = 0.0;
    const double tolrec[4] = {1e-9, 300.0, 1e-9, 300.0};
    /* loop_ updates its parameters in place, so it works on copies and the start stays intact for
       the block fit. */
    memcpy(mu, mu0, sizeof mu);
    memcpy(sigma, sigma0, sizeof sigma);
    memcpy(inv, inv0, sizeof inv);
    memcpy(dets, dets0, sizeof dets);
    memcpy(prop, prop0, sizeof prop);
    for (int i = 0; i < N; ++i) {
        wt[i] = 1.0;
        known[i] = -1;
    }
    loop_(&n, &p, &g, x, mu, inv, sigma, dets, prop, &ncov, &ier, &loglik, label, wt, tau, dof, known, tolrec,
          &fixnull);
    CHECK(ier == 0);

    /* The block fit: block 1 all rows, block 2 none. */
    double bmu[G * P], bsigma[G * P * P], binv[G * P * P], bdets[G], bprop[G];
    memcpy(bmu, mu0, sizeof bmu);
    memcpy(bsigma, sigma0, sizeof bsigma);
    memcpy(binv, inv0, sizeof binv);
    memcpy(bdets, dets0, sizeof bdets);
    memcpy(bprop, prop0, sizeof bprop);
    double *btau = guarded(N * G, sizeof(double)), *buwt = guarded(N * G, sizeof(double));
    double *sums = guarded(NS, sizeof(double)), *total = guarded(NS, sizeof(double));
    double *covs = guarded(G * P * P, sizeof(double)), *ctotal = guarded(G * P * P, sizeof(double));
    double llhist[1000], linf[1000], ratio = 0.0, bloglik = 0.0, reg[P] = {0.0, 0.0};
    /* Entries not yet reached hold NaN, so using one by mistake would not look like a valid
       log-likelihood. */
    for (int k = 0; k < 1000; ++k) {
        llhist[k] = NAN;
        linf[k] = 0.0;
    }
    /* The tolerance 1e-9 and the limit 300 repeat the values in tolrec, as both fits must stop at
       the same iteration to agree. */
    const int32_t sizes[2] = {N, 0}, kind = 0, threads = 1, limit = 300, aitken = 0;
    const double tol = 1e-9;
    int32_t it = 1, stop = 0, st = 0;
    for (;; ++it) {
        for (int b = 0; b < 2; ++b) {
            const int32_t m = sizes[b];
            /* The empty block passes null for its row arrays, yet still delivers sums that are
               added below. */
            mvbestep_(m ? x : NULL, &m, &p, &g, bmu, binv, bdets, bprop, dof, m ? wt : NULL, &kind, &threads,
                      m ? btau : NULL, m ? buwt : NULL, sums, &st);
            CHECK(st == 0);
            /* The first block assigns and the second adds, so total needs no clearing between
               iterations and its 0xA5 fill never enters a sum. */
            for (int q = 0; q < NS; ++q) total[q] = b == 0 ? sums[q] : total[q] + sums[q];
        }
        llhist[it - 1] = total[0];
        /* Stopping before the M-step leaves the parameters, btau and the log-likelihood belonging
           to one another, as the comparison with loop_ needs. */
        mvbstop_(&it, &tol, &limit, &aitken, llhist, linf, &ratio, &stop, &bloglik, &st);
        CHECK(st == 0);
        if (stop != 0) break;
        mvbmeans_(&p, &g, total, &fixnull, bmu, bprop, &st);
        CHECK(st == 0);
        for (int b = 0; b < 2; ++b) {
            const int32_t m = sizes[b];
            /* bmu already holds this iteration's new means, while btau still comes from its
               E-step. */
            mvbcov_(m ? x : NULL, &m, &p, &g, m ? btau : NULL, NULL, &kind, bmu, &threads, covs, &st);
            CHECK(st == 0);
            for (int q = 0; q < G * P * P; ++q) ctotal[q] = b == 0 ? covs[q] : ctotal[q] + covs[q];
        }
        mvbparams_(&p, &g, &ncov, total, ctotal, &fixnull, reg, bsigma, binv, bdets, &st);
        CHECK(st == 0);
        /* Ends the loop after a failure instead of repeating it each iteration; a failure from
           check_by_name counts as well. */
        if (failures) break;
    }
    CHECK(stop == 2);
    CHECK(it > 11);
    CHECK(memcmp(mu, bmu, sizeof mu) == 0);
    CHECK(memcmp(sigma, bsigma, sizeof sigma) == 0);
    CHECK(memcmp(inv, binv, sizeof inv) == 0);
    CHECK(memcmp(dets, bdets, sizeof dets) == 0);
    CHECK(memcmp(prop, bprop, sizeof prop) == 0);
    /* The size is taken from the array tau, because btau is a pointer and its sizeof would cover
       only the pointer. */
    CHECK(memcmp(tau, btau, sizeof tau) == 0);
    CHECK(memcmp(&loglik, &bloglik, sizeof loglik) == 0);
    CHECK(guard_intact(btau, N * G, sizeof(double)) && guard_intact(buwt, N * G, sizeof(double)));
    CHECK(guard_intact(sums, NS, sizeof(double)) && guard_intact(covs, G * P * P, sizeof(double)));
    free(btau);
    free(buwt);
    free(sums);
    free(total);
    free(covs);
    free(ctotal);
    if (failures) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("block host: a block fit of %d iterations is loop_ bit for bit\n", it);
    return 0;
}
