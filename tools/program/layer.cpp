/*
 * Turns a dataset and a request into calls of the mvmix library, whose routines take each argument
 * by address, and packs what comes back into result structs. A fit goes one of three ways: a
 * single model, a whole grid in one call, or the grid one cell at a time when progress is wanted.
 * Each way ends with the notes collected and, when a model was returned, the parameter arrays cut
 * to that model's own number of components. Prediction and imputation take such a cut result as
 * input, so a fit has to come first. Library failures are carried as status codes, which are
 * turned into sentences at the end.
 */
#include "layer.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "text.hpp"

namespace mvmix_fit {

// Needs at least one entry in gs, since the end iterator of an empty list would be dereferenced.
// For gs = {2, 5, 3} it gives 5, the size the shared buffers are allocated for.
int FitRequest::max_g() const { return *std::max_element(gs.begin(), gs.end()); }

LayerDefaults layer_defaults() {
    LayerDefaults d;
    mvdefaults_(d.iopt, d.ropt);
    mvlimits_(d.ilow, d.ihigh, d.rhigh, &d.seed, &d.dof_ceiling, &d.max_threads);
    return d;
}

namespace {

// Every argument of the library is by address: the request's values as the interface's types.
struct Arguments {
    std::int32_t n, p;
    std::int32_t iopt[MVMIX_NIOPT];
    double ropt[MVMIX_NROPT];
    std::vector<double> wt, dof;
    std::vector<std::int32_t> known;
    std::int32_t seed, threads;

