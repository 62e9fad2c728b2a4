/* The C side of the cross-host test: every case of DIR/cases.txt (written by cases.py prepare)
 * through mvfit_ or mvselect_ with THREADS threads, printed in the canonical form of cases.py.
 *
 *   cross_host DIR THREADS
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mvmix.h>

enum {
    SEED = 11
};

/* Returns a heap buffer that the caller must free. A file that is missing or shorter than bytes
   ends the whole program with status 1, so callers need no check of their own; bytes beyond that
   length are ignored. */
static void *read_file(const char *dir, const char *name, const char *ext, size_t bytes) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%s%s", dir, name, ext);
    FILE *f = fopen(path, "rb");
    /* malloc(0) may return NULL, which the next test would take for a failure, so an empty request
       still allocates one byte. */
    void *buffer = malloc(bytes ? bytes : 1);
    if (!f || !buffer || fread(buffer, 1, bytes, f) != bytes) {
        fprintf(stderr, "cannot read %s\n", path);
        exit(1);
    }
    fclose(f);
    return buffer;
}

/* NaN and the infinities are spelt out because printf's own text for them differs between C
   libraries. Seventeen significant digits are enough to recover a finite double exactly. */
static void num(double v) {
    if (isnan(v))
        printf(" nan");
    else if (isinf(v))
        printf(v > 0 ? " inf" : " -inf");
    else
        printf(" %.17g", v);
}

static void reals(const char *key, const double *v, size_t count) {
    printf("%s", key);
    for (size_t k = 0; k < count; ++k) num(v[k]);
    printf("\n");
}

/* Returns the number of entries stored: "2,3,4" gives 3. Entries after the sixteenth are dropped,
   which keeps writes inside the callers' arrays of 16. */
