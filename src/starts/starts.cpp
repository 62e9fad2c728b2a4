/*
 * Runs one start of a mixture fit from a given grouping and keeps its result if it is the best so
 * far. The labels are first repaired in place so that small groups gain members, then estimates
 * are made from them and the iteration loop runs on the model in the scratch. Each outcome goes
 * into the slot of the current start as a log-likelihood and a flag, and the best posteriors are
 * copied out only after a loop that did not fail. StartScratch must be sized before a start is
 * fitted.
 */
#include "starts/starts.hpp"

#include <algorithm>

#include "base/boundary.hpp"
#include "base/status.hpp"
#include "messages/messages.hpp"

namespace mvmix {

// Fills group kgrp up to p + 2 members from groups above that size, lowest group number first, and
// returns how many donors were used up. With p = 3 and sizes 7, 2, 6, group 2 needs 3: it takes 2
// from group 1 and 1 from group 3, and the result is 2.
std::int64_t move_to_group(std::int32_t* label, std::int32_t* gsize, index_t n, std::int32_t p, index_t g,
                           std::int32_t kgrp) {
    if (kgrp < 1 || kgrp > g) return 0;
    // Sizes in 64 bits: p + 2 cannot overflow.
    const std::int64_t full = static_cast<std::int64_t>(p) + 2;
    const std::int64_t need = full - gsize[kgrp - 1];
    std::int64_t moved = 0, exhausted = 0;
    for (index_t j = 1; j <= g; ++j) {
        if (moved >= need) break;  // no later donor can give anything
        const std::int64_t spare = gsize[j - 1] - full;
        if (spare < 0) continue;
        const std::int64_t take = std::min(spare, need - moved);
        std::int64_t taken = 0;
        // Takes the donor's earliest observations and stops at its share, so a donor never falls
        // below p + 2.
        for (index_t l = 0; l < n && taken < take; ++l)
            if (label[l] == j) {
                label[l] = kgrp;
                --gsize[j - 1];
                ++gsize[kgrp - 1];
                ++moved;
                ++taken;
            }
        if (spare > 0 && gsize[j - 1] == full) ++exhausted;
    }
    return exhausted;
}

// Repairs groups with fewer than p + 1 members; one with exactly p + 1 is left alone, though a
// repair fills to p + 2. fixgrp ends as the last group found too small, even if no donor was left,
// and is untouched if there was none.
void repair_groups(index_t g, index_t n, std::int32_t p, std::int32_t* label, double& fixgrp,
                   Buffer<std::int32_t>& gsize) {
    std::fill(gsize.begin(), gsize.end(), 0);
    for (index_t j = 0; j < n; ++j)
        if (label[j] > 0 && label[j] <= g) ++gsize[static_cast<std::size_t>(label[j] - 1)];
    // Groups above p + 2 members are the only donors; once none is left, a repair moves nothing and
    // the donor scan is skipped (with a huge g it would otherwise cost g steps per group).
    const std::int64_t full = static_cast<std::int64_t>(p) + 2;
    std::int64_t donors = 0;
    for (std::int32_t size : gsize) donors += size > full ? 1 : 0;
    for (index_t k = 1; k <= g; ++k)
        if (gsize[static_cast<std::size_t>(k - 1)] < static_cast<std::int64_t>(p) + 1) {
            // A refilled group has at most p + 2 members and so never becomes a donor: the count
            // only falls.
            if (donors > 0) donors -= move_to_group(label, gsize.data(), n, p, g, static_cast<std::int32_t>(k));
            fixgrp = static_cast<double>(k);
        }
}

void StartScratch::resize(index_t n, index_t g, std::int32_t p) {
    model.resize(g, p);
    gsize = scratch<std::int32_t>(extent(g));
    run.resize(n, g, p);
}

void write_failed_start() {
    write_message({"  No solution found"}, NoteKind::failed_start, true);
    write_message({"  This start will be ignored"}, NoteKind::failed_start, false);
    write_message({"  Log Like set to Zero"}, NoteKind::failed_start, false);
}

void write_inversion_problem(std::int32_t ier) {
    write_message({"   Problem with Inversion."}, NoteKind::inversion, true);
    write_message({"   CODE ", ier}, NoteKind::inversion, false);
    write_message({"   Log likelihood set to Zero"}, NoteKind::inversion, false);
}

void write_repair_notes(double fixgrp, bool list, const std::int32_t* label, index_t n) {
    // Written this way round, the test also returns for NaN.
    if (!(fixgrp > 0.0)) return;
    write_message({"  This grouping has too few points"}, NoteKind::repair, true);
    write_message({"  in group ", fixgrp, " points will be re-allocated"}, NoteKind::repair, false);
    write_message({"  from another group"}, NoteKind::repair, false);
    if (list) {
        write_message({"  New grouping is:"}, NoteKind::repair, false);
        write_listing(label, n, NoteKind::repair);
    }
}

namespace {

// The best start so far: the first start that has not failed, or one with a larger log-likelihood
// (start c, 0-based) than the best, leaves its posteriors and degrees of freedom in the best ones.
void keep_if_best(const StartArgs& a, std::size_t c, const double* dof) {
    bool copy = false;
    // The flag must be tested as well as the value: a failed start stores 0.0, which would beat a
    // best of -500. On a tie the earlier start stays.
    if (a.havebest < 0.0 && a.startflag[c] >= 0.0) {
        a.llbest = a.llstart[c];
        a.havebest = 1.0;
        copy = true;
    } else if (a.llstart[c] > a.llbest && a.startflag[c] >= 0.0) {
        a.llbest = a.llstart[c];
        copy = true;
    }
    if (copy)
        for (index_t k = 1; k <= a.g; ++k) {
            a.dofbest[k - 1] = dof[k - 1];
            for (index_t i = 1; i <= a.n; ++i) a.taubest(i, k) = a.tau(i, k);
        }
}

}  // namespace

void fit_start(const StartArgs& a, const Settings& set, std::int32_t& ier, StartScratch& s, SlotChanges& changes) {
    const index_t n = a.n, g = a.g;
    const index_t pc = a.p > 0 ? a.p : 0;
    double fixgrp = 0.0;
    repair_groups(g, n, a.p, a.label, fixgrp, s.gsize);
    write_repair_notes(fixgrp, set.list_repairs, a.label, n);

    auto clamp_start = [&] {
        // The lower bound comes last, so that an nstart of 0 still gives start 1 and index 0.
        if (a.istart > a.nstart) a.istart = a.nstart;
        if (a.istart < 1) a.istart = 1;
    };
    auto inversion_problem = [&] {
        // The estimates can fail before the main path has clamped istart, which is the index here.
        clamp_start();
        a.llstart[a.istart - 1] = 0.0;
        a.startflag[a.istart - 1] = -1.0;
        write_inversion_problem(ier);
    };

    double loglik = 0.0;
    const LoopArgs f{.n = n,
                     .p = a.p,
                     .g = g,
                     .ncov = a.ncov,
                     .x = a.x,
                     .wt = a.wt,
                     .known = a.known,
                     .label = a.label,
                     .model = s.model.view(g, pc),
                     .tau = a.tau,
                     .loglik = &loglik,
                     .tolrec = a.tolrec,
                     .fixnull = a.fixnull};
    estimates_from_grouping(estimates_args(f), set, ier, s.run.estimates);
    if (ier != MVMIX_OK) return inversion_problem();

    changes.tolerance_pair = 2;
    Settings first_pair = set;
    first_pair.second_pair = false;
    // The loop gets its degrees of freedom in the scratch model, where keep_if_best later reads
    // them.
    std::copy(a.dof, a.dof + g, s.model.dof.begin());
    em_loop(f, first_pair, ier, s.run.loop, changes);

    clamp_start();
    const std::size_t c = static_cast<std::size_t>(a.istart - 1);
    a.llstart[c] = loglik;
    if (ier == MVMIX_ERR_NOT_PSD || ier == MVMIX_ERR_SINGULAR) {
        write_failed_start();
        a.llstart[c] = 0.0;
        a.startflag[c] = -1.0;
        return;
    }
    if (ier == MVMIX_ERR_ARGUMENT) return inversion_problem();
    if (failed(ier)) {
        // 4 and 22: reported as a failed start (status 2), without a message.
        ier = MVMIX_ERR_NOT_PSD;
        return;
    }

    keep_if_best(a, c, s.model.dof.data());
}

}  // namespace mvmix
