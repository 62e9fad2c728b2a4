// The program's one way into the library: the fitting workflow of mvmix.h (mvfit_, mvselect_,
// mvpredict_, mvnotes_, mvdefaults_). The search, the screening of collapsed components and the
// model choice are the library's; this file only lays out the arrays and reads back the results.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dataset.hpp"
#include "mvmix.h"

namespace mvmix_fit {

// What the user asked for. Option entries left at 0 take the library's defaults.
struct FitRequest {
    std::vector<int> gs{3};  // one g: a fit; several (or several structures): model choice
    std::vector<int> ncovs{2};
    std::optional<double> dof;  // t components with these degrees of freedom
    std::int32_t seed = 1;
    int threads = 1;
    std::int32_t iopt[MVMIX_NIOPT] = {};
    double ropt[MVMIX_NROPT] = {};

    bool selects() const { return gs.size() > 1 || ncovs.size() > 1; }
    int max_g() const;
};

// The fitted model (of the one fit, or the model chosen by BIC) and what the library said about it.
struct FitResult {
    int status = 0;       // the library's status (0 or -101 fitted; positive: no fit)
    int g = 0, ncov = 0;  // of the returned model
    int n = 0, p = 0;
    std::vector<double> mu, sigma, prop, tau;  // mu(g,p), sigma(g,p,p), prop(g), tau(n,g)
    std::vector<std::int32_t> label;
    double loglik = 0, aic = 0, bic = 0;
    std::int32_t info[MVMIX_NINFO] = {};
    double rinfo[MVMIX_NRINFO] = {};
    // Model choice: BIC, log-likelihood and status of cell (i,j) = (gs[i], ncovs[j]).
    std::vector<double> bictab, lltab;
    std::vector<std::int32_t> sttab;
    int ibest = 0, jbest = 0;
    // The notes of the call: a count per kind and the lines.
    std::int32_t note_counts[MVMIX_NOTE_KINDS] = {};
    std::string notes;

    bool fitted() const { return status <= 0; }
    bool has_parameters() const {
        return status <= 0 || status == MVMIX_FIT_FINAL_FAILED || status == MVMIX_FIT_FINAL_COLLAPSED;
    }
    int in(int k) const { return info[k - 1]; }
    double rin(int k) const { return rinfo[k - 1]; }
    double mean(int comp, int k) const { return mu[static_cast<std::size_t>(k - 1) * g + (comp - 1)]; }
    double cov(int comp, int r, int c) const {
        return sigma[(static_cast<std::size_t>(c - 1) * p + (r - 1)) * g + (comp - 1)];
    }
    double posterior(int i, int comp) const { return tau[static_cast<std::size_t>(comp - 1) * n + (i - 1)]; }
};

// Rows classified and scored under a fitted model.
struct Prediction {
    int status = 0;
    int n = 0, g = 0;
    std::vector<double> tau, logdens;  // tau(n,g)
    std::vector<std::int32_t> label;
    double loglik = 0;
    std::int32_t info[MVMIX_NINFO] = {};
    double rinfo[MVMIX_NRINFO] = {};
};

// The defaults the library's 0 entries stand for.
struct LayerDefaults {
    std::int32_t iopt[MVMIX_NIOPT] = {};
    double ropt[MVMIX_NROPT] = {};
    // The library's ranges (mvlimits_): of each iopt entry other than 0, the largest of each ropt
    // entry, the default seed, the ceiling of the degrees of freedom and the largest thread count.
    std::int32_t ilow[MVMIX_NIOPT] = {}, ihigh[MVMIX_NIOPT] = {};
    double rhigh[MVMIX_NROPT] = {};
    std::int32_t seed = 0, max_threads = 0;
    double dof_ceiling = 0.0;
};
LayerDefaults layer_defaults();

// Told before each cell of a model choice is fitted (cell 0-based, of cells, with its g and
// structure) and once at the end (cell == cells).
using CellProgress = std::function<void(int cell, int cells, int g, int ncov)>;

// The fit (one g and one structure) or the model choice over the grid. The weights and known
// labels of the data (when it has them) are passed with their options set. With a progress
// function a model choice runs one cell at a time, with the same results as one call.
FitResult fit_layer(const Dataset& data, const FitRequest& request, const CellProgress* progress = nullptr);

// The rows of newdata (the fitted variables, in the same order) under the fitted model.
Prediction predict_layer(const Dataset& newdata, const FitResult& fit, const FitRequest& request);

// The fitted columns with every missing value (NaN) at its conditional mean under the fitted model
// (mvimpute_), x(n,p) column by column; status the library's.
std::vector<double> impute_layer(const Dataset& data, const FitResult& fit, int& status);

// The library's meaning of a status of the fitting workflow, for messages.
std::string status_text(const FitResult& fit, const Dataset& data);

}  // namespace mvmix_fit
