// Faults the fuzz targets (tests/fuzz) found, each kept as the smallest case that shows it.
#include <gtest/gtest.h>

#include <string>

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
        FirmwareCatalogue = modemCatalogue;
        FirmwareCatalogueSize = 1;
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
