// mvmix on one benchmark workload: milliseconds per EM iteration of loop_ (structure 2, tolerance 0
// so that the iteration limit alone stops it), measured as the difference of two iteration limits
// so that set-up and finish cancel, the median over repeated runs; the log-likelihood reached; and,
// with --memory, the peak resident memory of one fit.
//
//   mvmix_side DIR NAME [--iters A B] [--repeats R] [--threads T] [--scalar] [--memory] [--phases]
//
// --scalar runs the one-lane kernels instead of the fastest the processor offers.
// --phases times the steps of an iteration one by one through the exported routines (estep_,
// capart_, mstep_) and the labels-only classification (classify_labels), then the two steps as the
// EM loop calls them (E-step without distances and with the M-step's first-pass sums, M-step using
// them: loop_estep, loop_mstep), B iterations from the common start, medians over the iterations
// after the first A. Prints one line of key=value pairs.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/control.hpp"
#include "bench_data.hpp"
#include "mvmix.h"
#include "speed/classify_fast.hpp"
#include "speed/distance_batch.hpp"
#include "speed/kernels.hpp"
#include "steps/steps.hpp"

namespace {

long resident_kb() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * 4;
}

struct Fit {
    const mvmix_bench::Workload& w;
    std::vector<double> sigmainv0, dets0, wt, mu, sigma, sigmainv, dets, prop, tau, dof;
    std::vector<std::int32_t> label, known;

    explicit Fit(const mvmix_bench::Workload& work) : w(work) {
        const int n = w.shape.n, p = w.shape.p, g = w.shape.g;
        sigmainv0.assign(w.sigma0.size(), 0.0);
        dets0.assign(g, 0.0);
        std::int32_t ier = 0, nullity = 0;
        gdet_(&p, &g, w.sigma0.data(), sigmainv0.data(), dets0.data(), &ier, &nullity);
        if (ier != 0) {
            std::fprintf(stderr, "start not invertible\n");
            std::exit(1);
        }
        wt.assign(n, 1.0);
        known.assign(n, -1);
        label.assign(n, 0);
        tau.assign(static_cast<std::size_t>(n) * g, 0.0);
        dof.assign(g, 300.0);
    }

