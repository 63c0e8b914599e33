#include "cli/choose.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "cli/human_text.h"

namespace cli {

namespace {

// The stations the options name, each once, in the order named; an error when a value
// names more than one listed station. Values that name no listed station are decided.
std::vector<ListedView> Named(const std::vector<ListedView>& listed, const std::vector<NotListedView>& notListed,
                              const ChooseOptions& o, Choice& choice) {
    std::vector<ListedView> chosen;
    if (o.all) {
        chosen = listed;
        // Every station that answered and is not listed is named in the summary, with why.
        for (const auto& n : notListed)
            choice.decided.push_back(
                Decided(n.station, Fate::NotEligible, exit_status::OK, n.reason.key, n.reason.explanation));
    }
    for (auto w = o.stations.begin(); w != o.stations.end(); ++w) {
        const std::string& wanted = *w;
        // The same value twice (an option and the file, say) is one station, one result.
        if (std::find(o.stations.begin(), w, wanted) != w) continue;
        std::vector<const ListedView*> matches;
        for (const auto& l : listed)
            if (NamesStation(l.station, wanted)) matches.push_back(&l);
        if (matches.size() > 1) {
            choice.error = "more than one station is named " + wanted;
            return {};
        }
        if (!matches.empty()) {
            const bool twice = std::any_of(chosen.begin(), chosen.end(),
                                           [&](const auto& c) { return c.station.id == matches[0]->station.id; });
            if (!twice) chosen.push_back(*matches[0]);
            continue;
        }
        const auto n = std::find_if(notListed.begin(), notListed.end(),
                                    [&](const auto& v) { return NamesStation(v.station, wanted); });
        if (n != notListed.end()) {
            choice.decided.push_back(Decided(n->station, Fate::NotEligible, ExitStatusOf(n->eligibility),
                                             n->reason.key, n->reason.explanation));
            continue;
        }
        StationView named;
        named.name = wanted;
        choice.decided.push_back(Decided(named, Fate::NotFound, exit_status::NO_STATION, "not-found",
                                         "no station named " + wanted + " answered the search (" + NOT_ANSWERING +
                                             ")"));
    }
    return chosen;
}

// What the update of a listed station will come to, as the dialog will decide it.
StationResult Predicted(const ListedView& l) {
    switch (l.verdict) {
        case VERDICT_CURRENT:
            break;
        case VERDICT_WOULD_UPDATE:
            return Decided(l.station, Fate::WouldUpdate, exit_status::OK, "",
                           "it would be updated from " + l.station.identity);
        case VERDICT_BUSY: {
            StationResult r = Decided(l.station, Fate::Failed, ExitStatusOf(OUTCOME_BUSY), "",
                                      OutcomeSentence(OUTCOME_BUSY));
            r.outcome = OUTCOME_BUSY;
            return r;
        }
        case VERDICT_NOT_ELIGIBLE:
            return Decided(l.station, Fate::NotEligible, ExitStatusOf(OUTCOME_NOT_ELIGIBLE), l.why.key,
                           l.why.explanation);
    }
    return Decided(l.station, Fate::Current, exit_status::OK, "current",
                   "it runs the carried version already (--force updates it again)");
}

}  // namespace

StationResult Decided(const StationView& station, Fate fate, int status, const std::string& key,
                      const std::string& why) {
    StationResult r;
    r.station = station;
    r.fate = fate;
    r.exitStatus = status;
    r.reasonKey = key;
    r.explanation = why;
    return r;
}

Choice Choose(const std::vector<ListedView>& listed, const std::vector<NotListedView>& notListed,
              const ChooseOptions& o) {
    Choice choice;
    const std::vector<ListedView> chosen = Named(listed, notListed, o, choice);
    for (const auto& l : chosen) {
        // A current station is left alone; under --check every other one is predicted,
        // while an update asks the dialog, which refuses with its own text.
        if (l.verdict == VERDICT_CURRENT || o.check)
            choice.decided.push_back(Predicted(l));
        else
            choice.toUpdate.push_back(l.station.id);
    }
    return choice;
}

// The --stations-file's addresses, added to stations; an error naming the file and line
// when a line holds anything but one address (a name could be taken by any station, so
// a list meant to pin stations down takes addresses only), or when it holds none.
std::string ReadStationsFile(const std::string& path, std::vector<std::string>& stations) {
    std::ifstream file(path);
    if (!file) return "cannot read the stations file " + path + ": " + std::strerror(errno);
    constexpr std::size_t QUOTED = 60;  // of a bad line, enough to find it
    std::size_t found = 0;
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        std::string value = line.substr(0, line.find('#'));
        const auto first = value.find_first_not_of(" \t\r");
        value = first == std::string::npos ? "" : value.substr(first, value.find_last_not_of(" \t\r") - first + 1);
        if (value.empty()) continue;
        if (!ReadsAsAddress(value)) {
            const std::string quoted = value.size() > QUOTED ? value.substr(0, QUOTED) + "..." : value;
            return path + " line " + std::to_string(number) + ": not an IPv4 or hardware address: \"" + quoted + "\"";
        }
        stations.push_back(value);
        ++found;
    }
    if (file.bad()) return "cannot read the stations file " + path + ": " + std::strerror(errno);
    if (found == 0) return "the stations file " + path + " names no station";
    return "";
}

}  // namespace cli
