#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// The peers, in the order of the table's columns; a case leaves a peer out (null) where the
// peer has no counterpart or is unavailable.
inline const std::vector<std::string> kPeers = {"openmp", "pocl"};

struct CaseResult {
    CaseResult(std::string name, std::string unit, Better better, std::optional<double> ours)
        : name(std::move(name)), unit(std::move(unit)), better(better), ours(ours) {}

    std::string name;
    std::string unit;
    Better better;
    std::optional<double> ours;
    std::vector<std::optional<double>> peers = std::vector<std::optional<double>>(kPeers.size());
    std::vector<Target> targets;
    // The 10th and 90th percentiles of the samples behind each median taken from several, and
    // the steal time over the phase that took them (a share).
    using Range = std::optional<std::pair<double, double>>;
    Range oursRange;
    std::vector<Range> peerRanges = std::vector<Range>(kPeers.size());
    std::optional<double> oursSteal;
    std::vector<std::optional<double>> peerSteals =
        std::vector<std::optional<double>>(kPeers.size());

    void setPeer(const std::string& peer, std::optional<double> value);
    void setOurs(const Summary& summary);
    void setPeer(const std::string& peer, const Summary& summary);
    // ours / peer, when both are known and the peer's figure is not 0.
    std::optional<double> ratio(const std::string& peer) const;
    // Whether `target` is met; unknown when its ratio is.
    std::optional<bool> met(const Target& target) const;
};

// Everything one run measured: the cases, explanations printed under the table, and facts
// about the machine and the peers.
class Report {
public:
    void add(CaseResult result) { cases.push_back(std::move(result)); }
    void note(std::string text) { notes.push_back(std::move(text)); }
    void fact(const std::string& key, const std::string& value);
    void fact(const std::string& key, double value);

    // The table of medians and ratios, the targets with whether each is met, then the notes
    // and a warning for every phase with more than kStealWarning steal time.
    void print() const;
    // One object per case: name, unit, ours, each peer's median, the ratios and the targets.
    void writeJson(const std::string& path) const;

private:
    std::vector<CaseResult> cases;
    std::vector<std::string> notes;
    std::vector<std::pair<std::string, std::string>> facts;  // key, JSON value
};

}  // namespace bench
