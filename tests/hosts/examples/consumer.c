/* A C host of mvmix: fits two normal components to eight numbers with zorna_. */
#include <math.h>
#include <stdio.h>

#include <mvmix.h>

int main(void) {
    /* x(n,p) column-major: eight observations of one variable, two clear groups. */
    double x[8] = {1.0, 1.2, 0.8, 1.1, 5.0, 5.2, 4.9, 5.1};
    int32_t n = 8, p = 1, g = 2, fixnull = 0;
    double mu0[2] = {0.0, 4.0}, sigma0[2] = {1.0, 1.0}, prop0[2] = {0.5, 0.5};
    double aic, bic, loglik, mu[2], sigma[2], prop[2], tau[16];
    int32_t label[8];

    zorna_(x, &n, &p, &g, mu0, sigma0, prop0, &fixnull, &aic, &bic, &loglik, mu, sigma, prop,
           label, tau);
    printf("loglik %.4f  aic %.4f  bic %.4f\n", loglik, aic, bic);
    printf("means %.4f %.4f  variances %.4f %.4f  proportions %.2f %.2f\n", mu[0], mu[1],
           sigma[0], sigma[1], prop[0], prop[1]);
    printf("labels");
    for (int i = 0; i < n; ++i) printf(" %d", label[i]);
    /* The control block is a plain array of 44 slots: the fit driver set the message unit. */
    printf("\nmessage unit %d\n", store2_[MVMIX_SLOT_UNIT - 1]);

    /* The groups are far apart: the fit ends at the group means. */
    int ok = fabs(mu[0] - 1.025) < 1e-12 && fabs(mu[1] - 5.05) < 1e-12 &&
             store2_[MVMIX_SLOT_UNIT - 1] == 22;
    for (int i = 0; i < n; ++i) ok = ok && label[i] == (i < 4 ? 1 : 2);
    return ok ? 0 : 1;
}
