// What the segment and other users of the host hand the command-line program: station
// texts with terminal controls, through every output people read and the JSON; values of
// --station that look like another station's address; lock files put in the program's
// way. No network: station records are made here, locks live in a folder of the test's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "cli/fleet.h"
#include "cli/human_text.h"
#include "cli/json_report.h"
#include "cli/printable.h"
#include "cli/progress_view.h"
#include "cli/station_view.h"
#include "cli/station_lock.h"
#include "support/captured_output.h"

namespace {

// --- The escapes.

TEST(Printable, ControlsBecomeVisibleEscapesAndTheRestStays) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"LuminaGate st1", "LuminaGate st1"},
        {"ルミナゲート", "ルミナゲート"},
        {"\x1b[2J\x1b]0;pwned\x07\rX\nsearch: FAKE", "\\x1b[2J\\x1b]0;pwned\\x07\\x0dX\\x0asearch: FAKE"},
        {"a\tb", "a\\x09b"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x9b" "31m", "c1 \\x9b31m"},                     // U+009B, the one-byte CSI
        {"\xe2\x80\xae" "evil\xe2\x81\xa9", "\\u202eevil\\u2069"},  // RLO, PDI
        {"\xe2\x80\xaf", "\xe2\x80\xaf"},                          // U+202F is a space, not a control
        {"cut \xe3\x83", "cut \\xe3\\x83"},                         // a character cut short
        {"\xff\xfe", "\\xff\\xfe"},
        {"\xc0\xaf", "\\xc0\\xaf"},                                  // overlong "/"
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                         // a surrogate
        {"back\\slash", "back\\slash"},
    };
    // Escaping twice must give the same result as escaping once. This holds only because the
    // backslash itself is never escaped, as the last case shows.
    for (const auto& c : cases) {
        EXPECT_EQ(cli::Printable(c.in), c.out) << c.in;
        EXPECT_EQ(cli::Printable(cli::Printable(c.in)), c.out) << "twice: " << c.in;
    }
    // PrintableLines keeps the line feed as a real break but escapes the carriage return, even
    // when it comes just before that line feed.
    EXPECT_EQ(cli::PrintableLines("one\r\ntwo\nthree\x1b"), "one\\x0d\ntwo\nthree\\x1b");
}

TEST(Printable, WidthsAreCountedInColumnsOnTheEscapedText) {
    // Wide kana count two columns each, and an escape counts as the four visible characters it
    // prints.
    EXPECT_EQ(cli::DisplayColumns("ルミナ"), 6);
    EXPECT_EQ(cli::DisplayColumns(cli::Printable("a\x1b")), 5);
    EXPECT_EQ(cli::PadToColumns("ルミ", 6), "ルミ  ");
    EXPECT_EQ(cli::PadToColumns("toolong", 3), "toolong");
    EXPECT_EQ(cli::FitToColumns("ルミナ", 5), "ルミ");
    // Fitting cuts the escaped text by columns, so it may end partway through an escape such as
    // "\\x".
    EXPECT_EQ(cli::FitToColumns("ab\\x1b", 4), "ab\\x");
    // Where a plain table of wide ranges went wrong: a mark that combines takes no column
    // of its own (kana typed decomposed, as macOS names files), and the wide characters
    // outside the first plane (kanji of names, emoji) take two; half-width kana, one.
    const struct {
        const char* text;
        int columns;
    } cases[] = {
        {"\u30cf\u309a\u30b9", 4},  // パス with the semi-voiced mark apart
        {"Cafe\u0301", 4},
        {"\U00020bb7\u91ce\u5bb6", 6},  // 𠮷野家
        {"st\U0001f600", 4},
        {"\uff8a\uff9f\uff7d", 3},  // ﾊﾟｽ, half-width
    };
    for (const auto& c : cases) EXPECT_EQ(cli::DisplayColumns(c.text), c.columns) << c.text;
    // The semi-voiced mark stays with its kana, so the fitted text takes 2 columns and the next
    // wide character would pass 3.
    EXPECT_EQ(cli::FitToColumns("\u30cf\u309a\u30b9", 3), "\u30cf\u309a");
}

// --- Hostile station texts through every output people read.


// The first control character, C1 control, bidirectional control or byte that is not
// UTF-8 in text (line breaks allowed); empty when there is none.
std::string FirstUnsafe(const std::string& text) {
    // A safe text is unchanged by PrintableLines. Otherwise the first byte where the two differ is
    // where an escape begins, and up to 8 bytes from there are returned.
    const std::string printable = cli::PrintableLines(text);
    if (printable == text) return "";
    std::size_t at = 0;
    while (at < text.size() && at < printable.size() && text[at] == printable[at]) ++at;
    return text.substr(at, 8);
}