    // One loop_ from the common start with the given iteration limit; returns seconds.
    double run(int limit, double& loglik, std::int32_t& ier) {
        const int n = w.shape.n, p = w.shape.p, g = w.shape.g, ncov = 2, fixnull = 0;
        mu = w.mu0;
        sigma = w.sigma0;
        sigmainv = sigmainv0;
        dets = dets0;
        prop = w.prop0;
        for (int k = 1; k <= 44; ++k) store2_[k - 1] = 0;
        const double tolrec[4] = {0.0, static_cast<double>(limit), 0.0, static_cast<double>(limit)};
        ier = 0;
        const auto t0 = std::chrono::steady_clock::now();
        loop_(&n, &p, &g, w.x.data(), mu.data(), sigmainv.data(), sigma.data(), dets.data(), prop.data(), &ncov,
              &ier, &loglik, label.data(), wt.data(), tau.data(), dof.data(), known.data(), tolrec, &fixnull);
        const auto t1 = std::chrono::steady_clock::now();
        return std::chrono::duration<double>(t1 - t0).count();
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s DIR NAME [--iters A B] [--repeats R] [--threads T] [--scalar] [--memory]\n",
                     argv[0]);
        return 2;
    }
    const long baseline_kb = resident_kb();
    const std::string dir = argv[1], name = argv[2];
    int a = 3, b = 13, repeats = 5, threads = 1;
    bool scalar = false, memory = false, phases = false;
    for (int k = 3; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg == "--iters" && k + 2 < argc) {
            a = std::atoi(argv[++k]);
            b = std::atoi(argv[++k]);
        } else if (arg == "--repeats" && k + 1 < argc) {
            repeats = std::atoi(argv[++k]);
        } else if (arg == "--threads" && k + 1 < argc) {
            threads = std::atoi(argv[++k]);
        } else if (arg == "--scalar") {
            scalar = true;
        } else if (arg == "--memory") {
            memory = true;
        } else if (arg == "--phases") {
            phases = true;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    if (scalar) mvmix::set_kernel_set(mvmix::KernelSet::Scalar);
    const std::int32_t t = threads;
    setthreads_(&t);

    const mvmix_bench::Workload w = mvmix_bench::read_workload(dir, name);
    const int n = w.shape.n, p = w.shape.p, g = w.shape.g;
    Fit fit(w);
    double ll = 0.0;
    std::int32_t ier = 0;

    if (memory) {
        fit.run(b, ll, ier);
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        // The caller's arrays of one fit (x, tau, wt, label, known) and the specified scratch of
        // loop_ (dist and uwt n x g, dens n x (g + 1)).
        const double mb = 1024.0 * 1024.0;
        const double data = (static_cast<double>(n) * (p + g + 1) * 8 + static_cast<double>(n) * 8) / mb;
        const double scratch = static_cast<double>(n) * (3.0 * g + 1) * 8 / mb;
        std::printf(
            "peer=mvmix name=%s threads=%d peak_rss_mb=%.1f baseline_mb=%.1f data_mb=%.1f scratch_mb=%.1f "
            "bound_mb=%.1f ier=%d\n",
            name.c_str(), threads, ru.ru_maxrss / 1024.0, baseline_kb / 1024.0, data, scratch,
            1.1 * (data + scratch), ier);
        return 0;
    }

    if (phases) {
        std::vector<double> mu = w.mu0, sigma = w.sigma0, sigmainv = fit.sigmainv0, dets = fit.dets0,
                            prop = w.prop0;
        std::vector<double> dens(static_cast<std::size_t>(n) * (g + 1)), dist(static_cast<std::size_t>(n) * g),
            uwt(dist.size()), csum(g), llhist(static_cast<std::size_t>(b) + 1);
        const int ncov = 2, fixnull = 0;
        const double sumwt = n, tflag = 1.0;
        std::vector<double> te, tc, tm, tl;
        for (int iter = 1; iter <= b; ++iter) {
            std::int32_t e_ier = 0, m_ier = 0;
            const auto t0 = std::chrono::steady_clock::now();
            estep_(&n, &p, &g, w.x.data(), mu.data(), sigmainv.data(), prop.data(), dens.data(), fit.wt.data(),
                   fit.tau.data(), fit.dof.data(), fit.known.data(), dets.data(), llhist.data(), &iter,
                   dist.data(), &e_ier);
            const auto t1 = std::chrono::steady_clock::now();
            capart_(&n, &p, &g, fit.tau.data(), fit.label.data(), csum.data());
            const auto t2 = std::chrono::steady_clock::now();
            mvmix::classify_labels(n, g, mvmix::Matrix<const double>(fit.tau.data(), n, g), fit.label.data());
            const auto t2b = std::chrono::steady_clock::now();
            mstep_(&n, &p, &g, &ncov, w.x.data(), sigma.data(), sigmainv.data(), dets.data(), mu.data(), &sumwt,
                   prop.data(), fit.tau.data(), fit.dof.data(), dist.data(), &tflag, uwt.data(), &m_ier, &fixnull);
            const auto t3 = std::chrono::steady_clock::now();
            if (iter > a) {
                te.push_back(std::chrono::duration<double>(t1 - t0).count() * 1e3);
                tc.push_back(std::chrono::duration<double>(t2 - t1).count() * 1e3);
                tl.push_back(std::chrono::duration<double>(t2b - t2).count() * 1e3);
                tm.push_back(std::chrono::duration<double>(t3 - t2b).count() * 1e3);
            }
        }
        // The steps as the EM loop calls them: the E-step without the distances (normal
        // components) and with the M-step's first-pass sums, then the M-step that uses them.
        std::vector<double> le, lm;
        {
            using namespace mvmix;
            mu = w.mu0;
            sigma = w.sigma0;
            sigmainv = fit.sigmainv0;
            dets = fit.dets0;
            prop = w.prop0;
            for (int k = 1; k <= 44; ++k) store2_[k - 1] = 0;
            EStepScratch es;
            es.resize(g);
            MStepScratch ms;
            ms.resize(g, p);
            FirstPassSums sums;
            sums.resize(g, p);
            const Matrix<const double> x(w.x.data(), n, p);
            Matrix<double> tau(fit.tau.data(), n, g), distm(dist.data(), n, g), densm(dens.data(), n, g + 1),
                uwtm(uwt.data(), n, g);
            for (int iter = 1; iter <= b; ++iter) {
                std::int32_t e_ier = 0, m_ier = 0;
                const Model model = model_of(g, p, mu.data(), sigma.data(), sigmainv.data(), dets.data(),
                                             prop.data(), fit.dof.data());
                EStepArgs ea{n, p, g, x, model, densm, fit.wt.data(), tau, fit.known.data(), &llhist[iter], distm};
                ea.store_dist = false;
                ea.first_pass = &sums;
                MStepArgs ma{n,
                             p,
                             g,
                             ncov,
                             x,
                             model,
                             sumwt,
                             Matrix<const double>(fit.tau.data(), n, g),
                             Matrix<const double>(dist.data(), n, g),
                             tflag,
                             uwtm,
                             fixnull};
                ma.first_pass = &sums;
                ma.store_unit_weights = iter == 1;
                const auto t0 = std::chrono::steady_clock::now();
                e_step(ea, Control::settings(), e_ier, es);
                const auto t1 = std::chrono::steady_clock::now();
                m_step(ma, Control::settings(), m_ier, ms);
                const auto t2 = std::chrono::steady_clock::now();
                if (iter > a) {
                    le.push_back(std::chrono::duration<double>(t1 - t0).count() * 1e3);
                    lm.push_back(std::chrono::duration<double>(t2 - t1).count() * 1e3);
                }
            }
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v.empty() ? 0.0 : v[v.size() / 2];
        };
        std::printf(
            "peer=mvmix name=%s threads=%d estep_ms=%.3f capart_ms=%.3f labels_ms=%.3f mstep_ms=%.3f "
            "loop_estep_ms=%.3f loop_mstep_ms=%.3f\n",
            name.c_str(), threads, median(te), median(tc), median(tl), median(tm), median(le), median(lm));
        return 0;
    }

    std::vector<double> per_iter;
    double ll_b = 0.0;
    for (int r = 0; r < repeats; ++r) {
        const double ta = fit.run(a, ll, ier);
        const double tb = fit.run(b, ll_b, ier);
        per_iter.push_back((tb - ta) / (b - a) * 1e3);
    }
    std::sort(per_iter.begin(), per_iter.end());
    double ll_prev = 0.0;
    fit.run(b - 1, ll_prev, ier);
    const mvmix::DistanceChoice batch = mvmix::distance_choice(mvmix::kernels(), mvmix::order_class(p));
    std::printf(
        "peer=mvmix name=%s threads=%d kernels=%s batch=%d batch_measured=%d ms_per_iter=%.4f min_ms=%.4f "
        "loglik=%.17g loglik_prev=%.17g iters=%d ier=%d\n",
        name.c_str(), threads, mvmix::kernels().name, batch.width, batch.measured ? 1 : 0,
        per_iter[per_iter.size() / 2], per_iter.front(), ll_b, ll_prev, b, ier);
    return 0;
}
