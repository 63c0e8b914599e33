// Faults the fuzz targets (tests/fuzz) found, each kept as the smallest case that shows it.
#include <gtest/gtest.h>

#include <string>

#include "procedures/exchange.h"
#include "registry/catalogue.h"
#include "support/update_fixture.h"

namespace {

const CatalogueEntry modemCatalogue[] = {
    {"KVZ-3170 ", 52, "MODEM 3.00", "3.00", 0x20001, 0x0300, 7},
};

std::string Repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

class FuzzRegressionTest : public UpdateTest {
   protected:
    void ListModemStation(const std::string& moduleText) {
        TheCore().catalogue = {modemCatalogue, 1};
        station.discovery.status = (1u << 8) | (1u << 10) | (1u << 11);
        station.moduleText = moduleText;
        SearchAndList();
        ASSERT_EQ(World().display.listLines.size(), 1u);
    }
};

}  // namespace

// A module text that fills its 256 bytes with double-byte characters was shown cut at
// 255 bytes, the last character's lead byte left without its partner.
TEST_F(FuzzRegressionTest, SelectionDetailsSplitTheLastCharacterOfAFullModuleText) {
    const std::string katakana = Cp932("ル");
    ListModemStation(Repeated(katakana, 128));
    SelectLine(0);
    const std::string expectedEnd = Cp932("拡張ボード　：　") + Repeated(katakana, 127);
    ASSERT_GE(Status().size(), expectedEnd.size());
    EXPECT_EQ(Status().substr(Status().size() - expectedEnd.size()), expectedEnd);
}

// A station that answers the re-find with an identity no row fits (its firmware or model
// changed since the listing) was sent the image all the same, and the polling, which
// counts a missing row as success, then showed text 27 whatever the station reported.
TEST_F(FuzzRegressionTest, StationNoRowFitsAtTheRefindWasUpdatedAndReportedAsSuccess) {
    const struct {
        const char* name;
        std::string identity;
        std::uint16_t modelCode;
        std::uint16_t status;
    } cases[] = {
        {"another identity", "kvz-3170 2.03", 52, 1u << 8},
        {"another model", "KVZ-3170 2.02", 53, 1u << 8},
        {"another identity, extended request", "KVZ-3180 1.00", 52, (1u << 8) | (1u << 10)},
    };
    for (const auto& c : cases) {
        SetUp();
        SearchAndList();
        station.discovery.shortIdentity = c.identity;
        station.discovery.modelCode = c.modelCode;
        station.discovery.status = c.status;
        BeginUpdate();
        RunFor(60000);
        EXPECT_EQ(Status(), Text(TEXT_FIRMWARE_NOT_USABLE)) << c.name;
        EXPECT_FALSE(Seen(Text(TEXT_UPDATED))) << c.name;
        EXPECT_EQ(station.CountSent(CMD_UPDATE_REQUEST) + station.CountSent(CMD_UPDATE_REQUEST_EX), 0) << c.name;
        EXPECT_TRUE(World().streams.empty()) << c.name;
        EXPECT_TRUE(ControlsEnabled()) << c.name;
        EXPECT_FALSE(TheCore().exchange.busy) << c.name;
    }
}
