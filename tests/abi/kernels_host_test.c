/* A plain C host of the foundation routines: the control block as loaded, the slot accessors, the
 * information criteria and the matrix kernels, every argument passed by address, as a host program
 * calls the shared library. Exits non-zero on the first group of failures. */
#include <dlfcn.h>
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mvmix.h"

/* A failed check adds to this and the run goes on; main turns a non-zero count into exit status 1. */
static int failures = 0;

#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

/* Comparing the representation tells 0.0 from -0.0 and lets a NaN equal itself, neither of which
   == does. The memcpy reads the bytes without breaking the aliasing rules. */
static uint64_t bits(double v) {
    uint64_t u;
    memcpy(&u, &v, sizeof u);
    return u;
}

/* Bit-for-bit comparison of count doubles; reports the first difference by its 1-based index. */
static void check_bits(const char *what, const double *want, const double *got, int count) {
    for (int i = 0; i < count; ++i) {
        if (bits(want[i]) != bits(got[i])) {
            fprintf(stderr, "%s: element %d: want %a (0x%016" PRIx64 "), got %a (0x%016" PRIx64 ")\n", what, i + 1,
                    want[i], bits(want[i]), got[i], bits(got[i]));
            ++failures;
            return;
        }
    }
}

/* Each non-zero slot counts as a failure of its own, printed with its 1-based number; the caller's
   text says at which stage it was found. */
static void check_block_is_zero(const char *when) {
    for (int k = 0; k < 44; ++k) {
        if (store2_[k] != 0) {
            fprintf(stderr, "%s: store2_(%d) = %" PRId32 ", want 0\n", when, k + 1, store2_[k]);
            ++failures;
        }
    }
}

/* The routines reached by name, as a host that loads the library would reach them. */
static void check_symbols_by_name(void) {
    const char *path = getenv("MVMIX_LIBRARY");
    if (path == NULL) {
        fprintf(stderr, "MVMIX_LIBRARY is not set\n");
        ++failures;
        return;
    }
    /* RTLD_NOLOAD gives a handle only if the library is already in the process, so the names are
       looked up in that copy; the second dlopen loads it when it isn't there yet. */
    void *lib = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (lib == NULL) lib = dlopen(path, RTLD_NOW);
    CHECK(lib != NULL);
    if (lib == NULL) return;
    CHECK(dlsym(lib, "store2_") != NULL);
    CHECK(dlsym(lib, "criteria_") != NULL);
    CHECK(dlsym(lib, "gdet_") != NULL);
    CHECK(dlsym(lib, "syminv_") != NULL);
    CHECK(dlsym(lib, "chola_") != NULL);
    CHECK(dlsym(lib, "getslot_") != NULL);
    CHECK(dlsym(lib, "setslot_") != NULL);
    /* Internal C++ names are not exported. */
    CHECK(dlsym(lib, "_ZN5mvmix13factor_packedEPKdiPdRiS3_RdS2_d") == NULL);
    dlclose(lib);
}

/* Overwrites every slot, so main runs it after the checks that need a zero block, and it clears
   the block through setslot_ before it returns. */
static void check_slots(void) {
    for (int32_t k = 1; k <= 44; ++k) {
        const int32_t v = 1000 * k - 7;
        setslot_(&k, &v);
        CHECK(store2_[k - 1] == v);
    }
    /* A separate pass after all 44 writes: a later write that also hit an earlier slot would show
       here, though the check straight after each write had passed. Slot 1 must still hold 993 and
       slot 44 43993. */
    for (int32_t k = 1; k <= 44; ++k) {
        int32_t got = -1;
        getslot_(&k, &got);
        CHECK(got == 1000 * k - 7);
    }
    /* A host's direct write is seen at once. */
    store2_[40] = -12;
    {
        /* Slot 41 is store2_[40], the element just written directly. */
        const int32_t k = 41;
        int32_t got = 0;
        getslot_(&k, &got);
        CHECK(got == -12);
    }
    /* Slots outside 1..44 read and write nothing. */
    {
        int32_t before[44];
        memcpy(before, store2_, sizeof before);
        const int32_t outside[] = {0, 45, -1, INT32_MIN, INT32_MAX};
        for (size_t i = 0; i < sizeof outside / sizeof outside[0]; ++i) {
            const int32_t v = 99;
            int32_t got = 4242;
            setslot_(&outside[i], &v);
            getslot_(&outside[i], &got);
            CHECK(got == 4242);
        }
        /* One comparison after the loop covers all five setslot_ calls, since none of them may
           change the block. */
        CHECK(memcmp(before, store2_, sizeof before) == 0);
    }
    for (int32_t k = 1; k <= 44; ++k) {
        const int32_t zero = 0;
        setslot_(&k, &zero);
    }
    check_block_is_zero("after clearing every slot");
}

