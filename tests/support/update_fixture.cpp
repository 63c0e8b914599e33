// The update steps shared by the tests that drive the dialog against a station.
#include "support/update_fixture.h"

#include <algorithm>

#include "procedures/exchange.h"
#include "view/display.h"

// Replaces only the first %s, and both parts come from the table, so the result stays in code page
// 932. A format without %s makes find return npos, and replace then throws std::out_of_range.
std::string Joined(TextId id, TextId insert) {
    std::string format = Text(id);
    return format.replace(format.find("%s"), 2, Text(insert));
}

// The base SetUp resets the world first, and the station is added after that, so it survives.
// Tests that loop over cases call SetUp again to get a fresh world and a fresh default station for
// each case.
void UpdateTest::SetUp() {
    WorldTest::SetUp();
    std::copy(localId.begin(), localId.end(), World().adapterAddress);
    station = StationPeer();
    station.discovery.productName = "LuminaGate A";
    AddPeer(station);
}

bool UpdateTest::RunUntilStatus(const std::string& text, std::uint64_t maxMs) {
    return RunUntil([&] { return StatusIs(text); }, maxMs);
}

bool UpdateTest::Seen(const std::string& text) const { return FirstShownAt(text) >= 0; }

// statusHistory and statusAtMs grow in step, so the index of the first matching text also selects
// the virtual time at which it was shown.
long long UpdateTest::FirstShownAt(const std::string& text) const {
    const FakeDisplay& d = World().display;
    const auto it = std::find(d.statusHistory.begin(), d.statusHistory.end(), text);
    if (it == d.statusHistory.end()) return -1;
    return static_cast<long long>(d.statusAtMs[static_cast<std::size_t>(it - d.statusHistory.begin())]);
}

void UpdateTest::SearchAndList() {
    StartDialog();
    // The search counts as listed once the exchange is no longer busy and the execute button is
    // enabled. The empty check skips reading the map before any control state exists; operator[]
    // would otherwise insert a false entry.
    ASSERT_TRUE(RunUntil([] { return !TheCore().exchange.busy && !World().display.enabled.empty() &&
                                     World().display.enabled[ExecuteButton]; },
                         20000));
}

void UpdateTest::BeginUpdate(const std::string& password) {
    SelectLine(0);
    TypePassword(password);
    // The answer is queued before the press because the dialog's confirmation question takes it
    // from answers; 1 goes on with the update, and 0 stops it, as
    // AnsweringNoChangesNothingButKeepsThePassword shows.
    World().display.answers.push_back(1);
    Press(ExecuteButton);
}

void UpdateTest::UpdateUntil(const std::string& text) {
    SearchAndList();
    BeginUpdate();
    // On failure, the status the run stopped at is printed as UTF-8.
    ASSERT_TRUE(RunUntilStatus(text)) << Utf8(Status());
}

bool UpdateTest::ControlsEnabled() {
    // operator[] inserts false for a button that was never set, so a missing entry reads as
    // disabled.
    return World().display.enabled[ExecuteButton] && World().display.enabled[ExitButton];
}
