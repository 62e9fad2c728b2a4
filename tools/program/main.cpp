// mvmix-fit: fits a mixture of multivariate normal (or t) distributions to a CSV table.
//
//   mvmix-fit [options] [FILE.csv]      (see --help; without FILE the built-in iris data)
//
// The program reaches the library only through its public interface, mvmix.h, and there only
// through the fitting workflow (layer.hpp): the search, the screening and the model choice are the
// library's.
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "csv_table.hpp"
#include "dataset.hpp"
#include "embedded_iris.hpp"
#include "layer.hpp"
#include "model_file.hpp"
#include "options.hpp"
#include "output_file.hpp"
#include "progress.hpp"
#include "report.hpp"
#include "svg_plot.hpp"
#include "text.hpp"

namespace mvmix_fit {
namespace {

// This text goes into messages and reports. Standard input and the built-in table are named in
// words, without quotes, so that only a real file name appears in quotes.
std::string source_name(const std::optional<std::string>& path) {
    if (!path) return "the built-in iris data";
    return *path == "-" ? std::string("standard input") : quoted(*path);
}

// The source text is worked out once and handed to both the CSV reader and make_dataset, so an
// error from either stage names the input in the same words.
Dataset load_data(const Options& o) {
    const std::string source = source_name(o.csv_path);
    // The built-in table is parsed without o.separator, so --sep has an effect on the tables read
    // from files or standard input but not on the iris data.
    const CsvTable table =
        o.csv_path ? read_csv(*o.csv_path, source, o.separator) : parse_csv(kEmbeddedIris, source);
    // The braces are filled by position: columns, class, weights, known, missing. The two optional
    // names in the middle look alike, so swapping them would still compile and would read the
    // wrong column.
    return make_dataset(table, source,
                        {o.columns, o.class_column, o.weights_column, o.known_column, o.missing_em});
}

// The new rows: the fitted variables by name, in the fitted order.
Dataset load_new_rows(const Options& o, const std::vector<std::string>& names) {
    // Both callers get here only when --predict was given; the path is dereferenced without a
    // test.
    const std::string source = quoted(*o.predict_path);
    const CsvTable table = read_csv(*o.predict_path, source, o.separator);
    // All names are looked up before any position is taken, so a missing variable is reported with
    // the text of --predict and, through separator_hint, with a clue when the table may have been
    // split at the wrong character.
    for (const std::string& name : names) {
        bool found = false;
        for (const std::string& h : table.header) found = found || h == name;
        if (!found)
            fail_input(
                format("--predict: %s has no column %s (the new rows need every fitted variable by "
                       "name)%s",
                       source.c_str(), quoted(name).c_str(), separator_hint(table).c_str()));
    }
    // Names first: a header name that is also a number would otherwise be read as a position.
    std::vector<std::string> columns;
    // Each name becomes its 1-based position as text. With the header id,a,b and the fitted
    // variables b,a the list is "3","2", which gives the new rows the variable order of the fit
    // whatever the order of the table.
    for (const std::string& name : names) {
        for (std::size_t c = 0; c < table.header.size(); ++c)
            if (table.header[c] == name) {
                // The first match wins and the break keeps it to one entry per name, so a repeated
                // header name cannot make the list longer than the fitted variables.
                columns.push_back(format("%zu", c + 1));
                break;
            }
    }
    // New rows have no class, weights or known components, hence the three empty options; only the
    // treatment of missing fields follows the command line.
    Dataset d = make_dataset(table, source, {columns, std::nullopt, std::nullopt, std::nullopt, o.missing_em});
    // The columns were asked for by position, so the names of the fit are put back here; the
    // entries stand in the same order as the positions built above.
    d.names = names;
    return d;
}

// Tests that need both the table and the options, made before the fit. o.gs must not be empty,
// since its first entry starts both extremes; parse_integer_list yields at least one value for
// every list it accepts.
void check_data_suits(const Dataset& data, const Options& o) {
    // With -g 2,5,3 this gives gmin = 2 and gmax = 5. The row count is held against the largest
    // and the known components against the smallest, because one table serves every fit of the
    // grid.
    int gmin = o.gs[0], gmax = o.gs[0];
    for (int g : o.gs) {
        gmin = std::min(gmin, g);
        gmax = std::max(gmax, g);
    }
    // With gmax = 5 a table of 4 rows is refused even if the smaller models of the list could be
    // fitted to it.
    if (data.n < gmax)
        fail_input(format("%s has %d row%s, fewer than the %d components asked for", data.source.c_str(), data.n,
                          data.n == 1 ? "" : "s", gmax));
    if (data.weights) {
        double total = 0.0;
        for (double w : *data.weights) total += w;
        // Written as a negation so that a sum that is not a number fails too. A column of zeros
        // gives 0 and is refused, and so is a sum that overflows to infinity.
        if (!(total > 0.0) || !std::isfinite(total))
            fail_input(format("the weights of column %s must add up to a positive finite number",
                              quoted(*data.weights_name).c_str()));
    }
    // A row known to belong to component 3 cannot be honoured by the fit with g = 2, so with -g
    // 2,3 it is refused, although g = 3 alone would accept it.
    if (data.known) {
        for (int i = 0; i < data.n; ++i)
            if ((*data.known)[i] > gmin)
                fail_input(format("%s, line %ld, column %s: component %d, but the fit has %d component%s",
                                  data.source.c_str(), data.lines[i], quoted(*data.known_name).c_str(),
                                  (*data.known)[i], gmin, gmin == 1 ? "" : "s"));
    }
}

// The 1-based plot variables, checked before any work is done.
std::pair<int, int> plot_variables(const Dataset& data, const Options& o) {
    // A scatter plot needs two axes, and the default pair {1, 2} below relies on this test as
    // well.
    if (data.p < 2) fail_input("--plot needs at least two fitted variables");
    if (o.plot_vars.empty()) return {1, 2};
    int v[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        // The search runs over the fitted variables, not over all columns of the table, so a
        // number here counts within the fit. A result of 0 means not found, which is why the
        // positions start at 1.
        v[k] = find_column(data.names, o.plot_vars[k]);
        if (v[k] == 0)
            fail_input(format("--plot-vars: %s is not a fitted variable (they are 1 to %d)",
                              quoted(o.plot_vars[k]).c_str(), data.p));
    }
    // The option parser has already refused two equal texts; this catches a variable given once by
    // name and once by number, which can be seen only after the lookup.
    if (v[0] == v[1]) fail_input("--plot-vars needs two different variables");
    return {v[0], v[1]};
}

// Every file named on the command line, for refuse_shared_paths.
std::vector<NamedPath> named_paths(const Options& o) {
    // The last field tells a file that is written (true) from one that is only read (false). An
    // option that names a new file has to be added here, or a clash with its path goes unnoticed.
    std::vector<NamedPath> paths;
    if (o.csv_path) paths.push_back({*o.csv_path, "the input file", false});
    if (o.predict_path) paths.push_back({*o.predict_path, "the --predict file", false});
    if (o.messages_path) paths.push_back({*o.messages_path, "--messages", true});
    if (o.plot_path) paths.push_back({*o.plot_path, "--plot", true});
    if (o.output_path) paths.push_back({*o.output_path, "--output", true});
    if (o.json_path) paths.push_back({*o.json_path, "--json", true});
    if (o.predict_output_path) paths.push_back({*o.predict_output_path, "--predict-output", true});
    if (o.model_path) paths.push_back({*o.model_path, "the --model file", false});
    if (o.save_path) paths.push_back({*o.save_path, "--save", true});
    if (o.impute_path) paths.push_back({*o.impute_path, "--impute", true});
    return paths;
}

FitRequest request_from(const Options& o) {
    // Copies the options into the form the library layer takes. Entries of iopt and ropt that are
    // not set here keep the values FitRequest starts with.
    FitRequest q;
    q.gs = o.gs;
    q.ncovs = o.ncovs;
    q.dof = o.t_dof;
    q.seed = o.seed;
    // --threads accepts 1 and above, so a value that is not positive means the option was not
    // given, and the available cores are used.
    q.threads = o.threads > 0 ? o.threads : available_cores();
    // The MVMIX_IOPT_ and MVMIX_ROPT_ constants count from 1 and these arrays from 0, so each
    // index needs the - 1; without it a value lands in the neighbouring option.
    q.iopt[MVMIX_IOPT_STARTS - 1] = o.starts;
    q.iopt[MVMIX_IOPT_START_ITER - 1] = o.start_iter;
    q.iopt[MVMIX_IOPT_MAX_ITER - 1] = o.max_iter;
    q.iopt[MVMIX_IOPT_SCALE - 1] = o.coordinates;
    q.iopt[MVMIX_IOPT_START_ROWS - 1] = o.start_rows;
    q.iopt[MVMIX_IOPT_LISTING - 1] = o.messages_path ? 1 : 0;  // listings only into a messages file
    q.ropt[MVMIX_ROPT_TOL - 1] = o.tol;
    q.ropt[MVMIX_ROPT_START_TOL - 1] = o.start_tol;
    q.ropt[MVMIX_ROPT_REG - 1] = o.reg;
    q.iopt[MVMIX_IOPT_MISSING - 1] = o.missing_em ? 1 : 0;
    return q;
}

// One line that counts the notes of the fit, or "" when there are none.
std::string notes_summary(const FitResult& r) {
    // Row k names the kind counted in note_counts[k], singular first and plural second, so the
    // rows must keep the order of the counts and the loop bound of 8 must follow the number of
    // rows.
    static const char* const kKinds[][2] = {{"repaired starting grouping", "repaired starting groupings"},
                                            {"failed start", "failed starts"},
                                            {"inversion note", "inversion notes"},
                                            {"rank note", "rank notes"},
                                            {"singular-matrix note", "singular-matrix notes"},
                                            {"fit set aside as collapsed", "fits set aside as collapsed"},
                                            {"distance-floor note", "distance-floor notes"},
                                            {"fallback to the next start", "fallbacks to the next start"}};
    std::string line;
    for (int k = 0; k < 8; ++k) {
        const int c = r.note_counts[k];
        // Kinds with a zero count are left out. Two failed starts and one rank note give "2 failed
        // starts, 1 rank note".
        if (c > 0) line += format("%s%d %s", line.empty() ? "" : ", ", c, kKinds[k][c == 1 ? 0 : 1]);
    }
    return line;
}

// For a fit that succeeded and whose notes all come from the random starts: what they mean, in
// words, since a "failed start" on its own reads like a failed fit. "" otherwise.
std::string notes_meaning(const FitResult& r) {
    // The reassuring text would mislead after a fit that did not succeed, where the notes may be
    // the very reason.
    if (!r.fitted()) return "";
    std::string said;
    // Joins the phrases with semicolons, so the first one gets no separator in front.
    auto say = [&](const char* what) { said += format("%s%s", said.empty() ? "" : "; ", what); };
    for (int k = MVMIX_NOTE_FLOOR; k <= MVMIX_NOTE_KINDS; ++k)
        if (r.note_counts[k - 1] > 0) return "";  // the final fit's own notes say more than this
    if (r.note_counts[MVMIX_NOTE_REPAIR - 1] > 0) say("a start's groups too small to fit were filled up");
    // Four kinds of note share one phrase, since each tells of a start lost to a singular matrix;
    // testing them together keeps the phrase from appearing more than once.
    if (r.note_counts[MVMIX_NOTE_FAILED_START - 1] > 0 || r.note_counts[MVMIX_NOTE_INVERSION - 1] > 0 ||
        r.note_counts[MVMIX_NOTE_RANK - 1] > 0 || r.note_counts[MVMIX_NOTE_SINGULAR - 1] > 0)
        say("a start that ran into a singular covariance matrix was left out");
    if (r.note_counts[MVMIX_NOTE_COLLAPSED - 1] > 0) say("a start with a collapsed component was set aside");
    if (said.empty()) return "";
    // The text begins with a semicolon because run prints it directly behind the counts and the
    // hint about --messages, on the same line.
    return "; normal in a random search: " + said + ", and the fit comes from the best start";
}

// What the progress line says while the model of cell `cell` of a grid is fitted.
std::string cell_text(int cell, int cells, int g, int ncov) {
    // cell counts from 0 and so equals the number of models already done: with cell = 2 and cells
    // = 6 the line reads "model 3 of 6" and ends in "2 done". The call with cell == cells marks
    // the end, and g and ncov are not used for it.
    if (cell >= cells) return format("%d of %d models fitted", cells, cells);
    return format("model %d of %d: g = %d, %s (%s); %d done", cell + 1, cells, g, structure_short_name(ncov),
                  structure_model_name(ncov), cell);
}

// --model: the rows of --predict classified under a saved model, with no fit and no table but
// theirs. The prediction is the fitting run's: the same routine with the same options.
int run_saved_model(const Options& o, ProgressLine& progress) {
    // Relies on parse_options having made sure that --predict and --predict-output are both there
    // when --model is; their paths are dereferenced without a test.
    progress.show("reading the model " + quoted(*o.model_path));
    const SavedModel model = read_model(*o.model_path);
    progress.show("reading the new rows " + quoted(*o.predict_path));
    // The names come from the model file, so the columns of the new table may stand in any order
    // and among others.
    const Dataset newdata = load_new_rows(o, model.names);
    // Opened before the classification, so a path that cannot be written stops the run before the
    // work is done. Nothing replaces the path until commit at the end.
    auto predict_file = std::make_unique<OutputFile>(*o.predict_output_path, "prediction file");
    // The request describes exactly one model, the saved one. No search option is set, since no
    // search is made.
    FitRequest request;
    request.gs = {model.fit.g};
    request.ncovs = {model.fit.ncov};
    request.dof = model.dof;
    request.threads = o.threads > 0 ? o.threads : available_cores();
    // The coordinates come from the file because the rows must be evaluated as the fit evaluated
    // its own. The treatment of missing fields comes from the command line, since it concerns the
    // new table.
    request.iopt[MVMIX_IOPT_SCALE - 1] = model.coordinates;
    request.iopt[MVMIX_IOPT_MISSING - 1] = o.missing_em ? 1 : 0;
    progress.show(format("classifying %d new rows", newdata.n));
    const Prediction prediction = predict_layer(newdata, model.fit, request);
    // The line is cleared before the report or an error is printed, so that the two do not mix on
    // a terminal.
    progress.clear();
    // Only a positive status is a failure. Throwing here leaves the prediction file uncommitted,
    // so an earlier file at that path stays as it was.
    if (prediction.status > 0)
        throw Failure(kExitFitFailed,
                      format("the new rows could not be classified (status %d)", prediction.status));
    std::fprintf(stdout, "Saved model %s%s\n", model.source.c_str(),
                 model.fitted_source.empty() ? "" : format(", fitted to %s", model.fitted_source.c_str()).c_str());
    std::fprintf(stdout, "  variables     p = %d\n", model.fit.p);
    std::fprintf(stdout, "  components    g = %d, %s\n", model.fit.g,
                 model.dof ? format("multivariate t with %g degrees of freedom", *model.dof).c_str()
                           : "multivariate normal");
    std::fprintf(stdout, "  structure     %s: %s\n", structure_label(model.fit.ncov).c_str(),
                 structure_name(model.fit.ncov));
    std::fprintf(stdout, "  coordinates   %s\n", model.coordinates == 1 ? "data units" : "standardised");
    write_prediction_report(stdout, newdata, prediction);
    std::fflush(stdout);
    // The order matters: the contents are written, the file is closed, and only then does it
    // replace its path.
    predict_file->write(prediction_csv(prediction));
    predict_file->close();
    predict_file->commit();
    return 0;
}

// Returns the exit status, or throws Failure for faults that end the run early. Checks of options,
// paths and tables come first, then the outputs are opened, then the fit is made, and the files
// replace their paths last.
int run(int argc, const char* const* argv) {
    const Options o = parse_options(argc, argv);
    if (o.help) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }
    // Has to come before the first file is opened, so that a path given twice is found while all
    // files are still untouched.
    refuse_shared_paths(named_paths(o));
    ProgressLine progress(o.progress);
    if (o.model_path) return run_saved_model(o, progress);
    progress.show("reading " + source_name(o.csv_path));
    const Dataset data = load_data(o);
    check_data_suits(data, o);
    // The names go into the JSON of the model file and are needed again to find the columns of new
    // rows, so an unusable name is refused now and not after a long fit.
    if (o.save_path)
        for (const std::string& name : data.names)
            if (!valid_utf8(name))
                fail_input(
                    format("--save: the column name %s is not valid UTF-8, so a model file cannot "
                           "hold it; rename the column",
                           quoted(name).c_str()));
    // The zeros are never plotted: they are replaced whenever --plot was given, and without it the
    // pair is not used.
    std::pair<int, int> plot_vars{0, 0};
    if (o.plot_path) plot_vars = plot_variables(data, o);
    std::optional<Dataset> newdata;
    // The new rows are read before the fit, so a missing column or a faulty field in them is
    // reported without waiting for the fit.
    if (o.predict_path) {
        progress.show("reading the new rows " + quoted(*o.predict_path));
        newdata = load_new_rows(o, data.names);
    }

