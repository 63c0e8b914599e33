// The run's report: the JSON object that --json writes at the end, whatever ended the
// run (docs/kvz3170-update.schema.json), and the program's lines on standard error,
// which carry the journal's priority prefixes when standard error is the journal.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace cli {

extern const char* const PROGRAM;

// Standard error for people's lines, in the locale's character set; each line marked as
// info when standard error is the journal.
std::FILE* ErrorOutput();
// The service manager logs standard error to the journal (JOURNAL_STREAM names it): a
// line there may begin with its syslog priority, "<3>" for an error.
bool StandardErrorIsJournalStream();

// "kvz3170-update: LINE" on standard error, LINE made printable; under a service
// manager that logs standard error to the journal, as an error or a warning there.
void SayError(const std::string& line);
void SayWarning(const std::string& line);

struct Report {
    const char* command = "search";
    nlohmann::json body = nlohmann::json::object();
    std::vector<std::string> warnings;
    bool asJson = false;

    // A warning goes to standard error at once and into the report.
    void Warn(const std::string& warning);
    // Ends the run with status: the error goes to standard error, and under --json the
    // report to standard output. Returns status.
    int Finish(int status, const std::string& error = "");
};

}  // namespace cli
