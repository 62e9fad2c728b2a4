/* A plain C host of the fitting workflow: mvdefaults_, mvfit_, mvpredict_, mvselect_, mvnotes_ and mvimpute_
 * reached by name and called with every argument by address, each output array followed by a guard
 * region that must stay untouched. Exits non-zero on the first group of failures. */
#include <dlfcn.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mvmix.h"

static int failures = 0;

#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

/* count elements of size bytes followed by a guard of 64 bytes of 0xA5. */
enum {
    GUARD = 64
};
static void *guarded(size_t count, size_t size) {
    unsigned char *p = malloc(count * size + GUARD);
    memset(p, 0xA5, count * size + GUARD);
    return p;
}
/* Finds the guard from count and size, which must match the allocation, and stops at the first
   changed byte. An overrun that begins beyond the 64 guard bytes is not seen. */
static int guard_intact(const void *p, size_t count, size_t size) {
    const unsigned char *g = (const unsigned char *)p + count * size;
    for (int k = 0; k < GUARD; ++k)
        if (g[k] != 0xA5) return 0;
    return 1;
}

/* Two clusters of 20 rows in two variables, from a fixed linear congruential sequence. */
enum {
    N = 40,
    P = 2
};
static double x[N * P];
static void make_data(void) {
    uint32_t s = 12345u;
    for (int i = 0; i < N; ++i)
        for (int k = 0; k < P; ++k) {
            /* The multiplication wraps modulo 2^32, as C defines for unsigned types, so the rows
               are the same on every host. */
            s = s * 1664525u + 1013904223u;
            const double u = (double)(s >> 8) / 16777216.0;
            /* Column-major, with the clusters in consecutive halves: rows 0 to 19 unshifted, rows
               20 to 39 shifted by 5. The second variable is 1.3 * u plus the shift, so it spans
               [0, 1.3) and [5, 6.3). */
            x[i + k * N] = u + (i < N / 2 ? 0.0 : 5.0) + 0.3 * k * u;
        }
}

static void check_by_name(void) {
    const char *path = getenv("MVMIX_LIBRARY");
    CHECK(path != NULL);
    if (path == NULL) return;
    void *lib = dlopen(path, RTLD_NOW);
    CHECK(lib != NULL);
    if (lib == NULL) return;
    const char *names[] = {"mvdefaults_", "mvfit_", "mvpredict_", "mvselect_", "mvnotes_", "mvimpute_"};
    for (int k = 0; k < 6; ++k) CHECK(dlsym(lib, names[k]) != NULL);
    dlclose(lib);
}

static void check_defaults(void) {
    int32_t iopt[MVMIX_NIOPT];
    double ropt[MVMIX_NROPT];
    mvdefaults_(iopt, ropt);
    /* The values the header documents. */
    CHECK(iopt[MVMIX_IOPT_STARTS - 1] == 20 && iopt[MVMIX_IOPT_START_ITER - 1] == 20);
    CHECK(iopt[MVMIX_IOPT_MAX_ITER - 1] == 1000 && iopt[MVMIX_IOPT_SCALE - 1] == 2);
    CHECK(iopt[MVMIX_IOPT_START_ROWS - 1] == 5000 && iopt[MVMIX_IOPT_T - 1] == 0);
    CHECK(ropt[MVMIX_ROPT_TOL - 1] == 1e-8 && ropt[MVMIX_ROPT_START_TOL - 1] == 1e-4 &&
          ropt[MVMIX_ROPT_REG - 1] == 0.0);
    for (int k = MVMIX_IOPT_LISTING + 1; k <= MVMIX_NIOPT; ++k) CHECK(iopt[k - 1] == 0);
}

/* One diagonal component for five rows (0,0), (2,0), (0,2), (2,2), (1,1): mean (1,1), variances
 * 4/5 and no covariance, so loglik = -5/2 (2 log(2 pi) + 2 log(4/5) + 2) with the single-precision
 * pi, and BIC = -2 loglik + 4 L with L = log 5 rounded to single precision. */
