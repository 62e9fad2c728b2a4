/*
 * Reads a saved model from JSON text into a SavedModel and refuses whatever does not fit the
 * format. read_model loads the file into memory and passes it to parse_model, which runs a
 * ModelReader over it. The reader parses the whole text into a tree first and then takes the
 * members in a fixed order, since p and g, read early, set the lengths that the names, means and
 * covariances must have. Every fault found in the tree goes through fail, which turns the offset
 * of the offending value into a line and a column.
 */
#include "model_file.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "json_reader.hpp"
#include "layer.hpp"
#include "options.hpp"
#include "text.hpp"

namespace mvmix_fit {

namespace {

using Kind = JsonValue::Kind;

// Holds references to the text and its source for one call of read. The text is needed to the end,
// because positions in messages are computed from it only when a fault is found.
class ModelReader {
public:
    ModelReader(const std::string& text, const std::string& source) : text_(text), source_(source) {}

    SavedModel read() {
        // The references taken below point into this tree, so it has to live until the model has
        // been filled.
        const JsonValue root = parse_json(text_, source_);
        if (root.kind != Kind::Object) fail(root, "a model file holds one JSON object");
        SavedModel m;
        m.source = source_;
        const JsonValue& format_name = member(root, "format", Kind::String, "the text \"mvmix-fit model\"");
        // Tested before anything else, so that some other JSON file is called that and does not
        // draw a complaint about a missing member.
        if (format_name.text != kModelFormat)
            fail(format_name, format("\"format\" is %s, not \"%s\": this is not a model file",
                                     quoted_prefix(format_name.text).c_str(), kModelFormat));
        // The range is far wider than the one version accepted, so that a file in another format
        // reaches the next test, whose message names both versions.
        const int version = integer(root, "format_version", 1, 1000000);
        if (version != kModelFormatVersion)
            fail(*root.find("format_version"), format("the model is in format %d; this mvmix-fit reads format %d",
                                                      version, kModelFormatVersion));
        // These two members only describe the file. One that is absent or of another type is
        // passed over and leaves an empty text.
        if (const JsonValue* v = root.find("program_version"); v && v->kind == Kind::String)
            m.program_version = v->text;
        if (const JsonValue* v = root.find("source"); v && v->kind == Kind::String) m.fitted_source = v->text;

        const int status = integer(root, "status", -1000000, 1000000);
        // Zero and negative values pass: they mark fits that have parameters.
        if (status > 0)
            fail(*root.find("status"), format("the saved fit failed (status %d): it has no model to use", status));
        FitResult& f = m.fit;
        f.status = status;
        // The upper limit is 2^24 = 16777216, which also keeps the conversion to int in range.
        f.p = integer(root, "p", 1, 1 << 24);
        f.g = integer(root, "g", 1, kMaxComponents);
        f.ncov = integer(root, "ncov", 1, 16);
        const int p = f.p, g = f.g;

        const JsonValue& names = array(root, "variables", p, "names of the fitted variables");
        for (const JsonValue& name : names.items) {
            if (name.kind != Kind::String || name.text.empty())
                fail(name, "\"variables\" holds a name that is not a non-empty text");
            // Names must differ because new rows are matched to the model by name; two equal names
            // would both take the same column.
            for (const std::string& earlier : m.names)
                if (earlier == name.text) fail(name, "\"variables\" names " + quoted(name.text) + " twice");
            m.names.push_back(name.text);
        }

        const JsonValue& distribution = member(root, "distribution", Kind::String, "\"normal\" or \"t\"");
        const JsonValue* dof = root.find("dof");
        // The member must be there for normal components too, where its value has to be null, so
        // an incomplete file is not mistaken for a normal model.
        if (dof == nullptr) fail(root, "the member \"dof\" is missing");
        if (distribution.text == "t") {
            // The summary writes the degrees of freedom the library used: at most its ceiling.
            const double ceiling = layer_defaults().dof_ceiling;
            // The negated range test also refuses a value that is not a number.
            if (dof->kind != Kind::Number || !(dof->number > 0.0 && dof->number <= ceiling))
                fail(*dof, format("\"dof\" of t components must be a number above 0 and at most %g", ceiling));
            m.dof = dof->number;
        } else if (distribution.text == "normal") {
            if (dof->kind != Kind::Null) fail(*dof, "\"dof\" of normal components must be null");
        } else {
            fail(distribution,
                 "\"distribution\" must be \"normal\" or \"t\", not " + quoted_prefix(distribution.text));
        }

        // Stored as the numbers of the option MVMIX_IOPT_SCALE, which the prediction receives
        // unchanged.
        const JsonValue& coordinates = member(root, "coordinates", Kind::String, "\"standardised\" or \"data\"");
        if (coordinates.text == "standardised")
            m.coordinates = 2;
        else if (coordinates.text == "data")
            m.coordinates = 1;
        else
            fail(coordinates,
                 "\"coordinates\" must be \"standardised\" or \"data\", not " + quoted_prefix(coordinates.text));

        const JsonValue& components = array(root, "components", g, "one object per component");
        // The shapes first: the arrays are laid out only for a file that holds all their numbers.
        for (int k = 0; k < g; ++k) {
            const JsonValue& c = components.items[k];
            if (c.kind != Kind::Object) fail(c, format("component %d is not an object", k + 1));
            const std::string which = format("component %d", k + 1);
            // Called only for its checks; the result is not needed until the second pass.
            array(c, "mean", p, "p numbers", which);
            const JsonValue& cov = array(c, "covariance", p, "p rows of p numbers", which);
            for (int a = 0; a < p; ++a) {
                const JsonValue& row = cov.items[a];
                if (row.kind != Kind::Array || row.items.size() != static_cast<std::size_t>(p))
                    fail(row, format("%s: row %d of \"covariance\" must be an array of %d numbers", which.c_str(),
                                     a + 1, p));
            }
        }
        // The cast comes first so that the product is formed in std::size_t; as int it could
        // overflow within the limits set for p and g.
        const std::size_t gp = static_cast<std::size_t>(g) * p;
        f.mu.assign(gp, 0.0);
        f.sigma.assign(gp * p, 0.0);
        f.prop.assign(g, 0.0);
        for (int k = 0; k < g; ++k) {
            const JsonValue& c = components.items[k];
            if (c.kind != Kind::Object) fail(c, format("component %d is not an object", k + 1));
            const std::string which = format("component %d", k + 1);
            const JsonValue& prop = member(c, "proportion", Kind::Number, "a number", which);
            // Zero is accepted; negative values are refused.
            if (!(prop.number >= 0.0)) fail(prop, which + ": \"proportion\" must be at least 0");
            f.prop[k] = prop.number;
            const JsonValue& mean = array(c, "mean", p, "p numbers", which);
            // The component index runs fastest. With g = 3 the mean of variable a = 1 in component
            // k = 2 goes to mu[1 * 3 + 2] = mu[5].
            for (int a = 0; a < p; ++a)
                f.mu[static_cast<std::size_t>(a) * g + k] = number(mean.items[a], which + ": \"mean\"");
            const JsonValue& cov = array(c, "covariance", p, "p rows of p numbers", which);
            for (int a = 0; a < p; ++a) {
                const JsonValue& row = cov.items[a];
                if (row.kind != Kind::Array || row.items.size() != static_cast<std::size_t>(p))
                    fail(row, format("%s: row %d of \"covariance\" must be an array of %d numbers", which.c_str(),
                                     a + 1, p));
                // The component runs fastest, then the row a, then the column b. With g = 3 and p
                // = 2 the entry a = 0, b = 1 of component k = 2 goes to sigma[(1 * 2 + 0) * 3 + 2]
                // = sigma[8].
                for (int b = 0; b < p; ++b)
                    f.sigma[(static_cast<std::size_t>(b) * p + a) * g + k] =
                        number(row.items[b], which + ": \"covariance\"");
            }
        }
        // The file holds no training rows, so the fit has parameters but a row count of 0.
        f.n = 0;
        return m;
    }

private:
    // Does not return, so callers may use a value right after its test.
    [[noreturn]] void fail(const JsonValue& at, const std::string& what) const {
        const JsonPosition where = json_position(text_, at.offset);
        fail_input(
            format("%s, line %ld, column %ld: %s", source_.c_str(), where.line, where.column, what.c_str()));
    }

