/* Whether an environment setting changes the C library's exp and log: counts, over 10 million
 * arguments of the kinds the E-step meets (exp of log-density differences in [-175, 0], log of
 * densities and proportions in (0, 1]), the results whose bits differ between this process and a
 * copy of it started with GLIBC_TUNABLES set to the given value.
 *
 *   libm_variant_probe TUNABLES    prints "exp <count> log <count>"
 *   libm_variant_probe --emit      writes the result bits to standard output (the copy's part)
 */
#define _POSIX_C_SOURCE 200809L
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum {
    kArguments = 10000000
};

static uint64_t state = 88172645463325252ull;

/* The next argument pair from a fixed xorshift sequence; the results of exp and log as bits. */
static void next_results(uint64_t out[2]) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    const double u = (double)(state >> 11) * 0x1p-53;
    const double e = exp(-175.0 * u), l = log(u + 0x1p-60);
    memcpy(&out[0], &e, sizeof e);
    memcpy(&out[1], &l, sizeof l);
}

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--emit") == 0) {
        for (long i = 0; i < kArguments; ++i) {
            uint64_t r[2];
            next_results(r);
            if (fwrite(r, sizeof r, 1, stdout) != 1) return 1;
        }
        return 0;
    }
    if (argc != 2) {
        fprintf(stderr, "usage: %s TUNABLES | --emit\n", argv[0]);
        return 2;
    }
    char self[4096], command[4200];
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) return 1;
    self[len] = '\0';
    if (strchr(self, '\'') != NULL) return 1; /* the path goes into the command in quotes */
    snprintf(command, sizeof command, "exec '%s' --emit", self);
    if (setenv("GLIBC_TUNABLES", argv[1], 1) != 0) return 1;
    FILE* other = popen(command, "r");
    if (other == NULL) return 1;
    unsetenv("GLIBC_TUNABLES");
    long differ_exp = 0, differ_log = 0;
    for (long i = 0; i < kArguments; ++i) {
        uint64_t mine[2], theirs[2];
        next_results(mine);
        if (fread(theirs, sizeof theirs, 1, other) != 1) {
            fprintf(stderr, "the copy stopped after %ld results\n", i);
            pclose(other);
            return 1;
        }
        differ_exp += mine[0] != theirs[0];
        differ_log += mine[1] != theirs[1];
    }
    if (pclose(other) != 0) return 1;
    printf("exp %ld log %ld\n", differ_exp, differ_log);
    return 0;
}
