#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/run_stamp.h"
#include "bench/sampling.h"

namespace bench {

enum class Better { Lower, Higher };

// Steal time above which a phase's figures are flagged: on a shared virtual machine a ratio is
// only worth what the quieter of its two phases was.
inline constexpr double kStealWarning = 0.02;

// A target on the ratio ours / peer: at most `bound` when lower is better, at least `bound`
// when higher is better.
struct Target {
    std::string peer;
    double bound;
};

// A competitor measured beside ours: its key in the JSON file and its column title.
struct Peer {
    std::string name;
    std::string title;
};

struct CaseResult {
    CaseResult(std::string name, std::string unit, Better better, std::optional<double> ours)
        : name(std::move(name)), unit(std::move(unit)), better(better), ours(ours) {}

    // The 10th and 90th percentiles of the samples behind a median taken from several.
    using Range = std::optional<std::pair<double, double>>;
    // What one peer measured; the steal time is over the phase that took it (a share).
    struct Figures {
        std::optional<double> median;
        Range range;
        std::optional<double> steal;
    };

    std::string name;
    std::string unit;
    Better better;
    std::optional<double> ours;
    std::vector<Target> targets;
    Range oursRange;
    std::optional<double> oursSteal;
    // By peer name, in the order the case set them.
    std::vector<std::pair<std::string, Figures>> peerFigures;

    void setPeer(const std::string& peer, std::optional<double> value);
    void setOurs(const Summary& summary);
    void setPeer(const std::string& peer, const Summary& summary);
    // A peer the case left out (no counterpart, or unavailable) has no figures.
    const Figures& peer(const std::string& peer) const;
    // ours / peer, when both are known and the peer's figure is not 0.
    std::optional<double> ratio(const std::string& peer) const;
    // Whether `target` is met; unknown when its ratio is.
    std::optional<bool> met(const Target& target) const;

private:
    Figures& figuresOf(const std::string& peer);
};

// Prints one measurement while the case runs: its median, spread, sample count and steal time.
void printSummary(const std::string& label, const Summary& summary, const char* unit);

// Everything one run measured: the cases, explanations printed under the table, and facts
// about the machine and the peers.
class Report {
public:
    // `peers` in the order of the table's columns.
    explicit Report(std::vector<Peer> peers) : peers(std::move(peers)) {}

    // Throws for a case that names a peer or a target's peer the report does not have.
    void add(CaseResult result);
    void note(std::string text) { notes.push_back(std::move(text)); }
    void fact(const std::string& key, const std::string& value);
    void fact(const std::string& key, double value);

    // The table of medians and ratios, the targets with whether each is met, then the notes
    // and a warning for every phase with more than kStealWarning steal time.
    void print() const;
    // The run's stamp, then one object per case: name, unit, ours, each peer's median, the
    // ratios and the targets.
    void writeJson(const std::string& path, const RunStamp& stamp) const;
    // print(), then, unless the path is empty, writeJson(jsonPath) and the overview chart
    // beside it (build/bench/host.json: build/bench/host.svg), saying so; `title` heads the
    // chart.
    void finish(const std::string& jsonPath, const std::string& title) const;

private:
    const std::string& title(const std::string& peer) const;
    std::string targetText(const CaseResult& c, const Target& t) const;

    std::vector<Peer> peers;
    std::vector<CaseResult> cases;
    std::vector<std::string> notes;
    std::vector<std::pair<std::string, std::string>> facts;  // key, JSON value
};

}  // namespace bench