    const JsonValue& member(const JsonValue& object, const char* name, Kind kind, const char* want,
                            const std::string& owner = "") const {
        const std::string in = owner.empty() ? "" : owner + ": ";
        const JsonValue* v = object.find(name);
        // A missing member has no position of its own, so the message points at the object that
        // should hold it.
        if (v == nullptr) fail(object, format("%sthe member \"%s\" is missing", in.c_str(), name));
        if (v->kind != kind) fail(*v, format("%s\"%s\" must be %s", in.c_str(), name, want));
        return *v;
    }

    const JsonValue& array(const JsonValue& object, const char* name, int count, const char* want,
                           const std::string& owner = "") const {
        const JsonValue& v = member(object, name, Kind::Array, want, owner);
        // Compared as std::size_t, since a long array need not fit an int. Because the count is
        // checked here, callers may index up to it freely.
        if (v.items.size() != static_cast<std::size_t>(count))
            fail(v, format("%s\"%s\" has %zu entries, but the model has %d (%s)",
                           owner.empty() ? "" : (owner + ": ").c_str(), name, v.items.size(), count, want));
        return v;
    }

    int integer(const JsonValue& object, const char* name, int low, int high) const {
        const JsonValue& v = member(object, name, Kind::Number, "a whole number");
        // The range comes first, so the cast below is always defined. 3.0 passes as 3, while 2.5
        // differs from its floor and is refused.
        if (!(v.number >= low && v.number <= high) || v.number != std::floor(v.number))
            fail(v, format("\"%s\" must be a whole number from %d to %d, not %s", name, low, high,
                           quoted_prefix(v.text).c_str()));
        return static_cast<int>(v.number);
    }

