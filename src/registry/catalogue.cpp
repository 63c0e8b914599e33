// The catalogue of this build (one row, main firmware 2.03 for the KVZ-3170), matching,
// and the listing rule with the reason a station fails it.
#include "registry/catalogue.h"

#include <cstring>

namespace {

// The one row's kind is 5, and 5 >> 16 is 0, so KindClass gives KIND_MAIN and the row is main
// firmware. Its name pattern ends in a space rather than "$", so it is a prefix test. Its model
// code is not 0, so the station must report exactly 52.
const CatalogueEntry BUILT_IN_ROWS[] = {
    {"KVZ-3170 ", 52, "KVZ-3170 2.03", "2.03", 5, 0x0203, 0},
};

// A trailing "$" asks for an exact match: the pattern "AB$" fits "AB" but not "ABC". Any other
// pattern is a prefix test, so "AB" fits "ABC". An empty pattern has n = 0 and fits every
// identity.
bool IdentityFits(const char* pattern, const char* identity) {
    const std::size_t n = std::strlen(pattern);
    if (n > 0 && pattern[n - 1] == '$')
        return std::strlen(identity) == n - 1 && std::strncmp(identity, pattern, n - 1) == 0;
    return std::strncmp(identity, pattern, n) == 0;
}

}  // namespace

// Only the name is tested, never the row's model code, so this finds rows that MatchCatalogue
// rejected because of the model code alone.
int ModelOfRowNaming(const FirmwareCatalogue& catalogue, const char* identity) {
    for (int i = 0; i < catalogue.size; ++i)
        if (IdentityFits(catalogue[i].namePattern, identity)) return catalogue[i].modelCode;
    return -1;
}

FirmwareCatalogue BuiltInCatalogue() {
    return {BUILT_IN_ROWS, static_cast<int>(sizeof BUILT_IN_ROWS / sizeof BUILT_IN_ROWS[0])};
}

// The first row that fits wins, so an earlier row shadows any later row that would fit the same
// station.
int MatchCatalogue(const FirmwareCatalogue& catalogue, const char* identity, std::uint16_t modelCode) {
    for (int i = 0; i < catalogue.size; ++i) {
        const CatalogueEntry& entry = catalogue[i];
        const bool modelFits = entry.modelCode == 0 || entry.modelCode == modelCode;
        if (IdentityFits(entry.namePattern, identity) && modelFits) return i;
    }
    return -1;
}

// This is a prefix comparison, so the station's identity may carry more text after the expected
// identity.
bool ReportsExpectedIdentity(const CatalogueEntry& entry, const char* identity) {
    return std::strncmp(identity, entry.expectedIdentity, std::strlen(entry.expectedIdentity)) == 0;
}

bool RunsCarriedFirmware(const FirmwareCatalogue& catalogue, const StationRecord& station) {
    const int index = MatchCatalogue(catalogue, station.identity, station.modelCode);
    if (index == -1) return false;
    // Module firmware is reported in the module text, main firmware in the identity.
    if (KindClass(catalogue[index].kind) != KIND_MAIN) {
        // ModuleTextOf supplies a terminated copy, because the module text may fill its field with
        // no zero at the end.
        return ReportsExpectedIdentity(catalogue[index], ModuleTextOf(station).text);
    }
    return ReportsExpectedIdentity(catalogue[index], station.identity);
}

Eligibility StationEligibility(const FirmwareCatalogue& catalogue, const StationRecord& station) {
    // The tests run in the same order as the Eligibility values, and the first one that fails
    // gives the result. A duplicate station id fails before the catalogue is looked at.
    if (station.otherIpAddress != 0) return NOT_ELIGIBLE_DUPLICATE_STATION_ID;
    const int index = MatchCatalogue(catalogue, station.identity, station.modelCode);
    if (index == -1) {
        // A station that reports no model code (an old reply version) is not another model.
        const bool otherModel = station.modelCode != 0 && ModelOfRowNaming(catalogue, station.identity) != -1;
        return otherModel ? NOT_ELIGIBLE_OTHER_MODEL : NOT_ELIGIBLE_NO_CATALOGUE_ROW;
    }
    // Either of the two flags admits the station. SF_UPDATING only decides which refusal is
    // reported.
    if (!(station.flags & (SF_UPDATABLE | SF_EXTENDED_REQUEST)))
        return (station.flags & SF_UPDATING) ? NOT_ELIGIBLE_UPDATING : NOT_ELIGIBLE_ACCEPTS_NO_UPDATE;
    if (KindClass(catalogue[index].kind) == KIND_MAIN) return ELIGIBLE;
    if (!(station.flags & SF_EXTENDED_REQUEST)) return NOT_ELIGIBLE_NO_EXTENDED_REQUEST;
    return station.moduleText[0] != '\0' ? ELIGIBLE : NOT_ELIGIBLE_NO_MODULE;
}

// station must not be null; it is dereferenced without a check.
int IsStationEligible(const FirmwareCatalogue& catalogue, const StationRecord* station) {
    return StationEligibility(catalogue, *station) == ELIGIBLE ? 1 : 0;
}
