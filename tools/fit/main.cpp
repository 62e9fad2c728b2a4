// mvmix-fit: fits a mixture of multivariate normal (or t) distributions to a CSV table.
//
//   mvmix-fit [options] [FILE.csv]      (see --help; without FILE the built-in iris data)
//
// The program reaches the library only through its public interface, mvmix.h.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "csv_table.hpp"
#include "dataset.hpp"
#include "embedded_iris.hpp"
#include "message_file.hpp"
#include "options.hpp"
#include "output_file.hpp"
#include "report.hpp"
#include "search.hpp"
#include "svg_plot.hpp"
#include "text.hpp"

namespace mvmix_fit {
namespace {

// Fewer starts than this finish too quickly to need a progress line.
constexpr int kProgressMinStarts = 10;

Dataset load_data(const Options& o) {
    const std::string source = o.csv_path ? (*o.csv_path == "-" ? std::string("standard input")
                                                                : quoted(*o.csv_path))
                                          : std::string("the built-in iris data");
    const std::string text = o.csv_path ? read_file(*o.csv_path) : std::string(kEmbeddedIris);
    const CsvTable table = parse_csv(text, source);
    return make_dataset(table, source, o.columns, o.class_column);
}

void check_data_suits(const Dataset& data, const Options& o) {
    if (data.n < o.g)
        fail_input(format("%s has %d row%s, fewer than the %d components asked for",
                          data.source.c_str(), data.n, data.n == 1 ? "" : "s", o.g));
}

// The 1-based plot variables, checked before any work is done.
std::pair<int, int> plot_variables(const Dataset& data, const Options& o) {
    if (data.p < 2) fail_input("--plot needs at least two fitted variables");
    if (o.plot_vars.empty()) return {1, 2};
    int v[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        // find_column gives a 1-based position, and 0 stands for no match.
        v[k] = find_column(data.names, o.plot_vars[k]);
        if (v[k] == 0)
            fail_input(format("--plot-vars: %s is not a fitted variable (they are 1 to %d)",
                              quoted(o.plot_vars[k]).c_str(), data.p));
    }
    // The positions are compared, not the texts: when the first fitted variable is called a, the
    // pair a,1 differs as text but gives position 1 twice.
    if (v[0] == v[1]) fail_input("--plot-vars needs two different variables");
    return {v[0], v[1]};
}

FitSettings settings_from(const Options& o) {
    FitSettings s;
    s.g = o.g;
    s.ncov = o.ncov;
    s.starts = o.starts;
    s.seed = o.seed;
    s.tol = o.tol;
    s.max_iter = o.max_iter;
    s.dof = o.t_dof;
    s.message_unit = o.messages_path ? kMessageUnit : 0;  // unit 0 is standard error
    s.list_repairs = o.messages_path.has_value();
    if (isatty(STDERR_FILENO) && o.g > 1 && o.starts >= kProgressMinStarts) {
        // The carriage return comes last, so a library line written during the start overwrites
        // the progress text instead of being appended to it.
        s.progress = [](int start, int starts) {
            std::fprintf(stderr, "start %d/%d\r", start, starts);
            std::fflush(stderr);
        };
    }
    return s;
}

// Ends the progress line, however the search ends.
struct ProgressLineCloser {
    const FitSettings& s;
    ~ProgressLineCloser() {
        if (s.progress) std::fprintf(stderr, "%*s\r", 24, "");
    }
};

// The fit, with the library's lines sent to the messages file when one is given.
FitResult run_fit(const Dataset& data, const FitSettings& s,
                  const std::optional<std::string>& messages_path) {
    std::optional<MessageFile> messages;
    if (messages_path) {
        messages.emplace(*messages_path);
        messages->enter();
    }
    FitResult fit;
    try {
        ProgressLineCloser closer{s};
        fit = fit_mixture(data, s);
    } catch (...) {
        if (messages) messages->finish();  // the lines explain why no start succeeded
        throw;
    }
    if (messages) messages->finish();
    return fit;
}

int run(int argc, const char* const* argv) {
    const Options o = parse_options(argc, argv);
    if (o.help) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }
    const Dataset data = load_data(o);
    check_data_suits(data, o);
    std::pair<int, int> plot_vars{0, 0};
    if (o.plot_path) plot_vars = plot_variables(data, o);

    std::unique_ptr<OutputFile> plot_file;
    if (o.plot_path) plot_file = std::make_unique<OutputFile>(*o.plot_path, "plot");

    const FitSettings settings = settings_from(o);
    const FitResult fit = run_fit(data, settings, o.messages_path);
    write_report(stdout, data, settings, fit);
    std::fflush(stdout);
    if (plot_file) {
        plot_file->write(svg_plot(data, settings, fit, plot_vars.first, plot_vars.second));
        plot_file->commit();
    }
    if (fit.status > 0) {
        std::fprintf(stderr, "mvmix-fit: the final fit stopped with status %d; the estimates shown "
                     "are those of the last completed step\n", fit.status);
        return kExitFitFailed;
    }
    if (fit.degenerate > 0) {
        std::fprintf(stderr, "mvmix-fit: component %d of the final fit collapsed onto a subspace "
                     "(a singular covariance matrix); its log-likelihood is not meaningful\n",
                     fit.degenerate);
        return kExitFitFailed;
    }
    if (!std::isfinite(fit.loglik)) {
        std::fprintf(stderr, "mvmix-fit: the fit did not give a finite log-likelihood\n");
        return kExitFitFailed;
    }
    return 0;
}

}  // namespace
}  // namespace mvmix_fit

// Every exception ends here as one line on standard error and an exit status. Failure carries its
// own status; bad_alloc has to be caught before std::exception, its base class, or its message
// would never be used.
int main(int argc, char** argv) {
    try {
        return mvmix_fit::run(argc, argv);
    } catch (const mvmix_fit::Failure& e) {
        std::fprintf(stderr, "mvmix-fit: %s\n", e.what());
        return e.exit_status();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "mvmix-fit: out of memory\n");
        return mvmix_fit::kExitBadInput;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mvmix-fit: %s\n", e.what());
        return mvmix_fit::kExitBadInput;
    }
}
