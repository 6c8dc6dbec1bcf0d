#include "bench/svg_chart.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

namespace bench {

namespace {

constexpr double kWidth = 720, kLabelWidth = 150, kValueWidth = 110, kBarHeight = 26, kGap = 10,
                 kTop = 48, kBottom = 28;

struct Bar {
    std::string label;
    std::optional<double> median;
    CaseResult::Range range;
};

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

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

// A bar's value as people read it: whole numbers from 1000 on, four digits below.
std::string valueText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, std::fabs(value) >= 1000 ? "%.0f" : "%.4g", value);
    return text;
}

std::string fileName(const std::string& caseName) {
    std::string name = caseName;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_') ch = '_';
    return name + ".svg";
}

std::string chart(const CaseResult& c, const std::vector<Bar>& bars) {
    double top = 0;
    for (const Bar& bar : bars) {
        if (bar.median) top = std::max(top, *bar.median);
        if (bar.range) top = std::max(top, bar.range->second);
    }
    if (top <= 0) top = 1;
    const double plot = kWidth - kLabelWidth - kValueWidth;
    const double height = kTop + bars.size() * (kBarHeight + kGap) + kBottom;
    auto at = [&](double value) { return kLabelWidth + plot * std::max(0.0, value) / top; };
    auto x = [&](double value) { return number(at(value)); };

    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(kWidth) +
                      "\" height=\"" + number(height) + "\" viewBox=\"0 0 " + number(kWidth) + " " +
                      number(height) +
                      "\" font-family=\"sans-serif\" font-size=\"13\">\n"
                      "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += "<text x=\"10\" y=\"22\" font-size=\"15\" font-weight=\"bold\">" + escaped(c.name) +
           "</text>\n<text x=\"10\" y=\"40\" fill=\"#555\">" + escaped(c.unit) + ", " +
           (c.better == Better::Lower ? "lower" : "higher") +
           " is better; whiskers: 10th to 90th percentile</text>\n";
    for (size_t i = 0; i < bars.size(); ++i) {
        const Bar& bar = bars[i];
        const double y = kTop + i * (kBarHeight + kGap);
        const std::string mid = number(y + kBarHeight / 2);
        svg += "<text x=\"" + number(kLabelWidth - 8) + "\" y=\"" + mid +
               "\" text-anchor=\"end\" dominant-baseline=\"middle\">" + escaped(bar.label) +
               "</text>\n";
        if (!bar.median) {
            svg += "<text x=\"" + number(kLabelWidth + 4) + "\" y=\"" + mid +
                   "\" dominant-baseline=\"middle\" fill=\"#777\">n/a</text>\n";
            continue;
        }
        const char* fill = i == 0 ? "#2b6cb0" : "#a0aec0";
        svg += "<rect x=\"" + number(kLabelWidth) + "\" y=\"" + number(y) + "\" width=\"" +
               number(plot * std::max(0.0, *bar.median) / top) + "\" height=\"" +
               number(kBarHeight) + "\" fill=\"" + fill + "\"/>\n";
        double end = *bar.median;
        if (bar.range) {
            svg += "<line x1=\"" + x(bar.range->first) + "\" x2=\"" + x(bar.range->second) +
                   "\" y1=\"" + mid + "\" y2=\"" + mid + "\" stroke=\"black\"/>\n";
            for (double tick : {bar.range->first, bar.range->second})
                svg += "<line x1=\"" + x(tick) + "\" x2=\"" + x(tick) + "\" y1=\"" + number(y + 6) +
                       "\" y2=\"" + number(y + kBarHeight - 6) + "\" stroke=\"black\"/>\n";
            end = std::max(end, bar.range->second);
        }
        svg += "<text x=\"" + number(at(end) + 6) + "\" y=\"" + mid +
               "\" dominant-baseline=\"middle\">" + valueText(*bar.median) + "</text>\n";
    }
    return svg + "</svg>\n";
}

}  // namespace

std::vector<std::string> writeSvgCharts(const std::string& directory,
                                        const std::vector<Peer>& peers,
                                        const std::vector<CaseResult>& cases) {
    std::filesystem::create_directories(directory);
    std::vector<std::string> written;
    for (const CaseResult& c : cases) {
        std::vector<Bar> bars{{"ours", c.ours, c.oursRange}};
        for (const Peer& peer : peers) {
            const CaseResult::Figures& figures = c.peer(peer.name);
            bars.push_back({peer.title, figures.median, figures.range});
        }
        const std::string path = (std::filesystem::path(directory) / fileName(c.name)).string();
        std::ofstream out(path);
        out << chart(c, bars);
        if (!out.flush()) throw std::runtime_error("cannot write " + path);
        written.push_back(path);
    }
    return written;
}

}  // namespace bench