static void check_one_component(void) {
    /* Column-major: the first five values are variable 1 and the last five variable 2, so row 2 is
       (2, 0). Around the mean 1 the squares of each variable sum to 4, and 4 / 5 = 0.8. */
    const double y[10] = {0, 2, 0, 2, 1, 0, 0, 2, 2, 1};
    const int32_t n = 5, p = 2, g = 1, ncov = 4, seed = 1, threads = 1;
    /* ier starts at -7 so that the 0 checked below must have been written by the call. */
    int32_t iopt[MVMIX_NIOPT] = {0}, known[5], label[5], info[MVMIX_NINFO], ier = -7;
    double ropt[MVMIX_NROPT] = {0}, wt[5], dof[1] = {0}, mu[2], sigma[4], prop[1], tau[5], loglik, aic, bic,
           rinfo[MVMIX_NRINFO];
    mvfit_(y, &n, &p, &g, &ncov, wt, known, dof, &seed, &threads, iopt, ropt, mu, sigma, prop, tau, label, &loglik,
           &aic, &bic, info, rinfo, &ier);
    CHECK(ier == 0);
    /* This is pi rounded to single precision. With the double value the expected loglik would move
       by about 1.4e-7, far more than the 1e-12 allowed below. */
    const double two_pi = 2.0 * 3.1415927410125732;
    /* Works out to about -13.0737: 2 log(2 pi) is 3.6758, 2 log(0.8) is -0.4463, and the last 2 is
       the mean squared distance in two dimensions. */
    const double want = -2.5 * (2.0 * log(two_pi) + 2.0 * log(0.8) + 2.0);
    CHECK(fabs(loglik - want) < 1e-12);
    /* The 4 counts the free parameters, two means and two variances; a single proportion is fixed
       at 1. The expected BIC is about 32.585. */
    CHECK(fabs(bic - (-2.0 * want + 4.0 * (double)(float)log(5.0))) < 1e-11);
    CHECK(fabs(mu[0] - 1.0) < 1e-14 && fabs(mu[1] - 1.0) < 1e-14);
    /* The off-diagonal elements are compared with 0.0 exactly, since a diagonal structure sets
       them and does not estimate them. The variances are computed, so they get a tolerance. */
    CHECK(fabs(sigma[0] - 0.8) < 1e-14 && sigma[1] == 0.0 && sigma[2] == 0.0 && fabs(sigma[3] - 0.8) < 1e-14);
    CHECK(prop[0] == 1.0);
    for (int i = 0; i < 5; ++i) CHECK(label[i] == 1 && tau[i] == 1.0);
}