    // Every output file is opened (as a temporary file beside its path) before the fit, so a path
    // that cannot be written is reported before any work is done. The files replace their paths
    // only at the end of a run that succeeds; the messages file, the record of the fit, also at the
    // end of one whose fit failed.
    std::unique_ptr<OutputFile> messages_file, plot_file, output_file, json_file, predict_file, save_file;
    if (o.messages_path) messages_file = std::make_unique<OutputFile>(*o.messages_path, "messages file");
    if (o.plot_path) plot_file = std::make_unique<OutputFile>(*o.plot_path, "plot");
    if (o.output_path) output_file = std::make_unique<OutputFile>(*o.output_path, "output file");
    if (o.json_path) json_file = std::make_unique<OutputFile>(*o.json_path, "JSON file");
    if (o.predict_output_path)
        predict_file = std::make_unique<OutputFile>(*o.predict_output_path, "prediction file");
    if (o.save_path) save_file = std::make_unique<OutputFile>(*o.save_path, "model file");
    std::unique_ptr<OutputFile> impute_file;
    if (o.impute_path) impute_file = std::make_unique<OutputFile>(*o.impute_path, "imputed table");

    const FitRequest request = request_from(o);
    // On a terminal a grid is fitted one model at a time, so the line can say which; the results
    // are those of the single call.
    const CellProgress cells = [&](int cell, int count, int g, int ncov) {
        progress.show(cell_text(cell, count, g, ncov));
    };
    // With several models to choose from, the callback above supplies the text for each one; this
    // line is for a single model, where gs[0] and ncovs[0] describe the whole job.
    if (!request.selects())
        progress.show(format("fitting g = %d, %s (%s) to %d rows", request.gs[0],
                             structure_short_name(request.ncovs[0]), structure_model_name(request.ncovs[0]),
                             data.n));
    // Without an active progress line the null pointer leaves the grid to a single call of the
    // library.
    const FitResult fit = fit_layer(data, request, progress.active() ? &cells : nullptr);
    progress.clear();
    // Written straight after the fit, before any of the exits below, each of which can then keep
    // the notes by calling keep_messages.
    if (messages_file) messages_file->write(fit.notes);
    const auto keep_messages = [&] {
        if (messages_file) messages_file->commit();
    };
    const std::string notes = notes_summary(fit);
    // Skipped when a messages file was asked for, since that file holds the notes in full. The
    // line goes to standard error and so stays out of a redirected report.
    if (!notes.empty() && !o.messages_path)
        std::fprintf(stderr, "mvmix-fit: notes of the fit: %s (--messages FILE lists them)%s\n", notes.c_str(),
                     notes_meaning(fit).c_str());

