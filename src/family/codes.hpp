// The covariance models of the fitting workflow, by their ncov codes: 1 EEE, 2 VVV, 3 EEI, 4 VVI
// (the four structures of the steps, whose arithmetic they keep), 5 EII, 6 VII, 7 VEI, 8 EVI,
// 9 VEE, 10 EVE, 11 VVE, 12 EEV, 13 VEV, 14 EVV (the M-steps of the family), 15 E and 16 V (one
// variable: structures 1 and 2 themselves).
#pragma once

#include <cstdint>

#include "base/views.hpp"
#include "family/family.hpp"
#include "mvmix.h"

namespace mvmix {

inline constexpr std::int32_t kModelCodes = 16;

inline constexpr family::Model kFamilyModels[kModelCodes] = {
    family::Model::EEE, family::Model::VVV, family::Model::EEI, family::Model::VVI,
    family::Model::EII, family::Model::VII, family::Model::VEI, family::Model::EVI,
    family::Model::VEE, family::Model::EVE, family::Model::VVE, family::Model::EEV,
    family::Model::VEV, family::Model::EVV, family::Model::E,   family::Model::V};

// The family's model of a code 1..16.
inline family::Model family_model_of(std::int32_t ncov) { return kFamilyModels[ncov - 1]; }

// Whether a code is a model that the workflow fits to p variables (15 and 16 for p = 1 only, 5..14
// for p of 2 or more, 1..4 for every p).
inline bool model_code_fits(std::int32_t ncov, std::int32_t p) {
    if (ncov < 1 || ncov > kModelCodes) return false;
    if (ncov <= 4) return true;
    return family::model_fits_order(family_model_of(ncov), p);
}

// Whether the code's M-step is one of the family's own (5..14) rather than a structure of the
// steps.
inline bool family_step(std::int32_t ncov) { return ncov >= 5 && ncov <= 14; }

// The structure of the steps that a code runs: its own for 1..4 and 15, 16 (1 and 2); for the
// family's models the structure of the starts' estimates from a grouping (4 for the diagonal
// models EII, VII, VEI, EVI, 2 for the others), which the first M-step replaces by the model.
inline std::int32_t steps_structure(std::int32_t ncov) {
    if (ncov <= 4) return ncov;
    if (ncov == 15) return 1;
    if (ncov == 16) return 2;
    return ncov <= 8 ? 4 : 2;
}

// The iterative M-steps of the family in the workflow (VEI, VEE, VEV alternate volumes and shape
// or matrix; EVE, VVE majorise the common orientation), each warm-started from the M-step before
// it in the same EM: they stop when no volume or eigenvalue changes by more than 1.49e-8 (the
// square root of the double epsilon) relative in one iteration. In the final fit at most 1000
// alternations (VEI, VEE, VEV) or 20000 majorisations (EVE, VVE); in each start's short EM at most
// 5 majorisations, so that a start's M-step under EVE or VVE may be a generalised one (it lowers
// the criterion without reaching its minimum; the next M-step goes on from its orientation).
inline constexpr double kFamilyStepTolerance = 1.4901161193847656e-08;
inline constexpr family::IterationControl kFinalFamilyControl{.tolerance = kFamilyStepTolerance,
                                                              .max_iterations = 1000,
                                                              .max_majorisations = 20000,
                                                              .warm_start = true};
// The M-step of mvbparams_ has no earlier M-step to go on from: EVE and VVE start from the
// eigenvectors of the summed scatter every time.
inline constexpr family::IterationControl kBlockFamilyControl{.tolerance = kFamilyStepTolerance,
                                                              .max_iterations = 1000,
                                                              .max_majorisations = 20000,
                                                              .warm_start = false};
inline constexpr family::IterationControl kStartFamilyControl{.tolerance = kFamilyStepTolerance,
                                                              .max_iterations = 1000,
                                                              .max_majorisations = 5,
                                                              .warm_start = true};

// The family's M-step as the EM loop's structure hook (LoopArgs::structure, m_step_with): one per
// thread of EMs, begun afresh before each EM so that no orientation carries from one EM to the next.
struct FamilyStep {
    family::Model model = family::Model::E;
    family::IterationControl control{};
    family::MStepScratch scratch;
    std::int32_t p = 0;
    index_t g = 0;
    std::int32_t not_converged = 0;   // M-steps of this EM that stopped at their cap
    bool last_not_converged = false;  // whether the last one did
    // Ready for one EM of code ncov (5..14) with p variables and g components.
    void begin(std::int32_t ncov, std::int32_t p_, index_t g_, const family::IterationControl& c) {
        model = family_model_of(ncov);
        control = c;
        control.warm_start = true;
        p = p_;
        g = g_;
        scratch.resize(p_, g_);
        scratch.orientation_of = family::Model::E;
        not_converged = 0;
        last_not_converged = false;
    }
    // The hook: the model's matrices from the per-component ones; a matrix that is not positive
    // definite (or a volume that is 0 or not finite) is the inversion's failure.
    static std::int32_t structure(void* context, const Cube<double>& sigma, const double* sumtau, double sumwt) {
        auto* self = static_cast<FamilyStep*>(context);
        const family::MStepResult r = family::family_structure(self->model, self->p, self->g, sigma, sumtau, sumwt,
                                                               self->control, self->scratch);
        self->last_not_converged = r.status == family::Status::kNotConverged;
        if (self->last_not_converged) ++self->not_converged;
        switch (r.status) {
            case family::Status::kConverged:
            case family::Status::kNotConverged: return MVMIX_OK;
            case family::Status::kEmptyComponent: return MVMIX_ERR_EMPTY_COMPONENT;
            default: return MVMIX_ERR_NOT_PSD;
        }
    }
};

// Whether the model's form survives a change of the scale of each variable (S Sigma_k S of the
// model's matrices is again of the model's form): false for EII, VII, EVE, VVE, EEV and VEV, whose
// volumes, shapes or orientations are tied in ways a scaling of single variables breaks. Those are
// fitted in coordinates that divide every variable by one common scale.
inline bool scale_invariant(std::int32_t ncov) {
    return !(ncov == 5 || ncov == 6 || ncov == 10 || ncov == 11 || ncov == 12 || ncov == 13);
}

// Whether every component has a diagonal matrix under the model (the screening tests variances).
inline bool diagonal_model(std::int32_t ncov) { return ncov == 3 || ncov == 4 || (ncov >= 5 && ncov <= 8); }

// Whether every component has the same matrix under the model (the screening tests it once).
inline bool pooled_model(std::int32_t ncov) { return ncov == 1 || ncov == 3 || ncov == 5 || ncov == 15; }

// The share of the rows below which the screening calls a component collapsed, too few to
// determine what the model lets it have of its own: p + 1 under VVV and EVV (a whole matrix, or
// all but its volume), 2 under the other models in which anything varies (a diagonal, a volume,
// a shape or an orientation: VVI, VII, VEI, EVI, VEE, EVE, VVE, EEV, VEV, and V), none when every
// component has the same matrix.
inline double rows_needed(std::int32_t ncov, std::int32_t p) {
    if (ncov == 2 || ncov == 14 || ncov == 16) return static_cast<double>(p) + 1.0;
    if (ncov == 4 || ncov == 6 || (ncov >= 7 && ncov <= 13)) return 2.0;
    return 0.0;
}

}  // namespace mvmix