static void check_fit_predict_notes(void) {
    const int32_t n = N, p = P, g = 2, ncov = 2, seed = 5, threads = 2;
    int32_t iopt[MVMIX_NIOPT] = {0}, info[MVMIX_NINFO], ier = -7, *known = guarded(N, 4), *label = guarded(N, 4);
    double ropt[MVMIX_NROPT] = {0}, *wt = guarded(N, 8), dof[2] = {0, 0}, *mu = guarded(g * p, 8),
           *sigma = guarded(g * p * p, 8), *prop = guarded(g, 8), *tau = guarded(N * g, 8), loglik, aic, bic,
           rinfo[MVMIX_NRINFO];
    mvfit_(x, &n, &p, &g, &ncov, wt, known, dof, &seed, &threads, iopt, ropt, mu, sigma, prop, tau, label, &loglik,
           &aic, &bic, info, rinfo, &ier);
    CHECK(ier == 0);
    CHECK(guard_intact(mu, g * p, 8) && guard_intact(sigma, g * p * p, 8) && guard_intact(prop, g, 8));
    CHECK(guard_intact(tau, N * g, 8) && guard_intact(label, N, 4));
    CHECK(fabs(prop[0] + prop[1] - 1.0) < 1e-12);
    /* The clusters are 5 apart: each half of the rows has one label. */
    for (int i = 1; i < N / 2; ++i) CHECK(label[i] == label[0] && label[N / 2 + i] == label[N / 2]);
    CHECK(label[0] != label[N / 2]);
    /* The default search stops once two starts agree, as the first two do on clusters so far apart. */
    CHECK(info[MVMIX_INFO_THREADS - 1] == 2 && info[MVMIX_INFO_STARTS - 1] == 2);

    /* The same rows through mvpredict_ with the fit's options: the fit's posteriors and labels. */
    double *tau2 = guarded(N * g, 8), *logdens = guarded(N, 8), ll2, rinfo2[MVMIX_NRINFO];
    int32_t *label2 = guarded(N, 4), info2[MVMIX_NINFO], ier2 = -7;
    mvpredict_(x, &n, &p, &g, mu, sigma, prop, dof, &threads, iopt, tau2, label2, logdens, &ll2, info2, rinfo2,
               &ier2);
    CHECK(ier2 == 0);
    CHECK(memcmp(tau, tau2, sizeof(double) * N * g) == 0 && memcmp(label, label2, sizeof(int32_t) * N) == 0);
    CHECK(memcmp(&loglik, &ll2, sizeof ll2) == 0);
    CHECK(guard_intact(tau2, N * g, 8) && guard_intact(logdens, N, 8) && guard_intact(label2, N, 4));

    /* The notes: a length query with no room, then the text. */
    int32_t counts[MVMIX_NOTE_KINDS], none = 0, length = -1;
    mvnotes_(counts, NULL, &none, &length);
    CHECK(length >= 0);
    int32_t total = 0;
    for (int k = 0; k < MVMIX_NOTE_KINDS; ++k) total += counts[k];
    CHECK(total == info[MVMIX_INFO_NOTES - 1]);

    /* A bad argument: status 1 naming g, NaN criteria, nothing written. */
    const int32_t zero = 0;
    memset(mu, 0x5A, sizeof(double) * g * p);
    mvfit_(x, &n, &p, &zero, &ncov, wt, known, dof, &seed, &threads, iopt, ropt, mu, sigma, prop, tau, label,
           &loglik, &aic, &bic, info, rinfo, &ier);
    CHECK(ier == MVMIX_FIT_BAD_ARGUMENT && info[MVMIX_INFO_ARGUMENT - 1] == 4);
    CHECK(isnan(loglik) && isnan(aic) && isnan(bic));
    const unsigned char *m = (const unsigned char *)mu;
    for (size_t k = 0; k < sizeof(double) * g * p; ++k) CHECK(m[k] == 0x5A);
    free(known), free(label), free(wt), free(mu), free(sigma), free(prop), free(tau), free(tau2), free(logdens),
        free(label2);
}

static void check_select(void) {
    const int32_t n = N, p = P, gs[3] = {1, 2, 3}, ng = 3, ncovs[2] = {2, 4}, nncov = 2, seed = 1, threads = 1;
    int32_t iopt[MVMIX_NIOPT] = {0}, known[N], *sttab = guarded(6, 4), ib = 0, jb = 0, *label = guarded(N, 4),
            info[MVMIX_NINFO], ier = -7;
    double ropt[MVMIX_NROPT] = {0}, wt[N], dof[3] = {0, 0, 0}, *bictab = guarded(6, 8), *lltab = guarded(6, 8),
           *mu = guarded(3 * P, 8), *sigma = guarded(3 * P * P, 8), *prop = guarded(3, 8),
           *tau = guarded(N * 3, 8), loglik, aic, bic, rinfo[MVMIX_NRINFO];
    mvselect_(x, &n, &p, gs, &ng, ncovs, &nncov, wt, known, dof, &seed, &threads, iopt, ropt, bictab, lltab, sttab,
              &ib, &jb, mu, sigma, prop, tau, label, &loglik, &aic, &bic, info, rinfo, &ier);
    CHECK(ier == 0);
    CHECK(ib >= 1 && ib <= 3 && jb >= 1 && jb <= 2);
    for (int q = 0; q < 6; ++q) CHECK(!(bictab[q] < bictab[(ib - 1) + (jb - 1) * 3]));
    CHECK(bic == bictab[(ib - 1) + (jb - 1) * 3] && loglik == lltab[(ib - 1) + (jb - 1) * 3]);
    CHECK(guard_intact(bictab, 6, 8) && guard_intact(lltab, 6, 8) && guard_intact(sttab, 6, 4));
    CHECK(guard_intact(mu, 3 * P, 8) && guard_intact(sigma, 3 * P * P, 8) && guard_intact(prop, 3, 8));
    CHECK(guard_intact(tau, N * 3, 8) && guard_intact(label, N, 4));
    free(sttab), free(label), free(bictab), free(lltab), free(mu), free(sigma), free(prop), free(tau);
}