    // Copies the request's options first and then overwrites the three entries that depend on
    // which optional inputs are present, so a caller's own values in those entries have no effect.
    // The object owns the arrays whose addresses go to the library and must outlive the calls.
    Arguments(const Dataset& data, const FitRequest& r, int gmax)
        : n(data.n), p(data.p), seed(r.seed), threads(r.threads) {
        std::copy(std::begin(r.iopt), std::end(r.iopt), iopt);
        std::copy(std::begin(r.ropt), std::end(r.ropt), ropt);
        // Arrays the options do not ask for are never read; they still get their full length.
        wt = data.weights ? *data.weights : std::vector<double>(data.n, 1.0);
        // Without known labels each row gets -1.
        known = data.known ? *data.known : std::vector<std::int32_t>(data.n, -1);
        // The request holds one value for the degrees of freedom, repeated here for each of the
        // gmax components; it is 0 when t components were not asked for.
        dof.assign(gmax, r.dof.value_or(0.0));
        // The MVMIX_IOPT_ constants count from 1, hence the -1 on each index.
        iopt[MVMIX_IOPT_T - 1] = r.dof ? 1 : 0;
        iopt[MVMIX_IOPT_WEIGHTS - 1] = data.weights ? 1 : 0;
        iopt[MVMIX_IOPT_KNOWN - 1] = data.known ? 1 : 0;
    }
};

// Asks twice: the first call offers room for 0 characters and brings back the counts and the
// length, the second fills a buffer of exactly that length. The characters arrive as one integer
// each and are appended to r.notes, so r.notes must be empty on entry. With no text the counts are
// still set.
void read_notes(FitResult& r) {
    std::int32_t length = 0, none = 0, unused = 0;
    mvnotes_(r.note_counts, &unused, &none, &length);
    if (length <= 0) return;
    std::vector<std::int32_t> text(static_cast<std::size_t>(length));
    std::int32_t ntext = length;
    mvnotes_(r.note_counts, text.data(), &ntext, &length);
    r.notes.reserve(text.size());
    for (std::int32_t c : text) r.notes.push_back(static_cast<char>(c));
}

}  // namespace

namespace {

// The most characters of notes the library keeps for one call (mvnotes_).
constexpr std::size_t kNoteTextLimit = std::size_t{1} << 20;

// Model choice one cell at a time: mvselect_ on each (g, structure) of the grid in the order of the
// single call (structures outer, g inner), with a report before each cell. Each cell's numbers are
// those of the single call (every cell of mvselect_ is mvfit_ with the same arguments), the choice
// is its rule (the smallest BIC among fitted cells, the first of equal ones) and the notes are the
// cells' notes one after another, as the single call keeps them.
void select_by_cells(const Dataset& data, const FitRequest& request, Arguments& a, FitResult& r,
                     const CellProgress& progress) {
    const int gmax = request.max_g();
    const std::size_t ng = request.gs.size(), nncov = request.ncovs.size();
    // Widened before multiplying, so the product is formed in size_t and not in int. With gmax = 5
    // and p = 2, mu takes 10 values and sigma 20.
    const std::size_t gp = static_cast<std::size_t>(gmax) * data.p;
    // One set of buffers, sized for the largest g, serves all cells; a cell with a smaller g fills
    // only the front part.
    std::vector<double> mu(gp), sigma(gp * data.p), prop(gmax), tau(static_cast<std::size_t>(data.n) * gmax);
    std::vector<std::int32_t> label(data.n);
    std::int32_t info[MVMIX_NINFO], notes[MVMIX_NOTE_KINDS] = {};
    double rinfo[MVMIX_NRINFO];
    std::string text;
    int ib = 0, jb = 0;
    double best_bic = 0.0;
    const std::int32_t one = 1;
    for (std::size_t j = 0; j < nncov; ++j) {
        for (std::size_t i = 0; i < ng; ++i) {
            // The cell's place in the tables, with g running fastest: with 3 values of g, i = 2
            // and j = 1 give 1 * 3 + 2 = 5.
            const std::size_t q = j * ng + i;
            progress(static_cast<int>(q), static_cast<int>(ng * nncov), request.gs[i], request.ncovs[j]);
            const std::int32_t g = request.gs[i], ncov = request.ncovs[j];
            double bic_cell = 0.0, ll_cell = 0.0, loglik = 0.0, aic = 0.0, bic = 0.0;
            std::int32_t st_cell = 0, ibest = 0, jbest = 0, ier = 0;
            // A grid of one g and one structure, so the three table arguments are plain scalars.
            // The returned ibest and jbest only refer to this 1 by 1 grid and are not used; the
            // position in the full grid comes from i and j.
            mvselect_(data.x.data(), &a.n, &a.p, &g, &one, &ncov, &one, a.wt.data(), a.known.data(), a.dof.data(),
                      &a.seed, &a.threads, a.iopt, a.ropt, &bic_cell, &ll_cell, &st_cell, &ibest, &jbest,
                      mu.data(), sigma.data(), prop.data(), tau.data(), label.data(), &loglik, &aic, &bic, info,
                      rinfo, &ier);
            // A cell that merely gave no model is let through: its status goes into the table and
            // the loop moves on. Other positive codes end the whole choice, with r.g left at 0 so
            // that the caller does not resize the arrays.
            if (ier > 0 && ier != MVMIX_FIT_NO_MODEL) {
                // The data checks, which the single call makes once before any cell: its result.
                r.status = ier;
                std::copy(std::begin(info), std::end(info), r.info);
                std::copy(std::begin(rinfo), std::end(rinfo), r.rinfo);
                r.loglik = loglik;
                r.aic = aic;
                r.bic = bic;
                std::fill(r.bictab.begin(), r.bictab.end(), 0.0);
                std::fill(r.lltab.begin(), r.lltab.end(), 0.0);
                std::fill(r.sttab.begin(), r.sttab.end(), 0);
                std::fill(std::begin(r.note_counts), std::end(r.note_counts), 0);
                r.notes.clear();
                return;
            }
            r.bictab[q] = bic_cell;
            r.lltab[q] = ll_cell;
            r.sttab[q] = st_cell;
            // A fresh object for each cell, because read_notes appends. It has to run before the
            // next mvselect_ call, as mvnotes_ has no argument saying which call is meant.
            FitResult cell_notes;
            read_notes(cell_notes);
            for (int k = 0; k < MVMIX_NOTE_KINDS; ++k) notes[k] += cell_notes.note_counts[k];
            // Cuts the joined text at the limit. With 1048000 characters already held, at most 576
            // more of the 1048576 are taken; the min keeps the unsigned subtraction from wrapping.
            text.append(cell_notes.notes, 0, kNoteTextLimit - std::min(kNoteTextLimit, text.size()));
            // The strict comparison keeps the earlier of two equal cells: BICs of 410, 402 and 402
            // choose the second. The ib == 0 test lets the first fitted cell in whatever its BIC,
            // so the starting 0.0 in best_bic is never compared.
            if (st_cell <= 0 && (ib == 0 || bic_cell < best_bic)) {
                ib = static_cast<int>(i + 1);
                jb = static_cast<int>(j + 1);
                best_bic = bic_cell;
                // Copied out at once, since the next cell writes into the same buffers.
                r.mu = mu;
                r.sigma = sigma;
                r.prop = prop;
                r.tau = tau;
                r.label = label;
                r.loglik = loglik;
                r.aic = aic;
                r.bic = bic;
                std::copy(std::begin(info), std::end(info), r.info);
                std::copy(std::begin(rinfo), std::end(rinfo), r.rinfo);
                r.status = ier;
            }
        }
    }
    progress(static_cast<int>(ng * nncov), static_cast<int>(ng * nncov), 0, 0);
    std::copy(std::begin(notes), std::end(notes), r.note_counts);
    r.notes = std::move(text);
    if (ib == 0) {
        // As the single call leaves it: no model, its outputs cleared.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        r.status = MVMIX_FIT_NO_MODEL;
        r.loglik = r.aic = r.bic = nan;
        std::fill(std::begin(r.info), std::end(r.info), 0);
        std::fill(std::begin(r.rinfo), std::end(r.rinfo), 0.0);
        r.g = r.ncov = 0;
        return;
    }
    // Kept counting from 1, as mvselect_ reports them, so 0 can mean that nothing was chosen;
    // hence the -1 in the lookups below.
    r.ibest = ib;
    r.jbest = jb;
    r.g = request.gs[ib - 1];
    r.ncov = request.ncovs[jb - 1];
}

}  // namespace

// The arrays start zeroed at the size for gmax, because the chosen g is not known until the grid
// has been run. In the result, g > 0 means only that the arrays have a layout; whether the fit
// worked is told by status.
FitResult fit_layer(const Dataset& data, const FitRequest& request, const CellProgress* progress) {
    const int gmax = request.max_g();
    Arguments a(data, request, gmax);
    FitResult r;
    r.n = data.n;
    r.p = data.p;
    const std::size_t gp = static_cast<std::size_t>(gmax) * data.p;
    r.mu.assign(gp, 0.0);
    r.sigma.assign(gp * data.p, 0.0);
    r.prop.assign(gmax, 0.0);
    r.tau.assign(static_cast<std::size_t>(data.n) * gmax, 0.0);
    r.label.assign(data.n, 0);
    std::int32_t ier = 0;
    if (!request.selects()) {
        const std::int32_t g = request.gs[0], ncov = request.ncovs[0];
        mvfit_(data.x.data(), &a.n, &a.p, &g, &ncov, a.wt.data(), a.known.data(), a.dof.data(), &a.seed,
               &a.threads, a.iopt, a.ropt, r.mu.data(), r.sigma.data(), r.prop.data(), r.tau.data(),
               r.label.data(), &r.loglik, &r.aic, &r.bic, r.info, r.rinfo, &ier);
        // Set even if the fit failed, since g was given and not chosen. Here gmax equals g, so the
        // resizing further down changes nothing.
        r.g = g;
        r.ncov = ncov;
    } else if (progress != nullptr && *progress) {
        const std::size_t cells = request.gs.size() * request.ncovs.size();
        r.bictab.assign(cells, 0.0);
        r.lltab.assign(cells, 0.0);
        r.sttab.assign(cells, 0);
        select_by_cells(data, request, a, r, *progress);
        if (r.g > 0) {
            r.mu.resize(static_cast<std::size_t>(r.g) * data.p);
            r.sigma.resize(static_cast<std::size_t>(r.g) * data.p * data.p);
            r.prop.resize(r.g);
            r.tau.resize(static_cast<std::size_t>(data.n) * r.g);
        }
        // Returns here because status and notes are already complete; reading the notes again
        // would replace the summed counts and append text a second time.
        return r;
    } else {
        const std::vector<std::int32_t> gs(request.gs.begin(), request.gs.end());
        const std::vector<std::int32_t> ncovs(request.ncovs.begin(), request.ncovs.end());
        const std::int32_t ng = static_cast<std::int32_t>(gs.size());
        const std::int32_t nncov = static_cast<std::int32_t>(ncovs.size());
        const std::size_t cells = gs.size() * ncovs.size();
        r.bictab.assign(cells, 0.0);
        r.lltab.assign(cells, 0.0);
        r.sttab.assign(cells, 0);
        std::int32_t ibest = 0, jbest = 0;
        mvselect_(data.x.data(), &a.n, &a.p, gs.data(), &ng, ncovs.data(), &nncov, a.wt.data(), a.known.data(),
                  a.dof.data(), &a.seed, &a.threads, a.iopt, a.ropt, r.bictab.data(), r.lltab.data(),
                  r.sttab.data(), &ibest, &jbest, r.mu.data(), r.sigma.data(), r.prop.data(), r.tau.data(),
                  r.label.data(), &r.loglik, &r.aic, &r.bic, r.info, r.rinfo, &ier);
        r.ibest = ibest;
        r.jbest = jbest;
        // An index outside the grid, such as the 0 set beforehand, gives g = 0, and then the
        // arrays keep their full length.
        r.g = ibest >= 1 && ibest <= ng ? gs[ibest - 1] : 0;
        r.ncov = jbest >= 1 && jbest <= nncov ? ncovs[jbest - 1] : 0;
    }
    r.status = ier;
    read_notes(r);
    // The chosen model is laid out for its own g in the first elements of each array.
    if (r.g > 0) {
        // Cutting off the tail is enough because the accessors of FitResult step by g and not by
        // gmax. With n = 100, gmax = 5 and g = 3, tau goes from 500 values to 300, and the second
        // component starts at index 100.
        r.mu.resize(static_cast<std::size_t>(r.g) * data.p);
        r.sigma.resize(static_cast<std::size_t>(r.g) * data.p * data.p);
        r.prop.resize(r.g);
        r.tau.resize(static_cast<std::size_t>(data.n) * r.g);
    }
    return r;
}

// Takes g from the fit but the t setting and the thread count from the request, so the request
// must be the one the fit was made with. The dataset's p must match the fit's, as it is passed
// along with the fit's mu and sigma.
Prediction predict_layer(const Dataset& newdata, const FitResult& fit, const FitRequest& request) {
    Prediction pr;
    pr.n = newdata.n;
    pr.g = fit.g;
    pr.tau.assign(static_cast<std::size_t>(newdata.n) * fit.g, 0.0);
    pr.logdens.assign(newdata.n, 0.0);
    pr.label.assign(newdata.n, 0);
    const std::int32_t n = newdata.n, p = newdata.p, g = fit.g, threads = request.threads;
    // The options of the fit that the evaluation reads: t components, and the coordinates in
    // which the fit evaluated its own rows (so the fitted rows come back as the fit gave them).
    std::int32_t iopt[MVMIX_NIOPT] = {};
    iopt[MVMIX_IOPT_T - 1] = request.dof ? 1 : 0;
    iopt[MVMIX_IOPT_SCALE - 1] = request.iopt[MVMIX_IOPT_SCALE - 1];
    iopt[MVMIX_IOPT_MISSING - 1] = request.iopt[MVMIX_IOPT_MISSING - 1];
    const std::vector<double> dof(g, request.dof.value_or(0.0));
    std::int32_t ier = 0;
    mvpredict_(newdata.x.data(), &n, &p, &g, fit.mu.data(), fit.sigma.data(), fit.prop.data(), dof.data(),
               &threads, iopt, pr.tau.data(), pr.label.data(), pr.logdens.data(), &pr.loglik, pr.info, pr.rinfo,
               &ier);
    pr.status = ier;
    return pr;
}

// The status is handed back through the reference, and the array is returned whatever it says, so
// callers have to look at the status before using the values. The info arrays of this call are
// dropped.
std::vector<double> impute_layer(const Dataset& data, const FitResult& fit, int& status) {
    const std::int32_t n = data.n, p = data.p, g = fit.g;
    std::vector<double> out(static_cast<std::size_t>(n) * p, 0.0);
    std::int32_t iopt[MVMIX_NIOPT] = {}, info[MVMIX_NINFO] = {};
    double rinfo[MVMIX_NRINFO] = {};
    std::int32_t ier = 0;
    mvimpute_(data.x.data(), &n, &p, &g, fit.mu.data(), fit.sigma.data(), fit.prop.data(), iopt, out.data(), info,
              rinfo, &ier);
    status = ier;
    return out;
}

// The dataset has to be the one that was fitted, since column numbers in r.info are turned into
// its names and its weights decide some of the wording.
std::string status_text(const FitResult& r, const Dataset& data) {
    // Column numbers count from 1: 2 gives the quoted names[1]. A number outside 1 to p is printed
    // as it is, so names is not read out of range.
    const auto column = [&](int k) { return k >= 1 && k <= data.p ? quoted(data.names[k - 1]) : format("%d", k); };
    switch (r.status) {
        case MVMIX_FIT_OK: return "fitted";
        case MVMIX_FIT_WARN_FLOOR: return "fitted; the distance floor changed the log-likelihood";
        case MVMIX_FIT_BAD_ARGUMENT:
            if (r.in(MVMIX_INFO_ARGUMENT) == 0) return "the library could not allocate its work space";
            // The entry is added only when one was reported: argument 12 with entry 3 reads
            // "argument 12 (entry 3)". The temporary strings behind c_str() live until the whole
            // return expression is evaluated, so the pointers stay valid inside format.
            return format("the library refused argument %d%s", r.in(MVMIX_INFO_ARGUMENT),
                          r.in(MVMIX_INFO_OPTION) > 0 ? format(" (entry %d)", r.in(MVMIX_INFO_OPTION)).c_str()
                                                      : "");
        case MVMIX_FIT_NO_START:
            return format("none of the %d random starts gave a fit: %d failed, %d had a collapsed component",
                          r.in(MVMIX_INFO_STARTS), r.in(MVMIX_INFO_FAILED), r.in(MVMIX_INFO_COLLAPSED));
        case MVMIX_FIT_FINAL_FAILED:
            return format(
                "every final fit (%d) stopped with a failure (status %d); the estimates shown are those "
                "of the last completed step",
                r.in(MVMIX_INFO_FINAL_FITS), r.in(MVMIX_INFO_EM_STATUS));
        case MVMIX_FIT_FINAL_COLLAPSED:
            return format(
                "every final fit (%d) collapsed (component %d: a singular covariance matrix or too "
                "little weight); its log-likelihood is not meaningful",
                r.in(MVMIX_INFO_FINAL_FITS), r.in(MVMIX_INFO_COMPONENT));
        case MVMIX_FIT_CONSTANT_COLUMN:
            return format("column %s is constant%s: it cannot be fitted", column(r.in(MVMIX_INFO_COLUMN)).c_str(),
                          data.weights ? " over the rows of positive weight" : "");
        case MVMIX_FIT_DUPLICATE_COLUMN:
            return format("column %s equals column %s: drop one of them", column(r.in(MVMIX_INFO_COLUMN)).c_str(),
                          column(r.in(MVMIX_INFO_OTHER_COLUMN)).c_str());
        case MVMIX_FIT_NONFINITE:
            return format("row %d of column %s is not a finite number", r.in(MVMIX_INFO_ROW),
                          column(r.in(MVMIX_INFO_COLUMN)).c_str());
        case MVMIX_FIT_NO_MODEL: return "no model of the grid could be fitted";
        case MVMIX_FIT_EMPTY_ROW:
            return format("row %d has no observed value in the fitted columns: drop it", r.in(MVMIX_INFO_ROW));
        case MVMIX_FIT_EMPTY_COLUMN:
            return format("column %s has no observed value%s: drop it", column(r.in(MVMIX_INFO_COLUMN)).c_str(),
                          data.weights ? " in the rows of positive weight" : "");
        case MVMIX_FIT_MISSING_T: return "t components are not fitted with missing values";
        // Catches codes without a sentence of their own, negative ones included, although fitted()
        // counts those as a fit.
        default: return format("the library returned status %d", r.status);
    }
}

}  // namespace mvmix_fit