// The live view's own cursor movements, which are the program's and no station's.
std::string WithoutOwnCursorMoves(const std::string& text) {
    // Removes cursor-up sequences and erase-below sequences, the latter with an optional carriage
    // return before them. What remains can then be checked for station bytes alone.
    return std::regex_replace(text, std::regex("\x1b\\[[0-9]*A|\r?\x1b\\[J"), "");
}

front_end::Station RecordNamed(const std::string& name, const std::string& identity) {
    front_end::Station s;
    s.name = name;
    s.identity = identity;
    s.ip = 0xC000020B;
    s.id = {0x02, 0x00, 0xC0, 0x00, 0x02, 0x0B};
    s.model = 52;
    s.line = 0;
    return s;
}

// Names and identities as a station on the segment may send them (code page 932 bytes).
const struct {
    const char* what;
    std::string name, identity;
} HOSTILE[] = {
    {"clears the screen, sets the title, forges a line", "\x1b[2J\x1b]0;pwned\x07\rX\nsearch: FAKE",
     "KVZ-3170 2.02\x1b[31m\r\nFORGED LINE"},
    {"tabs break the tables", "A\tB\tC", "KVZ-3170\t2.02"},
    {"backspaces and DEL rub out what came before", "ok\b\b\b\x7f\x7f", "KVZ-3170 2.02\b\b\b\b2.03"},
    {"a bell and a lone CR", "\x07\x07\rLuminaGate", "\rKVZ-3170 2.03"},
    {"bytes that are not code page 932", "\xa0\xfd\xfe\xff", "KVZ-3170 \x81"},
};

// Every output of the program that names a station, for one station.
const std::vector<std::pair<const char*, std::function<void(std::FILE*, const cli::StationResult&)>>> OUTPUTS = {
    {"table", [](std::FILE* f, const cli::StationResult& r) { cli::PrintTable(f, {r.station}); }},
    {"not listed",
     [](std::FILE* f, const cli::StationResult& r) {
         // The reason is fixed, so only the station's own name and identity can bring controls
         // into the list.
         cli::PrintNotListed(f, {{r.station, NOT_ELIGIBLE_OTHER_MODEL, {"other-model", "it is another model"}}});
     }},
    {"summary", [](std::FILE* f, const cli::StationResult& r) { cli::PrintSummary(f, {r}); }},
    {"question", [](std::FILE* f, const cli::StationResult& r) { cli::PrintConfirmLine(f, r.station); }},
    {"--quiet line", [](std::FILE* f, const cli::StationResult& r) { std::fprintf(f, "%s\n", cli::FailureLine(r).c_str()); }},
    {"log lines",
     [](std::FILE* f, const cli::StationResult& r) {
         // The second argument false selects plain log lines. The live view case below passes true
         // and finishes with EndLive.
         cli::ProgressView view(f, false);
         const std::string who = r.station.name + " (" + r.station.ip + ")";
         view.Begin(who);
         // The identity is embedded in a status text with a real line break, as a status text
         // shows it.
         view.Status(who, "製品名　：　" + r.station.identity + "\nIPアドレス");
         view.Percent(who, 50);
         view.End(who, cli::Printable(who) + ": updated");
     }},
    {"live view",
     [](std::FILE* f, const cli::StationResult& r) {
         cli::ProgressView view(f, true);
         const std::string who = r.station.name + " (" + r.station.ip + ")";
         view.Begin(who);
         view.Status(who, r.station.identity);
         view.Percent(who, 50);
         // The note also names the station, so the live view's note line is checked as well.
         view.Note("No further update starts: the password was refused by " + cli::Printable(who) + ".");
         view.End(who, cli::Printable(who) + ": updated");
         view.EndLive();
     }},
};

TEST(HostileStationTexts, ReachNoOutputAsControlsAndForgeNoLine) {
    for (const auto& h : HOSTILE) {
        cli::StationResult result;
        result.station = cli::ViewOf(RecordNamed(h.name, h.identity));
        result.fate = Fate::Failed;
        result.outcome = OUTCOME_WRONG_PASSWORD;
        // The explanation carries the raw name, so the summary and failure lines meet the hostile
        // bytes through this text too.
        result.explanation = "the station refused " + result.station.name;
        for (const auto& [path, print] : OUTPUTS) {
            Captured out;
            print(out.file, result);
            // The live view's own cursor moves are taken out first. Then any control left in the
            // output can only have come from a station.
            const std::string text = WithoutOwnCursorMoves(out.Text());
            EXPECT_EQ(FirstUnsafe(text), "") << h.what << ", " << path << ":\n" << text;
            // A forged line would start right after a real line feed, so the check looks for the
            // forged text just after one.
            EXPECT_EQ(text.find("\nsearch: FAKE"), std::string::npos) << h.what << ", " << path;
            EXPECT_EQ(text.find("\nFORGED"), std::string::npos) << h.what << ", " << path;
        }
        // The JSON keeps the station's very bytes (as UTF-8), escaped by the writer.
        const std::string report = cli::ReportText(cli::ResultJson(result));
        EXPECT_EQ(FirstUnsafe(report), "") << h.what;
        const auto parsed = nlohmann::json::parse(report);
        EXPECT_EQ(parsed["station"]["name"], result.station.name) << h.what;
        EXPECT_EQ(parsed["identity_before"], result.station.identity) << h.what;
    }
}

