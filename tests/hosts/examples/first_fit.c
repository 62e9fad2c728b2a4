/* The first fit in C: two normal components fitted to eight numbers by mvfit_, the library's
 * seeded multi-start search, with every option at its default. */
#include <stdio.h>

#include <mvmix.h>

int main(void) {
    double x[8] = {1.0, 1.2, 0.8, 1.1, 5.0, 5.2, 4.9, 5.1}; /* x(n,p), column-major */
    int32_t n = 8, p = 1, g = 2, ncov = 2, seed = 1, nthreads = 0;
    int32_t iopt[MVMIX_NIOPT] = {0}, info[MVMIX_NINFO], label[8], ier;
    double ropt[MVMIX_NROPT] = {0}, rinfo[MVMIX_NRINFO];
    double mu[2], sigma[2], prop[2], tau[16], loglik, aic, bic;

    mvfit_(x, &n, &p, &g, &ncov, NULL, NULL, NULL, &seed, &nthreads, iopt, ropt, mu, sigma, prop,
           tau, label, &loglik, &aic, &bic, info, rinfo, &ier);
    if (ier > 0) {
        printf("no fit: status %d\n", ier);
        return 1;
    }
    printf("loglik %.4f  bic %.4f\n", loglik, bic);
    printf("means %.4f %.4f  proportions %.2f %.2f\n", mu[0], mu[1], prop[0], prop[1]);
    printf("labels");
    for (int i = 0; i < n; ++i) printf(" %d", label[i]);
    printf("\n");
    return 0;
}
