// The fixture of the tests that drive whole updates: one scripted station on the
// network and the steps a person takes in the dialog.
#pragma once

#include <string>

#include "support/station_peer.h"
#include "support/world_fixture.h"
#include "view/texts.h"

// Text id with text insert in place of its %s.
std::string Joined(TextId id, TextId insert);

class UpdateTest : public WorldTest {
   protected:
    void SetUp() override;
    bool StatusIs(const std::string& text) const { return Status() == text; }
    bool RunUntilStatus(const std::string& text, std::uint64_t maxMs = 400000);
    bool Seen(const std::string& text) const;
    // When text first appeared, or -1 when it never did.
    long long FirstShownAt(const std::string& text) const;
    // Dialog start and the first search up to its listing.
    void SearchAndList();
    void BeginUpdate(const std::string& password = "secret");
    // Search, listing and an update up to the given point.
    void UpdateUntil(const std::string& text);
    bool ControlsEnabled();
    StationPeer station;
};