// Three stations plus the header give four lines. The identity must start at column 38 in each
// line, counted on what is displayed, whatever the width of the names.
TEST(HostileStationTexts, TableColumnsLineUpWhateverTheNames) {
    std::vector<cli::StationView> stations;
    for (const char* name : {"LuminaGate st1", "ルミナゲート本社", "\x1b[2J\tX"}) {
        stations.push_back(cli::ViewOf(RecordNamed(name, "KVZ-3170 2.02")));
        stations.back().line = static_cast<int>(stations.size()) - 1;
    }
    Captured out;
    cli::PrintTable(out.file, stations);
    std::string text = out.Text();
    std::vector<int> identityColumn;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        // The header line has no identity text, so its column is found by its "Identity" heading.
        const std::size_t at = line.find(line.rfind("KVZ-3170") != std::string::npos ? "KVZ-3170" : "Identity");
        identityColumn.push_back(cli::DisplayColumns(line.substr(0, at)));
    }
    EXPECT_EQ(identityColumn, std::vector<int>(4, 38)) << text;
}

TEST(HostileStationTexts, InvalidUtf8StillMakesOneValidReport) {
    nlohmann::json report = {{"command", "check"}, {"error", "no station named \xff\xfe answered"}};
    report["station"] = cli::StationJson(cli::ViewOf(RecordNamed("\xff", "\x81")));
    const std::string text = cli::ReportText(report);
    const auto parsed = nlohmann::json::parse(text);
    // Each byte that is not UTF-8 becomes one U+FFFD, so the report still parses as valid JSON.
    EXPECT_EQ(parsed["error"], "no station named \xef\xbf\xbd\xef\xbf\xbd answered");
}

// --- Names that pose as addresses.

TEST(StationNames, AnAddressMatchesAddressesOnlyAndANameNamesOnly) {
    // The name looks like an address, but the station really answers at 192.0.2.11. A wanted
    // address must match the real address or the station id, never the name.
    cli::StationView posing = cli::ViewOf(RecordNamed("192.0.2.99", "KVZ-3170 2.02"));  // at 192.0.2.11
    cli::StationView macName = cli::ViewOf(RecordNamed("02:00:c0:00:02:0c", "KVZ-3170 2.02"));
    const struct {
        const cli::StationView& station;
        const char* wanted;
        bool names;
    } cases[] = {
        {posing, "192.0.2.11", true},          {posing, "192.0.2.99", false},
        {posing, "02:00:c0:00:02:0b", true},   {posing, "02-00-C0-00-02-0B", true},
        {posing, "02:00-c0:00:02:0b", false},  {posing, "02:00:c0:00:02:0c", false},
        {macName, "02:00:c0:00:02:0c", false}, {macName, "02:00:c0:00:02:0b", true},
        {posing, "192.0.2.99 ", false},  // not an address, and not its name either
    };
    // The last case shows that text which is not exactly an address is not treated as one. Its
    // trailing space also keeps it from matching the name.
    for (const auto& c : cases)
        EXPECT_EQ(cli::NamesStation(c.station, c.wanted), c.names) << c.station.name << " as " << c.wanted;
}

// --- Locks nobody else can turn against the run.

class StationLockTest : public ::testing::Test {
   protected:
    void SetUp() override {
        char pattern[] = "/tmp/lock-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        // The mode is set to 0755 so the directory passes the check that refuses directories
        // others can write.
        chmod(directory.c_str(), 0755);
        setenv("KVZ3170_LOCK_DIR", directory.c_str(), 1);
        // The lock's name is the prefix followed by the station id as twelve lowercase hex digits.
        path = directory + "/kvz3170-update-0200c000020b.lock";
    }
    void TearDown() override {
        unsetenv("KVZ3170_LOCK_DIR");
        RemoveAll(directory);
        // The "-real" directory exists only after the symbolic-link case has moved the directory
        // there.
        RemoveAll(directory + "-real");
    }
    static void RemoveAll(const std::string& p) {
        std::error_code ignored;
        std::filesystem::remove_all(p, ignored);
    }
    bool Exists(const std::string& p) {
        struct stat info = {};
        // lstat reports a symbolic link itself, even one whose target does not exist.
        return lstat(p.c_str(), &info) == 0;
    }

