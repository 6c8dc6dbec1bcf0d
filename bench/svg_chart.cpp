/*
 * Builds the whole SVG as one string and writes it to the file at the end. The axis range and the
 * row heights are worked out before anything is drawn, because the document's size and the grid
 * lines depend on them. SVG paints in document order, so the grid comes first, then the rows with
 * their bars and target ticks. The passes over the cases share plotted() and plottedTarget(),
 * which keeps range, heights and bars in agreement on which ratios count and which way they point.
 */
#include "bench/svg_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>

namespace bench {

namespace {

// In SVG user units. The three columns add up to the width, 470 + 520 + 70 = 1060; kTop leaves
// room for the heading lines and the legend, which ends at y = 74, and kBottom for the decade
// labels.
constexpr double kLabelWidth = 470, kPlotWidth = 520, kValueWidth = 70, kTop = 86, kBarHeight = 11,
                 kRowGap = 9, kBottom = 40;
// Picked by a peer's position modulo 4 in legend and bars alike, so a fifth peer would share the
// first one's colour.
constexpr const char* kColours[] = {"#2b6cb0", "#dd6b20", "#718096", "#38a169"};

// Needed for text that comes from outside this function's callers' literals: a bare & or < would
// make the XML malformed.
std::string escaped(const std::string& text) {
    std::string out;
    for (char ch : text) {
        switch (ch) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += ch;
        }
    }
    return out;
}

// Four significant digits: 683.27 becomes 683.3, and trailing zeros drop out, so 470.0 is written
// as 470.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

// Three significant digits, whole numbers from 100 on.
std::string valueText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, std::fabs(value) >= 100 ? "%.0f" : "%.3g", value);
    return text;
}

// The ratio as plotted: below 1 when ours is better, whichever way the case counts.
std::optional<double> plotted(const CaseResult& c, const std::string& peer) {
    const std::optional<double> r = c.ratio(peer);
    // Zero, negative, infinite and NaN ratios have no place on a logarithmic axis and count as no
    // figure; this also protects the division below. A throughput ratio of 1.25 is plotted as 0.8.
    if (!r || *r <= 0 || !std::isfinite(*r)) return std::nullopt;
    return c.better == Better::Lower ? *r : 1.0 / *r;
}

// The first positive bound for the peer is used and turned over like the ratio: a throughput bound
// of 0.9 becomes about 1.11.
std::optional<double> plottedTarget(const CaseResult& c, const std::string& peer) {
    for (const Target& t : c.targets)
        if (t.peer == peer && t.bound > 0)
            return c.better == Better::Lower ? t.bound : 1.0 / t.bound;
    return std::nullopt;
}

}  // namespace

