// The text table, its formatting rules and the display operations.
#include <gtest/gtest.h>

#include <fstream>

#include "support/world_fixture.h"
#include "view/display.h"
#include "view/texts.h"

// Rebuilds every text from the tab-separated source (id, name, text). The escaped \r and \n become
// control characters, the UTF-8 text is converted to code page 932, and the result is compared
// with the loaded table text for that id.
TEST(TextTable, HoldsEveryTextOfTheSourceInCodePage932) {
    std::ifstream source(TEXT_SOURCE_FILE);
    ASSERT_TRUE(source.good());
    std::string line;
    int count = 0;
    while (std::getline(source, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto tab = line.find('\t');  // id TAB name TAB text
        // The text is everything after the second tab, so it may itself contain tabs.
        std::string text = line.substr(line.find('\t', tab + 1) + 1);
        for (std::string::size_type at; (at = text.find("\\r")) != std::string::npos;) text.replace(at, 2, "\r");
        for (std::string::size_type at; (at = text.find("\\n")) != std::string::npos;) text.replace(at, 2, "\n");
        EXPECT_EQ(Text(static_cast<unsigned>(std::stoi(line.substr(0, tab)))), Cp932(text)) << line;
        ++count;
    }
    // Exactly 33 rows. The listed ids without a row must load as empty text.
    EXPECT_EQ(count, 33);
    for (unsigned missing : {0u, 8u, 9u, 11u, 37u}) EXPECT_EQ(Text(missing), "") << missing;
}

class DisplayTest : public WorldTest {};

TEST_F(DisplayTest, FormattingRules) {
    // The number 1 prints in decimal. The internal error prints -2 as eight hex digits of its
    // 32-bit two's complement, 0xfffffffe.
    ShowStatusNumber(TheCore().view, TEXT_STATIONS_FOUND, 1);
    EXPECT_EQ(Utf8(Status()), "1台のルミナゲートが見つかりました。");
    ShowStatusNumber(TheCore().view, TEXT_INTERNAL_ERROR, -2);
    EXPECT_EQ(Utf8(Status()), "内部エラーが発生しました。\r\nエラーコード 0xfffffffe");
    // The inserted hint is taken from the table as it stands, so only the text around it is
    // converted from UTF-8.
    ShowStatusWithText(TheCore().view, TEXT_NO_COMMUNICATION, TEXT_HINT_POWER_OR_CABLE);
    EXPECT_EQ(Status(), Cp932("ルミナゲートとの通信が行えないため、ファームウェアの更新が行えませんでした。\r\n\r\n") + Text(TEXT_HINT_POWER_OR_CABLE));
}

TEST_F(DisplayTest, ControlsAndTheSearchButtonLabel) {
    // Disabling relabels the search button to its cancel text and disables the six other input
    // controls. The status pane, progress bar and search button get no entry at all, so the search
    // button stays usable as Cancel.
    SetControlsEnabled(TheCore().view, false);
    EXPECT_EQ(Utf8(World().display.controlText[SearchButton]), "キャンセル");
    for (int id : {StationLabel, StationListBox, PasswordLabel, PasswordEdit, ExecuteButton, ExitButton})
        EXPECT_FALSE(World().display.enabled[id]) << id;
    for (int id : {StatusPane, ProgressBar, SearchButton}) EXPECT_EQ(World().display.enabled.count(id), 0u) << id;
    SetControlsEnabled(TheCore().view, true);
    // A second enable leaves the map unchanged, and after enabling every entry is true.
    const auto once = World().display.enabled;
    SetControlsEnabled(TheCore().view, true);
    EXPECT_EQ(World().display.enabled, once);
    EXPECT_EQ(Utf8(World().display.controlText[SearchButton]), "再検索(&R)");
    for (const auto& [id, enabled] : once) EXPECT_TRUE(enabled) << id;
}

// CopyTextCut copies at most size - 1 bytes plus a terminator and never copies half of a
// double-byte character; it returns the bytes copied. For size 5 there is room for 4 bytes: "a"
// and one kana take 3, the next kana would need 5, so 3 is returned.
TEST(TextCut, NeverSplitsADoubleByteCharacter) {
    const std::string text = Cp932("aルミナ");  // 1 + 3 x 2 bytes
    const struct {
        int size;
        std::string expected;
    } cases[] = {{1, ""}, {2, "a"}, {3, "a"}, {4, Cp932("aル")}, {5, Cp932("aル")}, {8, text}, {100, text}};
    for (const auto& c : cases) {
        char buffer[100];
        EXPECT_EQ(CopyTextCut(buffer, c.size, text.c_str()), static_cast<int>(c.expected.size())) << c.size;
        EXPECT_EQ(std::string(buffer), c.expected) << c.size;
    }
}

// Unlike snprintf, FormatText returns the bytes actually kept, 511 here, and the cut falls after a
// whole two-byte character.
TEST(TextCut, FormattedTextLongerThanItsBufferIsCutAtAWholeCharacter) {
    const std::string kana = Cp932("ゲ");
    std::string long_text;
    for (int i = 0; i < 300; ++i) long_text += kana;  // 600 bytes
    char buffer[STATUS_BUFFER];
    const int n = FormatText(buffer, STATUS_BUFFER, "x%s", long_text.c_str());
    EXPECT_EQ(n, 511);  // "x" and 255 whole characters
    EXPECT_EQ(std::string(buffer), "x" + long_text.substr(0, 510));
}