/* Missing values: the data with one NaN cell fitted with MVMIX_IOPT_MISSING, then the cell filled by
 * mvimpute_ under the fit; every output within its extent. */
static void check_missing(void) {
    double y[N * P];
    memcpy(y, x, sizeof y);
    y[7 + 1 * N] = NAN;
    const int32_t n = N, p = P, g = 2, ncov = 2, seed = 1, threads = 1;
    int32_t iopt[MVMIX_NIOPT] = {0}, known[N], info[MVMIX_NINFO], ier = -7, *label = guarded(N, 4);
    double ropt[MVMIX_NROPT] = {0}, wt[N], dof[2] = {0, 0}, loglik, aic, bic, rinfo[MVMIX_NRINFO];
    double *mu = guarded(g * P, 8), *sigma = guarded(g * P * P, 8), *prop = guarded(g, 8),
           *tau = guarded(N * g, 8), *ximp = guarded(N * P, 8);
    for (int i = 0; i < N; ++i) wt[i] = 1.0, known[i] = -1;
    mvfit_(y, &n, &p, &g, &ncov, wt, known, dof, &seed, &threads, iopt, ropt, mu, sigma, prop, tau, label, &loglik,
           &aic, &bic, info, rinfo, &ier);
    CHECK(ier == MVMIX_FIT_NONFINITE && info[MVMIX_INFO_ROW - 1] == 8 && info[MVMIX_INFO_COLUMN - 1] == 2);
    iopt[MVMIX_IOPT_MISSING - 1] = 1;
    mvfit_(y, &n, &p, &g, &ncov, wt, known, dof, &seed, &threads, iopt, ropt, mu, sigma, prop, tau, label, &loglik,
           &aic, &bic, info, rinfo, &ier);
    CHECK(ier == 0 && isfinite(loglik));
    CHECK(info[MVMIX_INFO_MISSING_ROWS - 1] == 1 && rinfo[MVMIX_RINFO_MISSING_CELLS - 1] == 1.0);
    mvimpute_(y, &n, &p, &g, mu, sigma, prop, iopt, ximp, info, rinfo, &ier);
    CHECK(ier == 0);
    for (int q = 0; q < N * P; ++q) CHECK(q == 7 + 1 * N ? isfinite(ximp[q]) : ximp[q] == y[q]);
    CHECK(guard_intact(mu, g * P, 8) && guard_intact(sigma, g * P * P, 8) && guard_intact(prop, g, 8));
    CHECK(guard_intact(tau, N * g, 8) && guard_intact(label, N, 4) && guard_intact(ximp, N * P, 8));
    free(label), free(mu), free(sigma), free(prop), free(tau), free(ximp);
}

int main(void) {
    make_data();
    check_by_name();
    check_defaults();
    check_one_component();
    check_fit_predict_notes();
    check_select();
    check_missing();
    for (int k = 0; k < 44; ++k) CHECK(store2_[k] == 0);
    if (failures) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("fit host: all checks passed\n");
    return 0;
}