    const StationId station{0x02, 0x00, 0xC0, 0x00, 0x02, 0x0B};
    std::string directory, path;
};

TEST_F(StationLockTest, OneHolderAtATimeAndNoFileLeftBehind) {
    cli::StationLock first, second;
    ASSERT_EQ(first.Acquire(station), cli::LockResult::Held) << first.Error();
    // While the first lock is held, a second one for the same station is refused as Busy, and its
    // message names the lock path.
    EXPECT_EQ(second.Acquire(station), cli::LockResult::Busy);
    EXPECT_NE(second.Error().find("another run on this host is updating it (" + path + ")"), std::string::npos);
    first.Release();
    // Releasing removes the file, so no stale lock stays behind.
    EXPECT_FALSE(Exists(path));
    ASSERT_EQ(second.Acquire(station), cli::LockResult::Held) << second.Error();
    struct stat info = {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The lock file is made readable by the group and writable by its owner only.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(StationLockTest, WhatIsPutInItsPlaceIsRefusedAndNothingIsMadeElsewhere) {
    const std::string target = directory + "-target";
    const struct {
        const char* what;
        std::function<void()> plant;
        const char* error;
    } cases[] = {
        {"a symbolic link", [&] { ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0); }, "symbolic link"},
        {"a hard link",
         [&] {
             // The target must exist before a hard link to it can be made.
             ASSERT_EQ(close(open(target.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
             ASSERT_EQ(link(target.c_str(), path.c_str()), 0);
         },
         "not a regular file with one name"},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "not a regular file with one name"},
        {"a directory", [&] { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }, "not a regular file with one name"},
    };
    for (const auto& c : cases) {
        c.plant();
        cli::StationLock lock;
        EXPECT_EQ(lock.Acquire(station), cli::LockResult::Failed) << c.what;
        EXPECT_NE(lock.Error().find(c.error), std::string::npos) << c.what << ": " << lock.Error();
        // The refused entry is left in place, not removed or replaced.
        EXPECT_TRUE(Exists(path)) << c.what << ": what was put there is left as it is";
        RemoveAll(path);
        RemoveAll(target);
        // Had the link been followed, the lock would have created the target. Finding no target
        // proves nothing was made there.
        EXPECT_FALSE(Exists(target)) << c.what;
    }
}

TEST_F(StationLockTest, ADirectoryOthersCanWriteOrReplaceIsRefused) {
    const struct {
        const char* what;
        std::function<void()> make;
        const char* error;
    } cases[] = {
        {"group-writable", [&] { chmod(directory.c_str(), 0775); }, "writable by others than its owner"},
        {"world-writable, sticky", [&] { chmod(directory.c_str(), 01777); }, "writable by others than its owner"},
        {"a symbolic link to a good one",
         [&] {
             const std::string real = directory + "-real";
             // The good directory is moved aside and a symbolic link to it is put in its place.
             // The test expects the lock to refuse to open the directory through that link.
             ASSERT_EQ(rename(directory.c_str(), real.c_str()), 0);
             ASSERT_EQ(symlink(real.c_str(), directory.c_str()), 0);
         },
         "cannot open the lock directory"},
    };
    for (const auto& c : cases) {
        c.make();
        cli::StationLock lock;
        EXPECT_EQ(lock.Acquire(station), cli::LockResult::Failed) << c.what;
        EXPECT_NE(lock.Error().find(c.error), std::string::npos) << c.what << ": " << lock.Error();
        // Nothing may be created in the real directory behind the link.
        EXPECT_FALSE(Exists(directory + "-real/kvz3170-update-0200c000020b.lock")) << c.what;
        // The mode is restored so the next case starts from a directory the lock would accept.
        chmod(directory.c_str(), 0755);
    }
}

TEST_F(StationLockTest, AFileOfAnotherUserIsNotUsed) {
    // Only root can hand a file to another user, so the test is skipped otherwise.
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    ASSERT_EQ(close(open(path.c_str(), O_CREAT | O_WRONLY, 0644)), 0);
    // 65534 is an arbitrary user other than the one running the test.
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    cli::StationLock lock;
    EXPECT_EQ(lock.Acquire(station), cli::LockResult::Failed);
    EXPECT_NE(lock.Error().find("belongs to user 65534"), std::string::npos) << lock.Error();
    // The other user's file is left as it was.
    EXPECT_TRUE(Exists(path));
}

}  // namespace