    const std::string status = status_text(fit, data);
    // Without parameters there is nothing to report, so the run ends here. A fit that has
    // parameters but did not succeed goes on to the report and ends at the failed test further
    // down.
    if (!fit.has_parameters()) {
        // These causes lie in the table or the arguments and give the exit status for unsuitable
        // input; every other cause counts as a failed fit.
        const bool bad_data = fit.status == MVMIX_FIT_CONSTANT_COLUMN ||
                              fit.status == MVMIX_FIT_DUPLICATE_COLUMN || fit.status == MVMIX_FIT_NONFINITE ||
                              fit.status == MVMIX_FIT_BAD_ARGUMENT || fit.status == MVMIX_FIT_EMPTY_ROW ||
                              fit.status == MVMIX_FIT_EMPTY_COLUMN || fit.status == MVMIX_FIT_MISSING_T;
        keep_messages();
        throw Failure(bad_data ? kExitBadInput : kExitFitFailed, status);
    }

    std::optional<Prediction> prediction;
    // For an unsuccessful fit prediction stays empty, and the later steps test it before they use
    // it.
    if (newdata && fit.fitted()) {
        progress.show(format("classifying %d new rows", newdata->n));
        prediction = predict_layer(*newdata, fit, request);
        progress.clear();
        if (prediction->status > 0) {
            keep_messages();
            throw Failure(kExitFitFailed,
                          format("the new rows could not be classified (status %d)", prediction->status));
        }
    }

