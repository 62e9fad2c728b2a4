// Statuses of a fit that cannot succeed: no start survives, or every final fit collapses; a
// covariance floor makes the same data fit. Never a fit with status 0 and a collapsed component.
#include <gtest/gtest.h>

#include <cmath>

#include "workflow/workflow_support.hpp"

using namespace fit_test;

namespace {

// 60 rows of a standard normal cloud (four decimals) and 8 rows on the line x2 = 4 (x1 from 3 to
// 5), or far away on x2 = 20: a component that takes the line rows has a variance of 0 (or of
// rounding) in x2, and its likelihood is unbounded.
const double kCloud[60][2] = {{-0.8019, -1.3244},
                              {-0.2484, 0.4204},
                              {1.136, 0.1097},
                              {-0.5526, -0.7848},
                              {0.7487, 1.6348},
                              {0.2728, -1.2333},
                              {-0.9583, 1.6},
                              {0.2029, -1.7321},
                              {-0.0837, -1.1632},
                              {-0.6293, -0.488},
                              {-0.7133, 0.5534},
                              {-0.0631, -0.5894},
                              {0.4096, 0.8299},
                              {-1.643, -0.2567},
                              {-0.9807, -0.1732},
                              {-1.2894, 0.0207},
                              {-0.0379, -0.3043},
                              {-1.0479, -0.3962},
                              {-1.0913, -1.3552},
                              {0.2248, -1.1093},
                              {1.1703, 0.7166},
                              {-1.9978, 0.2721},
                              {-1.1017, 0.0331},
                              {0.0436, -1.9884},
                              {-0.2334, -0.2558},
                              {0.962, -1.1814},
                              {0.738, -1.099},
                              {-0.3313, -0.8405},
                              {1.4487, 0.5682},
                              {2.4317, 0.6419},
                              {0.845, 0.8407},
                              {-0.6066, -0.07},
                              {1.3504, -0.3966},
                              {0.1888, -0.0212},
                              {0.6092, -0.3649},
                              {-0.1524, 0.2424},
                              {0.103, -0.865},
                              {0.8958, -1.2985},
                              {-1.2011, -1.2825},
                              {0.967, -0.3606},
                              {-0.971, -1.136},
                              {0.4211, -1.0548},
                              {-1.2721, 0.614},
                              {-1.1967, -0.3224},
                              {-0.0068, -0.4453},
                              {-0.0541, 1.3388},
                              {-0.5169, -1.2593},
                              {-1.8367, -0.2048},
                              {-0.3523, 0.2651},
                              {-0.4642, -0.4786},
                              {-0.7213, -0.5198},
                              {0.1602, -0.3804},
                              {0.1004, 1.9012},
                              {0.4791, -1.5761},
                              {1.7335, 0.3478},
                              {-0.9414, 0.907},
                              {0.0177, -0.6152},
                              {-0.6335, -0.9934},
                              {0.0481, 1.0688},
                              {-0.3251, 0.4208}

};

Table CloudAndLine(bool far) {
    Table t;
    t.n = 68;
    t.p = 2;
    t.x.resize(136);
    for (std::int32_t i = 1; i <= 60; ++i) {
        t.at(i, 1) = kCloud[i - 1][0];
        t.at(i, 2) = kCloud[i - 1][1];
    }
    for (std::int32_t k = 0; k < 8; ++k) {
        t.at(61 + k, 1) = 3.0 + 2.0 * k / 7.0 + (far ? 17.0 : 0.0);
        t.at(61 + k, 2) = far ? 20.0 : 4.0;
    }
    return t;
}

// The search settings are pinned, so that the cases do not move with the defaults.
Options Pinned() {
    return Options{}.set(MVMIX_IOPT_STARTS, 20).set(MVMIX_IOPT_START_ITER, 20).real(MVMIX_ROPT_START_TOL, 1e-4);
}

TEST(FitStatuses, NoStartSucceeds) {
    // The line far away: every start has a seed on it and its group is the line alone, whose matrix
    // is singular, so every start fails.
    const Table t = CloudAndLine(true);
    const Fit f = RunFit(t, 2, 2, Pinned());
    EXPECT_EQ(f.ier, MVMIX_FIT_NO_START);
    EXPECT_EQ(f.info_at(MVMIX_INFO_STARTS), 20);
    EXPECT_EQ(f.info_at(MVMIX_INFO_FAILED) + f.info_at(MVMIX_INFO_COLLAPSED), 20);
    EXPECT_TRUE(std::isnan(f.loglik) && std::isnan(f.aic) && std::isnan(f.bic));
    for (double v : f.mu) EXPECT_TRUE(std::isnan(v)) << "an output array was written";
    const Notes n = ReadNotes();
    EXPECT_EQ(n.count(MVMIX_NOTE_FAILED_START) + n.count(MVMIX_NOTE_INVERSION) + n.count(MVMIX_NOTE_COLLAPSED),
              20);
}

TEST(FitStatuses, EveryFinalFitCollapses) {
    // The line near the cloud: starts from random rows survive their short EM (k-means starts put
    // the line in a group of its own, which fails), and every final fit shrinks a component onto
    // the line. Under the floor of estep_: with the exact log densities the shrinking component
    // goes on until its matrix cannot be inverted (status 102).
    const Table t = CloudAndLine(false);
    const Fit f = RunFit(t, 2, 2, Pinned().set(MVMIX_IOPT_FLOOR, 1).set(MVMIX_IOPT_INIT, MVMIX_INIT_RANDOM_ROWS));
    ASSERT_EQ(f.ier, MVMIX_FIT_FINAL_COLLAPSED);
    const std::int32_t finals = f.info_at(MVMIX_INFO_FINAL_FITS);
    EXPECT_GE(finals, 1);
    EXPECT_EQ(finals, 20 - f.info_at(MVMIX_INFO_FAILED) - f.info_at(MVMIX_INFO_COLLAPSED));
    const std::int32_t k = f.info_at(MVMIX_INFO_COMPONENT);
    ASSERT_TRUE(k == 1 || k == 2);
    // The best start's final fit is returned for inspection: the collapsed component sits on the line.
    EXPECT_LT(f.cov(2, k, 2, 2), 1e-10);
    EXPECT_NEAR(f.mean(k, 2), 4.0, 1e-6);
    EXPECT_TRUE(std::isnan(f.loglik) && std::isnan(f.bic));
    const Notes n = ReadNotes();
    EXPECT_EQ(n.count(MVMIX_NOTE_FALLBACK), finals - 1);
    EXPECT_GE(n.count(MVMIX_NOTE_COLLAPSED), 1);
}

TEST(FitStatuses, ACovarianceFloorMakesTheSameDataFit) {
    for (bool far : {false, true}) {
        SCOPED_TRACE(far ? "far" : "near");
        const Fit f = RunFit(CloudAndLine(far), 2, 2, Pinned().real(MVMIX_ROPT_REG, 0.01));
        ASSERT_LE(f.ier, 0);
        for (std::int32_t k = 1; k <= 2; ++k) EXPECT_GE(f.cov(2, k, 2, 2), 0.01) << "component " << k;
        EXPECT_TRUE(std::isfinite(f.loglik));
    }
}

}  // namespace