void writeOverviewChart(const std::string& path, const std::string& title, const RunStamp& stamp,
                        const std::vector<Peer>& peers, const std::vector<CaseResult>& cases) {
    // The axis spans whole decades around every ratio and target, at least 0.1 to 10.
    double low = 0.1, high = 10;
    for (const CaseResult& c : cases)
        for (const Peer& p : peers)
            for (const std::optional<double> v : {plotted(c, p.name), plottedTarget(c, p.name)})
                if (v) low = std::min(low, *v), high = std::max(high, *v);
    // With low at most 0.1 and high at least 10, the span is two decades or more, so x() does not
    // divide by zero. A lowest value of 0.03 has a logarithm of about -1.52 and gives a first
    // decade of -2.
    const double firstDecade = std::floor(std::log10(low)),
                 lastDecade = std::ceil(std::log10(high));
    // Takes positive values only. With decades -1 to 1, a ratio of 1 lands at 470 + 520 * 1 / 2 =
    // 730.
    const auto x = [&](double v) {
        return kLabelWidth +
               kPlotWidth * (std::log10(v) - firstDecade) / (lastDecade - firstDecade);
    };

    std::vector<double> rowHeights;
    for (const CaseResult& c : cases) {
        int bars = 0;
        for (const Peer& p : peers) bars += plotted(c, p.name) ? 1 : 0;
        // A case without bars keeps the height of one for the text that replaces them; two bars
        // take 2 * 11 + 9 = 31.
        rowHeights.push_back(std::max(bars, 1) * kBarHeight + kRowGap);
    }
    double plotHeight = 0;
    for (double h : rowHeights) plotHeight += h;
    const double width = kLabelWidth + kPlotWidth + kValueWidth,
                 height = kTop + plotHeight + kBottom;

    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) +
                      "\" height=\"" + number(height) + "\" viewBox=\"0 0 " + number(width) + " " +
                      number(height) +
                      "\" font-family=\"sans-serif\" font-size=\"11\">\n"
                      "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += "<text x=\"10\" y=\"20\" font-size=\"15\" font-weight=\"bold\">" + escaped(title) +
           "</text>\n<text x=\"10\" y=\"38\" fill=\"#555\">" + escaped(stamp.text()) +
           "</text>\n<text x=\"10\" y=\"54\" fill=\"#555\">ours / peer, medians, logarithmic; left "
           "of 1 ours is faster (throughputs turned over: peer / ours); ticks: targets</text>\n";
    double legend = 10;
    for (std::size_t p = 0; p < peers.size(); ++p) {
        svg += "<rect x=\"" + number(legend) + "\" y=\"64\" width=\"12\" height=\"10\" fill=\"" +
               kColours[p % 4] + "\"/><text x=\"" + number(legend + 16) + "\" y=\"73\">ours / " +
               escaped(peers[p].title) + "</text>\n";
        legend += 130;
    }
    // Decades are whole numbers, so the steps and the comparison with 0 are exact. Decade 0 is the
    // ratio 1, where the bars start, and gets the black line.
    for (double d = firstDecade; d <= lastDecade; ++d) {
        const std::string at = number(x(std::pow(10.0, d)));
        svg += "<line x1=\"" + at + "\" x2=\"" + at + "\" y1=\"" + number(kTop - 4) + "\" y2=\"" +
               number(kTop + plotHeight) + "\" stroke=\"" + (d == 0 ? "black" : "#ccc") +
               "\"/>\n<text x=\"" + at + "\" y=\"" + number(kTop + plotHeight + 14) +
               "\" text-anchor=\"middle\">" + number(std::pow(10.0, d)) + "</text>\n";
    }

    double y = kTop;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const CaseResult& c = cases[i];
        svg += "<text x=\"" + number(kLabelWidth - 8) + "\" y=\"" + number(y + kBarHeight - 2) +
               "\" text-anchor=\"end\">" + escaped(c.name) + "</text>\n";
        double bar = y;
        bool any = false;
        for (std::size_t p = 0; p < peers.size(); ++p) {
            const std::optional<double> v = plotted(c, peers[p].name);
            if (!v) continue;
            any = true;
            // A bar may run left or right from 1, but an SVG width cannot be negative, so the ends
            // are ordered first. The least width of 1 keeps a ratio close to 1 visible.
            const double from = std::min(x(1), x(*v)), to = std::max(x(1), x(*v));
            svg += "<rect x=\"" + number(from) + "\" y=\"" + number(bar + 1) + "\" width=\"" +
                   number(std::max(to - from, 1.0)) + "\" height=\"" + number(kBarHeight - 2) +
                   "\" fill=\"" + kColours[p % 4] + "\"/>\n";
            // Comes after its bar so that it is painted on top, and reaches 2 units beyond it
            // above and below. A peer without a ratio was skipped above and gets no tick.
            if (const std::optional<double> t = plottedTarget(c, peers[p].name))
                svg += "<line x1=\"" + number(x(*t)) + "\" x2=\"" + number(x(*t)) + "\" y1=\"" +
                       number(bar - 1) + "\" y2=\"" + number(bar + kBarHeight + 1) +
                       "\" stroke=\"black\" stroke-width=\"2\"/>\n";
            // Prints the plotted value, so a throughput shows peer / ours here too.
            svg += "<text x=\"" + number(kLabelWidth + kPlotWidth + 6) + "\" y=\"" +
                   number(bar + kBarHeight - 2) + "\" fill=\"" + kColours[p % 4] + "\">" +
                   valueText(*v) + "</text>\n";
            bar += kBarHeight;
        }
        // `bar` has not moved in this case, so the text takes the place of the first bar.
        if (!any)
            svg += "<text x=\"" + number(kLabelWidth + 4) + "\" y=\"" + number(y + kBarHeight - 2) +
                   "\" fill=\"#777\">" +
                   (c.ours ? "ours only: " + escaped(valueText(*c.ours) + " " + c.unit)
                           : std::string("no figure of ours")) +
                   "</text>\n";
        y += rowHeights[i];
    }
    svg += "</svg>\n";
    std::ofstream out(path);
    out << svg;
    // The flush brings buffered text out while an error can still be reported; a file that failed
    // to open is caught here as well, since the stream stays in its failed state.
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace bench
