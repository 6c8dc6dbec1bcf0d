/*
 * Turns the measured figures of each case into a console table, a JSON file and the data for an
 * SVG chart. Cases hold medians, ranges and steal shares; ratios and target verdicts are not
 * stored but worked out from the medians whenever they are printed or written. A figure that was
 * not measured stays an empty optional along the whole path and comes out as n/a, null or UNKNOWN.
 * Report::add checks the peer names on entry, so that the title lookups made later, in the middle
 * of printing or writing, do not throw.
 */
#include "bench/report.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "bench/svg_chart.h"

namespace bench {

namespace {

// Handed out by reference for a peer without figures, so it must outlive the call that returns it.
const CaseResult::Figures kNoFigures;

// Larger values get fewer decimals: 123.45 prints with one, 12.345 with two, 0.5 as 0.500. A
// missing value is padded to the same width to keep the columns aligned; `width` must be at least
// 3, because width - 3 becomes an unsigned size.
std::string number(std::optional<double> value, int width) {
    if (!value) return std::string(static_cast<std::size_t>(width - 3), ' ') + "n/a";
    char text[64];
    const double v = *value;
    const int decimals = std::fabs(v) >= 100 ? 1 : std::fabs(v) >= 1 ? 2 : 3;
    std::snprintf(text, sizeof text, "%*.*f", width, decimals, v);
    return text;
}

// Escapes the quote, the backslash and control characters; bytes from 0x80 up pass through
// unchanged, so UTF-8 text stays intact.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char ch : s) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (static_cast<unsigned char>(ch) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", ch);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// JSON has no NaN or infinity, so both become null like a missing value. Six significant digits
// are kept: 1234567 is written as 1.23457e+06.
std::string jsonNumber(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) return "null";
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", *value);
    return text;
}

std::string jsonRange(const CaseResult::Range& range) {
    if (!range) return "null";
    std::string text("[");
    text.append(jsonNumber(range->first))
        .append(", ")
        .append(jsonNumber(range->second))
        .append("]");
    return text;
}

}  // namespace

// Finds the peer's entry or appends an empty one. The reference holds only until another peer is
// appended, since the vector may then move its elements.
CaseResult::Figures& CaseResult::figuresOf(const std::string& peer) {
    for (auto& [name, figures] : peerFigures)
        if (name == peer) return figures;
    return peerFigures.emplace_back(peer, Figures{}).second;
}

const CaseResult::Figures& CaseResult::peer(const std::string& peer) const {
    for (const auto& [name, figures] : peerFigures)
        if (name == peer) return figures;
    return kNoFigures;
}

// Sets the median alone; a range or steal share stored earlier for this peer stays.
void CaseResult::setPeer(const std::string& peer, std::optional<double> value) {
    figuresOf(peer).median = value;
}

void CaseResult::setOurs(const Summary& summary) {
    ours = summary.median;
    oursRange = std::make_pair(summary.p10, summary.p90);
    // A negative share stands for no figure and is not stored, so it can neither raise a warning
    // nor reach the JSON.
    if (summary.steal >= 0) oursSteal = summary.steal;
}

void CaseResult::setPeer(const std::string& peer, const Summary& summary) {
    Figures& figures = figuresOf(peer);
    figures.median = summary.median;
    figures.range = std::make_pair(summary.p10, summary.p90);
    if (summary.steal >= 0) figures.steal = summary.steal;
}

std::optional<double> CaseResult::ratio(const std::string& peer) const {
    // `this->` is needed because the parameter hides the method of the same name.
    const std::optional<double>& theirs = this->peer(peer).median;
    if (!ours || !theirs || *theirs == 0) return std::nullopt;
    return *ours / *theirs;
}

std::optional<bool> CaseResult::met(const Target& target) const {
    const std::optional<double> r = ratio(target.peer);
    if (!r) return std::nullopt;
    // The bound itself counts as met: with a bound of 0.5, 3 ms against 6 ms passes when lower is
    // better.
    return better == Better::Lower ? *r <= target.bound : *r >= target.bound;
}

void printSummary(const std::string& label, const Summary& summary, const char* unit) {
    std::printf("  %-44s %10.3f %-6s (median of %d, p10 %.3f, p90 %.3f, steal %.1f %%)\n",
                label.c_str(), summary.median, unit, summary.samples, summary.p10, summary.p90,
                summary.steal * 100);
    // Shows the line at once even when stdout is a pipe or file and therefore buffered.
    std::fflush(stdout);
}

const std::string& Report::title(const std::string& peer) const {
    for (const Peer& p : peers)
        if (p.name == peer) return p.title;
    throw std::logic_error("unknown peer " + peer);
}

std::string Report::targetText(const CaseResult& c, const Target& t) const {
    char text[96];
    // The text rounds the bound to two significant digits, while met() compares with the full
    // value: 1.234 is shown as 1.2.
    std::snprintf(text, sizeof text, "ours/%s %s %.2g", title(t.peer).c_str(),
                  c.better == Better::Lower ? "<=" : ">=", t.bound);
    return text;
}

void Report::add(CaseResult result) {
    // title() is called only for its exception. Both loops run before the push, so a rejected case
    // leaves the report unchanged.
    for (const auto& figures : result.peerFigures) title(figures.first);
    for (const Target& t : result.targets) title(t.peer);
    cases.push_back(std::move(result));
}

// Values are stored as finished JSON text, which writeJson copies out without quoting again.
void Report::fact(const std::string& key, const std::string& value) {
    facts.emplace_back(key, quoted(value));
}

