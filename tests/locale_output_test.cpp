// The stream that writes people's lines in the locale's character set: each case in a
// locale of its own, skipped where the machine lacks that locale (see locale -a;
// scripts/setup.sh makes ja_JP.UTF-8 and ja_JP.EUC-JP). The bytes expected come from
// Python's codecs.
#include "cli/locale_output.h"

#include <gtest/gtest.h>

#include <clocale>
#include <ostream>
#include <string>
#include <vector>

#include "support/captured_output.h"

namespace {

// LC_CTYPE set to a locale for the test's time, the one before it restored afterwards.
class CtypeLocale {
   public:
    explicit CtypeLocale(const char* name)
        : previous_(std::setlocale(LC_CTYPE, nullptr)), set_(std::setlocale(LC_CTYPE, name) != nullptr) {}
    ~CtypeLocale() { std::setlocale(LC_CTYPE, previous_.c_str()); }
    CtypeLocale(const CtypeLocale&) = delete;
    CtypeLocale& operator=(const CtypeLocale&) = delete;
    bool Set() const { return set_; }

   private:
    const std::string previous_;
    const bool set_;
};

struct Case {
    const char* name;
    const char* locale;
    std::vector<std::string> writes;  // each flushed before the next
    std::string expected;
    bool outItself;  // nothing to convert: the stream is out
};

const Case CASES[] = {
    {"AsciiLocaleKeepsUtf8", "C", {"ルミナゲート\n"}, "ルミナゲート\n", true},
    {"Utf8LocalePassesThrough", "C.UTF-8", {"ルミナゲート\n"}, "ルミナゲート\n", true},
    {"JapaneseUtf8PassesThrough", "ja_JP.UTF-8", {"ルミナゲート\n"}, "ルミナゲート\n", true},
    {"EucJp", "ja_JP.eucJP", {"ルミナゲート 2.03\n"},
     "\xa5\xeb\xa5\xdf\xa5\xca\xa5\xb2\xa1\xbc\xa5\xc8 2.03\n", false},
    // ミ is E3 83 9F: its first two bytes end one write, its last begins the next.
    {"EucJpCharacterCutBetweenWrites", "ja_JP.eucJP", {"ル\xe3\x83", "\x9f\n"}, "\xa5\xeb\xa5\xdf\n", false},
    {"EucJpCharacterCutAtTheClose", "ja_JP.eucJP", {"ル\xe3\x83"}, "\xa5\xeb?", false},
    {"EucJpNoFormBecomesAQuestionMark", "ja_JP.eucJP", {"st\U0001f600 1\n"}, "st? 1\n", false},
    {"EucJpTransliterated", "ja_JP.eucJP", {"\u2460\n"}, "(1)\n", false},
    // What is not UTF-8 costs one "?" per stray byte or cut character, and no more.
    {"EucJpBytesNotUtf8", "ja_JP.eucJP", {"a\xff" "b\xe3" "c\xe3\x83" "d\n"}, "a?b?c?d\n", false},
    {"ShiftJis", "ja_JP.SJIS", {"ルミナゲート 2.03\n"},
     "\x83\x8b\x83\x7e\x83\x69\x83\x51\x81\x5b\x83\x67 2.03\n", false},
};

// A failing case is named by its name, not by its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class InLocaleCharset : public testing::TestWithParam<Case> {};

TEST_P(InLocaleCharset, WritesTheLocalesBytes) {
    const Case& c = GetParam();
    const CtypeLocale locale(c.locale);
    if (!locale.Set()) GTEST_SKIP() << "no locale " << c.locale << " on this machine";
    Captured out;
    std::FILE* stream = cli::InLocaleCharset(out.file);
    EXPECT_EQ(stream == out.file, c.outItself);
    for (const std::string& bytes : c.writes) {
        std::fputs(bytes.c_str(), stream);
        std::fflush(stream);
    }
    if (stream != out.file) {
        EXPECT_EQ(std::fclose(stream), 0);
    }
    EXPECT_EQ(out.Text(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, InLocaleCharset, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// What the program relies on without flushing: a line reaches out as it ends, a line
// not ended yet waits, and out stays open once the stream is closed.
TEST(InLocaleCharsetStream, EachLineReachesOutAsItEndsAndOutStaysOpen) {
    const CtypeLocale locale("ja_JP.eucJP");
    if (!locale.Set()) GTEST_SKIP() << "no locale ja_JP.eucJP on this machine";
    Captured out;
    std::FILE* stream = cli::InLocaleCharset(out.file);
    ASSERT_NE(stream, out.file);
    std::fputs("ル\nミ", stream);
    EXPECT_EQ(out.Text(), "\xa5\xeb\n");
    EXPECT_EQ(std::fclose(stream), 0);
    EXPECT_EQ(out.Text(), "\xa5\xeb\n\xa5\xdf");
    EXPECT_GT(std::fputs(" ok", out.file), 0);
    EXPECT_EQ(out.Text(), "\xa5\xeb\n\xa5\xdf ok");
}

}  // namespace