    double number(const JsonValue& v, const std::string& what) const {
        if (v.kind != Kind::Number) fail(v, what + " holds something that is not a number");
        return v.number;
    }

    // References and not copies: both strings must outlive the reader, which holds in parse_model
    // because the reader is used within one expression.
    const std::string& text_;
    const std::string& source_;
};

}  // namespace

SavedModel parse_model(const std::string& text, const std::string& source) {
    return ModelReader(text, source).read();
}

SavedModel read_model(const std::string& path) {
    const std::string source = quoted(path);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) fail_input(format("--model: cannot open %s: %s", source.c_str(), std::strerror(errno)));
    const auto close = [](std::FILE* file) { std::fclose(file); };
    // fail_input leaves by throwing, so the file is owned here and closed on every way out.
    std::unique_ptr<std::FILE, decltype(close)> owner(f, close);
    std::string text;
    char block[65536];
    while (true) {
        const std::size_t got = std::fread(block, 1, sizeof block, f);
        // A read of no bytes means either the end or an error, and only ferror tells them apart.
        if (got == 0) {
            if (std::ferror(f))
                fail_input(format("--model: cannot read %s: %s", source.c_str(), std::strerror(errno)));
            break;
        }
        // Tested before the block is appended, so the text in memory never exceeds the limit.
        if (text.size() + got > kModelFileLimit)
            fail_input(
                format("--model: %s is larger than %zu bytes: not a model file", source.c_str(), kModelFileLimit));
        text.append(block, got);
    }
    if (text.empty()) fail_input(format("--model: %s is empty", source.c_str()));
    // The prefix makes each message name the option; the plain source is put back afterwards,
    // because the report prints it.
    SavedModel m = parse_model(text, "--model: " + source);
    m.source = source;
    return m;
}

}  // namespace mvmix_fit
