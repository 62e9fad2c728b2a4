#include <cmath>

#include "base/status.hpp"
#include "linalg/linalg.hpp"

namespace mvmix {

void factor_packed(const double* a_, std::int32_t m, double* u_, std::int32_t& nullity, std::int32_t& ifault,
                   double& rmax, double* r_, double eta) {
    const double e = eta;
    ifault = MVMIX_ERR_ARGUMENT;
    if (m < 1) return;
    const index_t order = m;
    PackedSym<const double> a(a_, order);
    PackedSym<double> u(u_, order);
    Vector<double> r(r_, order);

    ifault = MVMIX_ERR_NOT_PSD;  // until the last column is done
    nullity = 0;
    rmax = e;
    r(1) = e;
    index_t jstart = 1;  // position where the current column of U begins
    index_t pos = 0;
    for (index_t icol = 1; icol <= order; ++icol) {
        index_t l = 0;
        double s = 0.0;
        double rsq = 0.0;
        for (index_t irow = 1; irow <= icol; ++irow) {
            ++pos;
            s = a.at(pos);
            if (irow == icol) rsq = (s * e) * (s * e);
            index_t mpos = jstart;
            // u.at(l) walks U(1..irow-1, irow), u.at(mpos) walks U(1..irow-1, icol).
            for (index_t k = 1; k <= irow - 1; ++k) {
                ++l;
                s = s - u.at(l) * u.at(mpos);
                if (irow == icol) {
                    const double t = (u.at(l) * u.at(l)) * r(k);
                    rsq = rsq + t * t;
                }
                ++mpos;
            }
            ++l;  // now on the diagonal U(irow, irow)
            if (irow == icol) break;
            if (u.at(l) != 0.0) {
                u.at(pos) = s / u.at(l);
            } else {
                // Row irow is null: the remainder must vanish to the accuracy reached so far.
                u.at(pos) = 0.0;
                if (std::fabs(s) > std::fabs(rmax * a.at(pos))) return;
            }
        }
        rsq = std::sqrt(rsq);
        if (std::fabs(s) <= kNullPivotFactor * rsq) {
            u.at(pos) = 0.0;
            ++nullity;
        } else {
            if (s < 0.0) return;
            u.at(pos) = std::sqrt(s);
            r(icol) = rsq / s;
            if (r(icol) > rmax) rmax = r(icol);
        }
        jstart += icol;
    }
    ifault = MVMIX_OK;
}

void invert_packed(const double* a, std::int32_t m, double* c_, double* w_, std::int32_t& nullity,
                   std::int32_t& ifault, double& rmax, double* factor, double eta) {
    const std::int32_t mm = m;
    ifault = MVMIX_ERR_ARGUMENT;
    if (mm <= 0) return;
    ifault = MVMIX_OK;
    factor_packed(a, mm, c_, nullity, ifault, rmax, w_, eta);
    if (ifault != MVMIX_OK) return;

    const index_t order = mm;
    const index_t nn = packed_size(order);
    PackedSym<double> c(c_, order);
    Vector<double> w(w_, order);
    for (index_t i = 0; i < nn; ++i) factor[i] = c_[i];

    // Row by row from the last: B(irow,icol) = (delta/U(irow,irow) - sum_{k>irow} U(irow,k) B(k,icol))
    // / U(irow,irow), for icol = m down to irow; ndiag is always pos(irow, irow).
    index_t irow = order;
    index_t ndiag = nn;
    while (true) {
        if (c.at(ndiag) == 0.0) {
            // Null column: zero row and column in the generalised inverse.
            index_t l = ndiag;
            for (index_t t = irow; t <= order; ++t) {
                c.at(l) = 0.0;
                l += t;
            }
        } else {
            index_t l = ndiag;
            for (index_t t = irow; t <= order; ++t) {
                w(t) = c.at(l);
                l += t;
            }
            index_t icol = order;
            index_t jcol = nn;
            index_t mdiag = nn;
            while (true) {
                l = jcol;
                double x = (icol == irow) ? 1.0 / w(irow) : 0.0;
                index_t k = order;
                while (k != irow) {
                    x = x - w(k) * c.at(l);
                    --k;
                    --l;
                    if (l > mdiag) l = l - k + 1;
                }
                c.at(l) = x / w(irow);
                if (icol == irow) break;
                mdiag -= icol;
                --icol;
                --jcol;
            }
        }
        ndiag -= irow;
        --irow;
        if (irow == 0) break;
    }
}

}  // namespace mvmix
