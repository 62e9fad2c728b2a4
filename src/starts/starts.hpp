// One start of a multi-start search, and the repair of undersized groups.
#pragma once

#include <cstdint>

#include "em/em.hpp"

namespace mvmix {

// Fills group kgrp up to p + 2 members from donors 1..g that keep p + 2, lowest-numbered
// observations first. gsize is kept up to date. kgrp outside 1..g: nothing moved. Returns the number
// of donors left with exactly p + 2 members (no longer able to give).
std::int64_t move_to_group(std::int32_t* label, std::int32_t* gsize, index_t n, std::int32_t p, index_t g,
                           std::int32_t kgrp);

// Repairs every group with fewer than p + 1 members, lower numbers first; fixgrp receives the number
// of each repaired group. Labels outside 1..g are in no group and never moved.
void repair_groups(index_t g, index_t n, std::int32_t p, std::int32_t* label, double& fixgrp,
                   Buffer<std::int32_t>& gsize);

// The notes of a start as fit_ writes them: the repair of its grouping (R1..R3 when fixgrp is
// positive, then R4 and the listing of label(1..n) when list is true), a failed start (S1..S3) and
// an inversion problem (P1..P3 with the status).
void write_repair_notes(double fixgrp, bool list, const std::int32_t* label, index_t n);
void write_failed_start();
void write_inversion_problem(std::int32_t ier);

struct StartScratch {
    ModelBuffers model;
    Buffer<std::int32_t> gsize;
    RunScratch run;
    void resize(index_t n, index_t g, std::int32_t p);
};

// The arguments of one start (the exported fit_): the fit's own, then the search's bookkeeping.
struct StartArgs {
    index_t n;
    std::int32_t p;
    index_t g;
    std::int32_t ncov;
    Matrix<const double> x;
    const double* wt;
    const std::int32_t* known;
    std::int32_t* label;
    const double* dof;
    Matrix<double> tau;
    std::int32_t nstart;
    std::int32_t& istart;
    double* llstart;
    double* startflag;
    double& llbest;
    double& havebest;
    double* dofbest;
    Matrix<double> taubest;
    const double* tolrec;
    std::int32_t fixnull;
};

// The start's loop runs under the first tolerance pair (changes says so once the estimates exist).
void fit_start(const StartArgs& a, const Settings& set, std::int32_t& ier, StartScratch& s, SlotChanges& changes);

}  // namespace mvmix
