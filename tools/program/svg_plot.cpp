/*
 * Turns a fitted mixture and its data into one SVG string, built by appending elements in painting
 * order, since later SVG elements cover earlier ones. The entry point first widens two intervals
 * over the observations and ellipse boxes, then fixes one axis mapping per variable; the ticks,
 * points, ellipses and crosses are placed through these two mappings, so both must exist before
 * drawing starts. Point thinning is decided separately from row labels, and its result also sets
 * the point style and the legend note. Labels outside 1..g are treated as unclassified throughout.
 */
#include "svg_plot.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "text.hpp"

namespace mvmix_fit {

namespace {

// Page layout in pixels.
constexpr double kWidth = 760.0, kHeight = 540.0;
// The plotting frame in page coordinates; the space right of kRight holds the legend, and the
// space left of kLeft and below kBottom holds tick labels and axis names.
constexpr double kLeft = 80.0, kRight = 560.0, kTop = 50.0, kBottom = 470.0;
constexpr double kPi = 3.14159265358979323846;

const char* const kPalette[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                                "#8c564b", "#e377c2", "#17becf", "#bcbd22", "#7f7f7f"};
constexpr const char* kUnclassifiedColour = "#b0b0b0";

// Components are numbered from 1, so component 1 takes palette entry 0 and component 11 wraps
// round to the same colour. The test for comp < 1 must come first, because comp - 1 is converted
// to an unsigned type by the modulo.
const char* colour_of(int comp) {
    return comp < 1 ? kUnclassifiedColour : kPalette[(comp - 1) % std::size(kPalette)];
}

// Used to size the axes before any mapping exists, hence data coordinates; the drawn shape is
// computed again in pixels by draw_ellipse.
struct Ellipse {
    bool valid = false;
    double cx = 0, cy = 0;          // centre in data coordinates
    double half_x = 0, half_y = 0;  // half-widths of the bounding box in data coordinates
};

// One axis: the data interval shown and its mapping onto pixels.
struct Axis {
    double low = 0, high = 0;  // data interval
    double pixel_low = 0, pixel_high = 0;
    double map(double v) const { return pixel_low + (v - low) / (high - low) * (pixel_high - pixel_low); }
    // Signed pixels per data unit: negative for the vertical axis, whose pixel_low is the bottom
    // of the frame and thus the larger pixel value.
    double scale() const { return (pixel_high - pixel_low) / (high - low); }
};

// A step of 1, 2 or 5 times a power of ten that gives about five intervals over span.
double tick_step(double span) {
    // For a span of 37, raw is 7.4, magnitude 1 and fraction 7.4, so the step is 5. For a span of
    // 40 the fraction is 8, which rounds up to 10.
    const double raw = span / 5.0;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double fraction = raw / magnitude;
    const double nice = fraction < 1.5 ? 1.0 : fraction < 3.5 ? 2.0 : fraction < 7.5 ? 5.0 : 10.0;
    return nice * magnitude;
}

Axis make_axis(double low, double high, double pixel_low, double pixel_high, const std::string& name) {
    if (!(high > low)) {  // one value only: show a unit interval (or 10% of it) around it
        const double half = low != 0.0 ? std::fabs(low) * 0.1 : 1.0;
        low -= half;
        high += half;
    }
    const double margin = (high - low) * 0.05;
    Axis axis{low - margin, high + margin, pixel_low, pixel_high};
    const double s = axis.scale();
    // An infinite or NaN range, or one so narrow that the scale overflows, would put unusable
    // coordinates into the document. The scale is compared with zero rather than tested for being
    // positive, because the vertical axis has a negative one.
    if (!std::isfinite(axis.high - axis.low) || !std::isfinite(s) || s == 0.0)
        fail_input(
            format("--plot: the values of %s cannot be drawn (their range is too wide or too "
                   "narrow)",
                   quoted(name).c_str()));
    return axis;
}

// Ten significant digits hide the rounding noise of a multiplied tick: 3 * 0.1 prints as 0.3, not
// 0.30000000000000004.
std::string number_text(double v) { return format("%.10g", v); }

void draw_axes(std::string& svg, const Axis& x, const Axis& y, const std::string& xname,
               const std::string& yname) {
    svg += format(
        "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"none\" "
        "stroke=\"#000\"/>\n",
        kLeft, kTop, kRight - kLeft, kBottom - kTop);
    const auto ticks = [](const Axis& a) {
        std::vector<double> values;
        // Ticks are the multiples of the step inside the interval: for 44.5 to 55.5 the step is 2
        // and the ticks run from 46 to 54.
        const double step = tick_step(a.high - a.low);
        if (!(step > 0.0) || !std::isfinite(step)) return values;
        // Each value is computed as k * step, not by repeated addition, so errors do not build up.
        // The cap of 20 also ends the loop when k is so large that adding 1 no longer changes it.
        for (double k = std::ceil(a.low / step); values.size() < 20; k += 1.0) {
            const double v = k * step + 0.0;  // + 0.0 turns -0 into 0
            if (v > a.high) break;
            values.push_back(v);
        }
        return values;
    };
    svg += "<g class=\"ticks\" font-family=\"sans-serif\" font-size=\"12\">\n";
    for (double v : ticks(x)) {
        const double px = x.map(v);
        svg += format("<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#000\"/>", px, kBottom, px,
                      kBottom + 6);
        svg += format("<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\">%s</text>\n", px, kBottom + 20,
                      number_text(v).c_str());
    }
    for (double v : ticks(y)) {
        const double py = y.map(v);
        svg += format("<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#000\"/>", kLeft - 6, py,
                      kLeft, py);
        svg += format(
            "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"end\" dominant-baseline=\"middle\">"
            "%s</text>\n",
            kLeft - 9, py, number_text(v).c_str());
    }
    svg += "</g>\n";
    svg += format(
        "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\" font-family=\"sans-serif\" "
        "font-size=\"14\">%s</text>\n",
        (kLeft + kRight) / 2, kBottom + 45, xml_escape(xname).c_str());
    svg += format(
        "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\" font-family=\"sans-serif\" "
        "font-size=\"14\" transform=\"rotate(-90 %.2f %.2f)\">%s</text>\n",
        25.0, (kTop + kBottom) / 2, 25.0, (kTop + kBottom) / 2, xml_escape(yname).c_str());
}

// The rows go down the page from a shared y that each entry moves on by 22 pixels, so the notes
// after the entries are placed relative to wherever the list ended. With two components y goes
// from 60 to 104, and the mean note stands at 114.
void draw_legend(std::string& svg, const FitResult& r, bool any_unclassified, int shown, int n) {
    double y = kTop + 10;
    svg += "<g class=\"legend\" font-family=\"sans-serif\" font-size=\"13\">\n";
    const auto entry = [&](const char* colour, const std::string& text) {
        svg += format(
            "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"5\" fill=\"%s\"/>"
            "<text x=\"%.2f\" y=\"%.2f\" dominant-baseline=\"middle\">%s</text>\n",
            kRight + 25, y, colour, kRight + 37, y, xml_escape(text).c_str());
        y += 22;
    };
    // Components count from 1, while r.prop is indexed from 0.
    for (int comp = 1; comp <= r.g; ++comp)
        entry(colour_of(comp), format("component %d (%.3f)", comp, r.prop[comp - 1]));
    if (any_unclassified) entry(kUnclassifiedColour, "unclassified");
    svg += format("<text x=\"%.2f\" y=\"%.2f\">+ component mean</text>\n", kRight + 20, y + 10);
    svg += format("<text x=\"%.2f\" y=\"%.2f\">ellipse: 95%% region</text>\n", kRight + 20, y + 28);
    if (shown < n)
        svg += format(
            "<text class=\"thinned\" x=\"%.2f\" y=\"%.2f\">%d of %d points</text>\n"
            "<text x=\"%.2f\" y=\"%.2f\">shown, each component</text>\n"
            "<text x=\"%.2f\" y=\"%.2f\">in its share</text>\n",
            kRight + 20, y + 46, shown, n, kRight + 20, y + 64, kRight + 20, y + 82);
    svg += "</g>\n";
}

// The widest extent of the rotated ellipse along one axis depends on that variable's variance
// alone, so the covariance is not needed: a variance of 4 gives a half-width of sqrt(5.991 * 4),
// about 4.90. A negative variance or non-finite value leaves valid false, and the caller then
// ignores this box.
Ellipse ellipse_of(const FitResult& r, int comp, int vx, int vy) {
    Ellipse e;
    e.cx = r.mean(comp, vx);
    e.cy = r.mean(comp, vy);
    const double sxx = r.cov(comp, vx, vx);
    const double syy = r.cov(comp, vy, vy);
    e.half_x = std::sqrt(kChiSquare2Dof95 * sxx);
    e.half_y = std::sqrt(kChiSquare2Dof95 * syy);
    e.valid = std::isfinite(e.cx) && std::isfinite(e.cy) && std::isfinite(e.half_x) && std::isfinite(e.half_y);
    return e;
}

// The ellipse {v : (v - m)' S^-1 (v - m) <= q} in pixel coordinates: the covariance mapped onto
// the page, its eigenvalues giving the half-axes and its leading eigenvector the rotation.
void draw_ellipse(std::string& svg, const Axis& x, const Axis& y, const FitResult& r, int comp, int vx, int vy) {
    // Since ky is negative, b has the opposite sign to the covariance. A positive correlation
    // therefore gives a negative angle, which SVG draws as an ellipse rising to the right.
    const double kx = x.scale(), ky = y.scale();
    const double a = kx * kx * r.cov(comp, vx, vx);
    const double b = kx * ky * r.cov(comp, vx, vy);
    const double d = ky * ky * r.cov(comp, vy, vy);
    // The eigenvalues of the symmetric matrix with diagonal a, d and off-diagonal b are centre +
    // radius and centre - radius. With a = 5, b = 2, d = 2 they are 3.5 + 2.5 = 6 and 3.5 - 2.5 =
    // 1, and the rotation is half of atan2(4, 3), about 26.6 degrees.
    const double centre = (a + d) / 2.0;
    const double radius = std::hypot((a - d) / 2.0, b);
    const double major = std::sqrt(kChiSquare2Dof95 * (centre + radius));
    // Rounding can push the smaller eigenvalue of a nearly singular matrix just below zero;
    // without the clamp its root would be NaN and the component would lose its ellipse and cross.
    const double minor = std::sqrt(kChiSquare2Dof95 * std::max(centre - radius, 0.0));
    const double degrees = 0.5 * std::atan2(2.0 * b, a - d) * 180.0 / kPi;
    const double px = x.map(r.mean(comp, vx)), py = y.map(r.mean(comp, vy));
    if (!(std::isfinite(major) && std::isfinite(minor) && std::isfinite(degrees) && std::isfinite(px) &&
          std::isfinite(py)))
        return;
    // A wide white stroke under the coloured one keeps both visible over dense points.
    const std::string shape = format(
        "cx=\"%.2f\" cy=\"%.2f\" rx=\"%.2f\" ry=\"%.2f\" "
        "transform=\"rotate(%.4f %.2f %.2f)\" fill=\"none\"",
        px, py, major, minor, degrees, px, py);
    const std::string cross =
        format("d=\"M %.2f %.2f H %.2f M %.2f %.2f V %.2f\"", px - 7, py, px + 7, px, py - 7, py + 7);
    svg += format("<ellipse class=\"halo\" %s stroke=\"#fff\" stroke-width=\"4\"/>\n", shape.c_str());
    svg += format("<ellipse class=\"ellipse\" %s stroke=\"%s\" stroke-width=\"1.5\"/>\n", shape.c_str(),
                  colour_of(comp));
    svg += format("<path class=\"halo\" %s stroke=\"#fff\" stroke-width=\"5\"/>\n", cross.c_str());
    svg +=
        format("<path class=\"mean\" %s stroke=\"%s\" stroke-width=\"2.5\"/>\n", cross.c_str(), colour_of(comp));
}

}  // namespace

// Leaves small data whole and otherwise samples each group deterministically, so the same labels
// give the same rows. The total may pass kPlotAllPoints, because small groups are raised to the
// minimum.
std::vector<int> plotted_rows(const std::vector<std::int32_t>& label, int g) {
    const int n = static_cast<int>(label.size());
    std::vector<int> rows;
    if (n <= kPlotAllPoints) {
        for (int i = 0; i < n; ++i) rows.push_back(i);
        return rows;
    }
    // Index 0 holds the unclassified rows.
    const auto group = [&](int i) { return label[i] >= 1 && label[i] <= g ? label[i] : 0; };
    // The 64-bit type matters for the product count * kPlotAllPoints, which would overflow an int
    // beyond about 429,000 rows.
    std::vector<long long> count(g + 1, 0), keep(g + 1, 0), seen(g + 1, 0);
    for (int i = 0; i < n; ++i) ++count[group(i)];
    // With 20000 rows split 15000, 4900 and 100, the groups keep 3750, 1225 and 100; the last
    // one's share would be just 25. A group with any rows keeps at least one.
    for (int c = 0; c <= g; ++c)
        keep[c] = std::min(count[c], std::max<long long>(kPlotMinPoints, count[c] * kPlotAllPoints / n));
    // The j-th row of a group (0-based) is drawn when floor((j + 1) keep / count) steps up.
    for (int i = 0; i < n; ++i) {
        const int c = group(i);
        const long long j = seen[c]++;
        // Keeping 2 of 5 rows gives the quotients 0, 0, 1, 1, 2, so the third and fifth are drawn.
        // The steps add up to exactly keep[c], and count[c] cannot be zero here because row i
        // itself was counted.
        if ((j + 1) * keep[c] / count[c] > j * keep[c] / count[c]) rows.push_back(i);
    }
    return rows;
}

// Variables and observations are 1-based in data.at, r.mean and r.cov, but names and labels are
// indexed from 0. The label vector must have one entry per observation, in the same order.
std::string svg_plot(const Dataset& data, const FitResult& r, int vx, int vy) {
    const std::string& xname = data.names[vx - 1];
    const std::string& yname = data.names[vy - 1];

    // The shown intervals hold every observation and every ellipse's bounding box.
    double xlow = INFINITY, xhigh = -INFINITY, ylow = INFINITY, yhigh = -INFINITY;
    for (int i = 1; i <= data.n; ++i) {
        xlow = std::min(xlow, data.at(i, vx));
        xhigh = std::max(xhigh, data.at(i, vx));
        ylow = std::min(ylow, data.at(i, vy));
        yhigh = std::max(yhigh, data.at(i, vy));
    }
    for (int comp = 1; comp <= r.g; ++comp) {
        const Ellipse e = ellipse_of(r, comp, vx, vy);
        if (!e.valid) continue;
        xlow = std::min(xlow, e.cx - e.half_x);
        xhigh = std::max(xhigh, e.cx + e.half_x);
        ylow = std::min(ylow, e.cy - e.half_y);
        yhigh = std::max(yhigh, e.cy + e.half_y);
    }
    const Axis x = make_axis(xlow, xhigh, kLeft, kRight, xname);
    // Bottom and top are passed in this order because SVG's y grows downward, so larger values
    // land higher on the page.
    const Axis y = make_axis(ylow, yhigh, kBottom, kTop, yname);

    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
        "viewBox=\"0 0 %.0f %.0f\">\n",
        kWidth, kHeight, kWidth, kHeight);
    // The names go in raw and the finished title is escaped once; escaping them beforehand as well
    // would turn an ampersand into doubled entities.
    svg += format(
        "<title>%s</title>\n",
        xml_escape(format("mvmix-fit: %d components, %s against %s", r.g, yname.c_str(), xname.c_str())).c_str());
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
    svg += format(
        "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\" font-family=\"sans-serif\" "
        "font-size=\"15\">%s</text>\n",
        (kLeft + kRight) / 2, kTop - 18,
        xml_escape(format("%d-component mixture fit of %s", r.g, data.source.c_str())).c_str());
    draw_axes(svg, x, y, xname, yname);