static void check_criteria(void) {
    const int32_t g = 2, n = 100, p = 3, ncov = 2;
    const double loglik = -500.0;
    double got[3] = {0, 0, 0};
    criteria_(&g, &loglik, &n, &p, &ncov, &got[0], &got[1], &got[2]);
    /* With g = 2 and p = 3, code 2 counts 19 parameters: 1 proportion, 6 means and 2 * 6
       covariance elements. From -2 loglik = 1000 the criteria are 1000 + 2 * 19, 1000 + 19 L and
       1000 + 19 (2 L + 3), where L is log 100 rounded to single precision; a double-precision log
       would fail the bitwise check. */
    const double want[3] = {1038.0, 1087.4982347488403, 1231.9964694976807};
    check_bits("criteria_ n = 100 example", want, got, 3);

    const int32_t other = 5;
    criteria_(&g, &loglik, &n, &p, &other, &got[0], &got[1], &got[2]);
    /* For code 5 no penalty is added, so all three criteria are plain -2 loglik. */
    const double flat[3] = {1000.0, 1000.0, 1000.0};
    check_bits("criteria_ code 5", flat, got, 3);
}

/* The values below are exact in binary64, so they hold whatever the host's compiler does. */
static void check_kernels(void) {
    /* Exactly representable and not among the expected results, so an element still holding it was
       not written. */
    const double sentinel = -777.25;
    {
        /* [[4,2],[2,5]] = U'U with U = [[2,1],[0,2]]; inverse [[0.3125,-0.125],[-0.125,0.25]]. */
        const double a[3] = {4, 2, 5};
        const int32_t m = 2;
        double u[3] = {sentinel, sentinel, sentinel}, r[2] = {0, 0}, rmax = 0;
        /* This is 2 to the power -10, exact in binary64; the check of r(1) below expects it back
           bit for bit. */
        const double eta = 0.0009765625;
        int32_t nullity = -1, ifault = -1;
        chola_(a, &m, u, &nullity, &ifault, &rmax, r, &eta);
        /* Packed upper triangle by columns, (1,1), (1,2), (2,2), like a; the zero below the
           diagonal isn't stored. */
        const double want_u[3] = {2, 1, 2};
        CHECK(ifault == 0);
        CHECK(nullity == 0);
        check_bits("chola_ factor", want_u, u, 3);
        check_bits("chola_ r(1)", &eta, r, 1);

        double c[3], w[2] = {0, 0}, factor[3];
        /* Set to a value the checks don't accept, so that the status must come from the next call
           and not from the one before. */
        ifault = 9;
        syminv_(a, &m, c, w, &nullity, &ifault, &rmax, factor, &eta);
        /* The determinant is 4 * 5 - 2 * 2 = 16, giving 5/16, -2/16 and 4/16, all exact. */
        const double want_c[3] = {0.3125, -0.125, 0.25};
        CHECK(ifault == 0);
        CHECK(nullity == 0);
        check_bits("syminv_ inverse", want_c, c, 3);
        check_bits("syminv_ factor", want_u, factor, 3);

        /* An order of zero must be refused with fault 1 by both routines. */
        const int32_t zero = 0;
        ifault = 9;
        syminv_(a, &zero, c, w, &nullity, &ifault, &rmax, factor, &eta);
        CHECK(ifault == 1);
        ifault = 9;
        chola_(a, &zero, u, &nullity, &ifault, &rmax, r, &eta);
        CHECK(ifault == 1);
    }
    {
        /* Two components, sigma(2,2,2): diag(4,16) and [[4,2],[2,5]]. */
        const int32_t p = 2, g = 2;
        /* The component index runs fastest, so the two matrices are interleaved: elements 0, 2, 4,
           6 are 4, 0, 0, 16 and elements 1, 3, 5, 7 are 4, 2, 2, 5. */
        const double sigma[8] = {4, 4, 0, 2, 0, 2, 16, 5};
        double sigmainv[8], dets[2];
        int32_t ier = -111, nullity = 5;
        for (int i = 0; i < 8; ++i) sigmainv[i] = sentinel;
        gdet_(&p, &g, sigma, sigmainv, dets, &ier, &nullity);
        const double want_inv[8] = {0.25, 0.3125, 0, -0.125, 0, -0.125, 0.0625, 0.25};
        /* 4 * 16 = 64 and 4 * 5 - 2 * 2 = 16. */
        const double want_dets[2] = {64, 16};
        CHECK(ier == 0);
        CHECK(nullity == 0);
        check_bits("gdet_ inverses", want_inv, sigmainv, 8);
        check_bits("gdet_ determinants", want_dets, dets, 2);
    }
    {
        /* Component 1 rank one: status 5, nullity 1, generalised inverse, component 2 untouched. */
        const int32_t p = 2, g = 2;
        const double sigma[8] = {1, 4, 1, 0, 1, 0, 1, 16};
        double sigmainv[8], dets[2] = {sentinel, sentinel};
        int32_t ier = 0, nullity = 0;
        for (int i = 0; i < 8; ++i) sigmainv[i] = sentinel;
        gdet_(&p, &g, sigma, sigmainv, dets, &ier, &nullity);
        /* Component 1 is all ones, and G = [[1,0],[0,0]] satisfies A G A = A. The sentinels at the
           odd positions are component 2, which must not be reached once component 1 has failed. */
        const double want_inv[8] = {1, sentinel, 0, sentinel, 0, sentinel, 0, sentinel};
        const double want_dets[2] = {0, sentinel};
        CHECK(ier == 5);
        CHECK(nullity == 1);
        check_bits("gdet_ rank one", want_inv, sigmainv, 8);
        check_bits("gdet_ rank one determinants", want_dets, dets, 2);
    }
    {
        /* Indefinite: status 2, nothing written. */
        const int32_t p = 2, g = 1;
        /* The determinant is 1 - 4 = -3 and the eigenvalues are 3 and -1, so no factor U'U exists. */
        const double sigma[4] = {1, 2, 2, 1};
        double sigmainv[4] = {sentinel, sentinel, sentinel, sentinel}, det = sentinel;
        int32_t ier = 0, nullity = 7;
        gdet_(&p, &g, sigma, sigmainv, &det, &ier, &nullity);
        const double untouched[4] = {sentinel, sentinel, sentinel, sentinel};
        CHECK(ier == 2);
        CHECK(nullity == 0);
        check_bits("gdet_ indefinite", untouched, sigmainv, 4);
        check_bits("gdet_ indefinite determinant", untouched, &det, 1);
    }
    {
        /* g = 0: nothing computed, ier unchanged, nullity 0; p = 0: ier 1, nullity untouched. */
        int32_t p = 2, g = 0, ier = 3, nullity = 8;
        /* With no components the null arrays must not be touched; only nullity is set. */
        gdet_(&p, &g, NULL, NULL, NULL, &ier, &nullity);
        CHECK(ier == 3);
        CHECK(nullity == 0);
        double det = sentinel;
        p = 0;
        g = 1;
        /* Reset because the call before left 0 here; the 8 must survive the refused call. */
        nullity = 8;
        gdet_(&p, &g, NULL, NULL, &det, &ier, &nullity);
        CHECK(ier == 1);
        CHECK(nullity == 8);
        check_bits("gdet_ p = 0", &sentinel, &det, 1);
    }
}

/* The order matters: the block is read before any other library call, the kernels and criteria
   must leave it at zero, and check_slots, which writes it, comes last. */
int main(void) {
    /* Before any call: every slot as loaded. */
    check_block_is_zero("at load");
    {
        int32_t k = 1, v = -1;
        for (k = 1; k <= 44; ++k) {
            /* Reset for each slot, so that a getslot_ that writes nothing fails instead of passing
               on the zero read before. */
            v = -1;
            getslot_(&k, &v);
            CHECK(v == 0);
        }
    }
    check_symbols_by_name();
    check_criteria();
    check_kernels();
    check_block_is_zero("after the kernels and the criteria");
    check_slots();
    if (failures != 0) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    return 0;
}