    std::optional<std::vector<double>> completed;
    // completed is filled only for a successful fit, so no imputed table is made from parameters
    // that did not settle.
    if (impute_file && fit.fitted()) {
        int impute_status = 0;
        completed = impute_layer(data, fit, impute_status);
        if (impute_status > 0) {
            keep_messages();
            throw Failure(kExitFitFailed,
                          format("the missing values could not be filled (status %d)", impute_status));
        }
    }

    write_report(stdout, data, request, fit);
    if (prediction) write_prediction_report(stdout, *newdata, *prediction);
    std::fflush(stdout);
    if (plot_file) plot_file->write(svg_plot(data, fit, plot_vars.first, plot_vars.second));
    if (output_file) output_file->write(rows_csv(fit));
    if (json_file || save_file) {
        // One text serves both options, which is why a --json file can be read back by --model.
        // The pointer is null when no rows were predicted.
        const std::string summary = summary_json(data, request, fit, prediction ? &*prediction : nullptr);
        if (json_file) json_file->write(summary);
        if (save_file) save_file->write(summary);
    }
    if (predict_file && prediction) predict_file->write(prediction_csv(*prediction));
    if (impute_file && completed) impute_file->write(imputed_csv(data, *completed));
    // A fit can be reported as successful and still have an infinite or undefined log-likelihood;
    // that counts as failed too.
    const bool failed = !fit.fitted() || !std::isfinite(fit.loglik);
    if (failed) {
        keep_messages();
        if (!fit.fitted())
            std::fprintf(stderr, "mvmix-fit: %s\n", status.c_str());
        else
            std::fprintf(stderr, "mvmix-fit: the fit did not give a finite log-likelihood\n");
        // The report has been printed by now, but no file except the messages file has replaced
        // its path. The reason is already on standard error, so the status is returned and nothing
        // is thrown.
        return kExitFitFailed;
    }
    // Every file is complete before the first one replaces its path.
    OutputFile* const files[] = {messages_file.get(),
                                 plot_file.get(),
                                 output_file.get(),
                                 json_file.get(),
                                 prediction ? predict_file.get() : nullptr,
                                 save_file.get(),
                                 completed ? impute_file.get() : nullptr};
    // Null entries stand for outputs that were not asked for or have no contents. Merging the two
    // loops would let the first files replace their paths before the last ones were complete.
    for (OutputFile* f : files)
        if (f) f->close();
    for (OutputFile* f : files)
        if (f) f->commit();
    // A warning and not a failure: the outputs are already in place and the status stays 0. Both
    // values are shown so that the size of the change can be judged.
    if (fit.status == MVMIX_FIT_WARN_FLOOR)
        std::fprintf(stderr,
                     "mvmix-fit: the E-step's distance floor changed the log-likelihood: %.6f "
                     "reported, %.6f without the floor\n",
                     fit.loglik, fit.rin(MVMIX_RINFO_EXACT_LOGLIK));
    return 0;
}

}  // namespace
}  // namespace mvmix_fit

int main(int argc, char** argv) {
    try {
        // The handlers go from the particular to the general. std::bad_alloc derives from
        // std::exception, so the general handler placed first would take it.
        return mvmix_fit::run(argc, argv);
    } catch (const mvmix_fit::Failure& e) {
        std::fprintf(stderr, "mvmix-fit: %s\n", e.what());
        // A Failure carries its own exit status, so the place that found the fault decides between
        // bad input, bad usage and a failed fit.
        return e.exit_status();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "mvmix-fit: out of memory\n");
        return mvmix_fit::kExitBadInput;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mvmix-fit: %s\n", e.what());
        return mvmix_fit::kExitBadInput;
    }
}