    // Looking at the drawn rows is enough to decide on the legend entry, since thinning never
    // removes a non-empty group entirely.
    bool any_unclassified = false;
    const std::vector<int> rows = plotted_rows(r.label, r.g);
    const bool thinned = static_cast<int>(rows.size()) < data.n;
    svg += format("<g class=\"points\" fill-opacity=\"%s\">\n", thinned ? "0.5" : "0.7");
    for (int row : rows) {
        const int i = row + 1;
        const int label = r.label[row] >= 1 && r.label[row] <= r.g ? r.label[row] : 0;
        if (label == 0) any_unclassified = true;
        svg += format("<circle class=\"point\" cx=\"%.2f\" cy=\"%.2f\" r=\"%s\" fill=\"%s\"/>\n",
                      x.map(data.at(i, vx)), y.map(data.at(i, vy)), thinned ? "2" : "3", colour_of(label));
    }
    svg += "</g>\n<g class=\"components\">\n";
    for (int comp = 1; comp <= r.g; ++comp) draw_ellipse(svg, x, y, r, comp, vx, vy);
    svg += "</g>\n";
    draw_legend(svg, r, any_unclassified, static_cast<int>(rows.size()), data.n);
    svg += "</svg>\n";
    return svg;
}

}  // namespace mvmix_fit
