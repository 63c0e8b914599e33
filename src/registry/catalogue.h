// The firmware catalogue: which stations the carried image fits, what they must
// report afterwards, and the rule that decides which stations are listed.
#pragma once

#include <cstdint>

#include "registry/station_list.h"

// Texts are held in the row itself, so a table of rows is constant data with nothing
// for the loader to fill in.
constexpr int CATALOGUE_TEXT_SIZE = 64;

struct CatalogueEntry {
    char namePattern[CATALOGUE_TEXT_SIZE];  // identity prefix; a trailing "$" asks for equality
    std::uint16_t modelCode;                // 0 accepts any model code
    char expectedIdentity[CATALOGUE_TEXT_SIZE];
    char versionLabel[CATALOGUE_TEXT_SIZE];
    std::uint32_t kind;  // upper 16 bits: the kind class
    std::uint32_t versionCode;
    std::uint32_t moduleWord;
};

// Kind classes (kind >> 16).
constexpr std::uint32_t KIND_MAIN = 0;
constexpr std::uint32_t KIND_ISDN_MODULE = 1;
constexpr std::uint32_t KIND_MODEM_MODULE = 2;

constexpr std::uint32_t KindClass(std::uint32_t kind) { return kind >> 16; }

// A catalogue in use: the one this build carries, or a table of a test's.
struct FirmwareCatalogue {
    const CatalogueEntry* entries;
    int size;
    const CatalogueEntry& operator[](int index) const { return entries[index]; }
};

// The catalogue of this build.
FirmwareCatalogue BuiltInCatalogue();

// Index of the first entry that fits, -1 when none does.
int MatchCatalogue(const FirmwareCatalogue& catalogue, const char* identity, std::uint16_t modelCode);

// Whether a station is listed, and if not, the first test it fails, in the order the
// listing applies them.
enum Eligibility {
    ELIGIBLE,
    NOT_ELIGIBLE_DUPLICATE_STATION_ID,  // its station id answered from two addresses
    NOT_ELIGIBLE_OTHER_MODEL,           // a row names its identity, for another model code
    NOT_ELIGIBLE_NO_CATALOGUE_ROW,
    NOT_ELIGIBLE_UPDATING,              // accepts no update while it is updating
    NOT_ELIGIBLE_ACCEPTS_NO_UPDATE,
    NOT_ELIGIBLE_NO_EXTENDED_REQUEST,   // module firmware needs the extended request
    NOT_ELIGIBLE_NO_MODULE,             // module firmware, and no module reported
};
// The model code of the first row whose name pattern fits identity, whatever its model
// code; -1 when none does. A station such a row names but does not fit is another model.
int ModelOfRowNaming(const FirmwareCatalogue& catalogue, const char* identity);

// Whether a station reports the identity the image gives, by the row that fits it: the
// test after an update, and the one that tells a station that needs no update.
bool ReportsExpectedIdentity(const CatalogueEntry& entry, const char* identity);
// The station, as found, already runs the carried firmware (false without a fitting row).
bool RunsCarriedFirmware(const FirmwareCatalogue& catalogue, const StationRecord& station);

Eligibility StationEligibility(const FirmwareCatalogue& catalogue, const StationRecord& station);
int IsStationEligible(const FirmwareCatalogue& catalogue, const StationRecord* station);