static int parse_list(const char *text, int32_t *out) {
    int count = 0;
    char buffer[256];
    /* strtok overwrites the separators in its argument, so it works on a copy. */
    snprintf(buffer, sizeof buffer, "%s", text);
    for (char *item = strtok(buffer, ","); item && count < 16; item = strtok(NULL, ","))
        out[count++] = (int32_t)atoi(item);
    return count;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s DIR THREADS\n", argv[0]);
        return 2;
    }
    const char *dir = argv[1];
    const int32_t threads = (int32_t)atoi(argv[2]);
    char path[4096], name[256], gtext[256], ctext[256], stext[64];
    snprintf(path, sizeof path, "%s/cases.txt", dir);
    FILE *cases = fopen(path, "r");
    if (!cases) {
        fprintf(stderr, "cannot read %s\n", path);
        return 1;
    }
    int n, p, weights, known, max_iter;
    double dofv, reg;
    /* Each width is one less than its buffer, leaving room for the terminator. The loop ends at
       the first record that does not yield all eleven fields, end of file included. */
    while (fscanf(cases, "%255s %d %d %255s %255s %lf %d %d %63s %d %lf", name, &n, &p, gtext, ctext, &dofv,
                  &weights, &known, stext, &max_iter, &reg) == 11) {
        /* A case without a seed takes the library's default, as every host does. */
        const int32_t seed = strcmp(stext, "default") == 0 ? MVMIX_DEFAULT_SEED : (int32_t)atoi(stext);
        int32_t gs[16], ncovs[16];
        const int32_t ng = parse_list(gtext, gs), nncov = parse_list(ctext, ncovs);
        int32_t gmax = 0;
        /* The output arrays are sized for the largest candidate, so whichever one is chosen fits:
           the list 2,4,3 gives 4. */
        for (int k = 0; k < ng; ++k) gmax = gs[k] > gmax ? gs[k] : gmax;
        const size_t un = (size_t)n, up = (size_t)p, ug = (size_t)gmax;
        double *x = read_file(dir, name, ".x", un * up * sizeof(double));
        /* The weight and known files are read for every case, even when its flags are zero, so
           both must exist. */
        double *wt = read_file(dir, name, ".wt", un * sizeof(double));
        int32_t *kn = read_file(dir, name, ".known", un * sizeof(int32_t));
        int32_t iopt[MVMIX_NIOPT] = {0}, info[MVMIX_NINFO] = {0}, label_count = n;
        double ropt[MVMIX_NROPT] = {0}, rinfo[MVMIX_NRINFO] = {0};
        /* The MVMIX_ positions count from 1, hence the subtraction. Options not set here stay
           zero. */
        iopt[MVMIX_IOPT_T - 1] = dofv > 0 ? 1 : 0;
        iopt[MVMIX_IOPT_WEIGHTS - 1] = weights;
        iopt[MVMIX_IOPT_KNOWN - 1] = known;
        iopt[MVMIX_IOPT_MAX_ITER - 1] = max_iter;
        ropt[MVMIX_ROPT_REG - 1] = reg;
        /* Zeroed memory keeps the printed values defined where a call leaves an output unwritten. */
        double *dof = calloc(ug, sizeof(double)), *mu = calloc(ug * up, sizeof(double));
        double *sigma = calloc(ug * up * up, sizeof(double)), *prop = calloc(ug, sizeof(double));
        double *tau = calloc(un * ug, sizeof(double));
        int32_t *label = calloc(un, sizeof(int32_t));
        /* Two lists of at most 16 entries make at most 256 pairs. */
        double bictab[256], lltab[256];
        int32_t sttab[256], ibest = 0, jbest = 0;
        for (int k = 0; k < gmax; ++k) dof[k] = dofv;
        double loglik = 0, aic = 0, bic = 0;
        int32_t ier = 0, g = gs[0];
        const int32_t n32 = n, p32 = p;
        if (ng == 1 && nncov == 1) {
            mvfit_(x, &n32, &p32, &g, &ncovs[0], wt, kn, dof, &seed, &threads, iopt, ropt, mu, sigma, prop, tau,
                   label, &loglik, &aic, &bic, info, rinfo, &ier);
        } else {
            mvselect_(x, &n32, &p32, gs, &ng, ncovs, &nncov, wt, kn, dof, &seed, &threads, iopt, ropt, bictab,
                      lltab, sttab, &ibest, &jbest, mu, sigma, prop, tau, label, &loglik, &aic, &bic, info, rinfo,
                      &ier);
            /* ibest counts from 1: with gs = 2,3,4 and ibest = 2, g becomes 3. Below 1 no
               candidate was chosen, and g = 0 leaves the parameter lines with their keys alone. */
            g = ibest >= 1 ? gs[ibest - 1] : 0;
        }
        int32_t counts[MVMIX_NOTE_KINDS] = {0}, text = 0, ntext = 0, length = 0;
        mvnotes_(counts, &text, &ntext, &length);
        const size_t ugc = (size_t)g;
        printf("case %s\nstatus %d\nused %d", name, ier, info[MVMIX_INFO_SEED - 1]);
        num(rinfo[MVMIX_RINFO_DOF - 1]);
        num(rinfo[MVMIX_RINFO_REG - 1]);
        printf("\n");
        /* Only mvselect_ fills the table; after mvfit_ it is uninitialised. */
        if (ng > 1 || nncov > 1) {
            reals("bictab", bictab, (size_t)ng * (size_t)nncov);
            printf("best %d %d\n", ibest, jbest);
        }
        printf("loglik");
        num(loglik);
        printf("\naic");
        num(aic);
        printf("\nbic");
        num(bic);
        printf("\n");
        /* Sizes follow the chosen g, not gmax: with gmax 4, g 3 and p 2, the first 6 of 8
           allocated means are printed. */
        reals("mu", mu, ugc * up);
        reals("sigma", sigma, ugc * up * up);
        reals("prop", prop, ugc);
        reals("tau", tau, un * ugc);
        printf("label");
        for (int i = 0; i < label_count; ++i) printf(" %d", label[i]);
        printf("\nnotes");
        /* Needs MVMIX_NOTE_KINDS to be at least 8. */
        for (int k = 0; k < 8; ++k) printf(" %d", counts[k]);
        printf("\n");
        free(x);
        free(wt);
        free(kn);
        free(dof);
        free(mu);
        free(sigma);
        free(prop);
        free(tau);
        free(label);
    }
    fclose(cases);
    return 0;
}