void Report::fact(const std::string& key, double value) {
    facts.emplace_back(key, jsonNumber(value));
}

void Report::print() const {
    // The column widths 10 and 8 in the headings match those passed to number() below; change them
    // together.
    std::printf("\n%-58s %-8s %10s", "case", "unit", "ours");
    for (const Peer& p : peers) std::printf(" %10s", p.title.c_str());
    for (const Peer& p : peers) std::printf(" %8s", ("/" + p.title).c_str());
    std::printf("\n");
    for (const CaseResult& c : cases) {
        std::printf("%-58s %-8s %s", c.name.c_str(), c.unit.c_str(), number(c.ours, 10).c_str());
        for (const Peer& p : peers) std::printf(" %s", number(c.peer(p.name).median, 10).c_str());
        for (const Peer& p : peers) std::printf(" %s", number(c.ratio(p.name), 8).c_str());
        std::printf("\n");
    }
    std::printf(
        "\nratios are ours / peer; for times lower is better, for GB/s higher\n\ntargets:\n");
    for (const CaseResult& c : cases) {
        for (const Target& t : c.targets) {
            // `!ok` asks whether there is a verdict at all, `*ok` what it is.
            const std::optional<bool> ok = c.met(t);
            std::printf("  %-8s %-20s %s\n",
                        !ok   ? "UNKNOWN"
                        : *ok ? "met"
                              : "MISSED",
                        targetText(c, t).c_str(), c.name.c_str());
        }
    }
    if (!notes.empty()) std::printf("\n");
    for (const std::string& n : notes) std::printf("%s\n", n.c_str());
    for (const CaseResult& c : cases) {
        const auto warn = [&](const std::string& who, const std::optional<double>& steal) {
            if (steal && *steal > kStealWarning)
                std::printf("WARNING: %.1f %% steal time while %s ran %s\n", *steal * 100,
                            who.c_str(), c.name.c_str());
        };
        warn("ours", c.oursSteal);
        for (const Peer& p : peers) warn(p.name, c.peer(p.name).steal);
    }
}

void Report::writeJson(const std::string& path, const RunStamp& stamp) const {
    const std::filesystem::path file(path);
    // An ofstream does not create directories; a bare file name has no parent and skips this step.
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << "{\n  \"commit\": " << quoted(stamp.commit) << ",\n  \"date\": " << quoted(stamp.date)
        << ",\n";
    // Facts become top-level keys beside "commit", "date", "cases" and "notes", so their keys must
    // differ from these and from each other.
    for (const auto& [key, value] : facts) out << "  " << quoted(key) << ": " << value << ",\n";
    out << "  \"cases\": [";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const CaseResult& c = cases[i];
        out << (i ? ",\n" : "\n") << "    {\"name\": " << quoted(c.name)
            << ", \"unit\": " << quoted(c.unit)
            << ", \"better\": " << quoted(c.better == Better::Lower ? "lower" : "higher")
            << ", \"ours\": " << jsonNumber(c.ours) << ",\n     \"peers\": {";
        // Loops over the report's peers rather than the case's own figures, so each case object
        // has the same keys, with null for a peer it left out.
        for (std::size_t p = 0; p < peers.size(); ++p)
            out << (p ? ", " : "") << quoted(peers[p].name) << ": "
                << jsonNumber(c.peer(peers[p].name).median);
        out << "}, \"ratios\": {";
        for (std::size_t p = 0; p < peers.size(); ++p)
            out << (p ? ", " : "") << quoted(peers[p].name) << ": "
                << jsonNumber(c.ratio(peers[p].name));
        out << "},\n     \"p10_p90\": {\"ours\": " << jsonRange(c.oursRange);
        for (const Peer& p : peers)
            out << ", " << quoted(p.name) << ": " << jsonRange(c.peer(p.name).range);
        out << "},\n     \"steal\": {\"ours\": " << jsonNumber(c.oursSteal);
        for (const Peer& p : peers)
            out << ", " << quoted(p.name) << ": " << jsonNumber(c.peer(p.name).steal);
        out << "},\n     \"targets\": [";
        for (std::size_t t = 0; t < c.targets.size(); ++t) {
            const std::optional<bool> ok = c.met(c.targets[t]);
            out << (t ? ", " : "") << "{\"target\": " << quoted(targetText(c, c.targets[t]))
                << ", \"met\": "
                << (!ok   ? "null"
                    : *ok ? "true"
                          : "false")
                << "}";
        }
        out << "]}";
    }
    out << "\n  ],\n  \"notes\": [";
    for (std::size_t i = 0; i < notes.size(); ++i)
        out << (i ? ",\n" : "\n") << "    " << quoted(notes[i]);
    out << "\n  ]\n}\n";
    if (!out) throw std::runtime_error("cannot write " + path);
}

void Report::finish(const std::string& jsonPath, const std::string& title) const {
    // Taken once, so that the console, the JSON file and the chart carry the same commit and time.
    const RunStamp stamp = RunStamp::now();
    std::printf("\n%s\n", stamp.text().c_str());
    print();
    if (jsonPath.empty()) return;
    writeJson(jsonPath, stamp);
    std::printf("\nwrote %s\n", jsonPath.c_str());
    const std::string chart = std::filesystem::path(jsonPath).replace_extension(".svg").string();
    writeOverviewChart(chart, title, stamp, peers, cases);
    std::printf("wrote %s\n", chart.c_str());
}

}  // namespace bench
