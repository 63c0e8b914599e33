// Outcome families by final status text, and the reasons a station is not listed,
// following IsStationEligible's tests. Needs the core's text table and catalogue.
#include "cli/outcomes.h"

#include <cstring>

#include "registry/catalogue.h"
#include "view/texts.h"

namespace {

constexpr int TEXT_BUFFER = 1024;

// The model code of the first row for this identity whatever its model code; -1 if none.
int ModelOfRowNamed(const char* identity) {
    for (int i = 0; i < FirmwareCatalogueSize; ++i) {
        const char* pattern = FirmwareCatalogue[i].namePattern;
        std::size_t n = std::strlen(pattern);
        const bool exact = n > 0 && pattern[n - 1] == '$';
        if (exact) --n;
        if (std::strncmp(identity, pattern, n) != 0 || (exact && std::strlen(identity) != n)) continue;
        return FirmwareCatalogue[i].modelCode;
    }
    return -1;
}

}  // namespace

bool ShowsText(const std::string& shown, unsigned id) {
    char text[TEXT_BUFFER];
    if (LoadText(static_cast<TextId>(id), text, TEXT_BUFFER) == 0) return false;
    const char* conversion = std::strchr(text, '%');
    if (!conversion) return shown == text;
    const std::size_t fixed = static_cast<std::size_t>(conversion - text);
    return fixed > 0 && shown.compare(0, fixed, text, fixed) == 0;
}

Outcome ClassifyFinalStatus(const std::string& text, bool uploadStarted) {
    struct Family {
        unsigned id;
        Outcome outcome;
    };
    static const Family families[] = {
        {TEXT_UPDATED, Outcome::Updated},      {TEXT_WRONG_PASSWORD, Outcome::WrongPassword}, {TEXT_FIRMWARE_NOT_USABLE, Outcome::Refused},
        {TEXT_INTERNAL_ERROR, Outcome::Refused},      {TEXT_STATION_UPDATING, Outcome::Busy},          {TEXT_DOWNLOAD_FAILED, Outcome::UploadFailed},
        {TEXT_DOWNLOAD_ABORTED_ON_ERROR, Outcome::UploadFailed}, {TEXT_DOWNLOAD_CANCELLED, Outcome::UploadFailed},  {TEXT_DOWNLOAD_ERROR_CLOSING, Outcome::UploadFailed},
        {TEXT_DOWNLOAD_CANCELLING, Outcome::UploadFailed}, {TEXT_NOT_UPDATED, Outcome::NotRestarted},  {TEXT_RESTART_NOT_CONFIRMED, Outcome::NotRestarted},
    };
    for (const Family& f : families)
        if (ShowsText(text, f.id)) return f.outcome;
    if (ShowsText(text, TEXT_NO_COMMUNICATION)) return uploadStarted ? Outcome::UploadFailed : Outcome::Unreachable;
    return Outcome::Unknown;
}

int ExitStatusOf(Outcome outcome) {
    switch (outcome) {
        case Outcome::Updated:
            return exit_status::OK;
        case Outcome::WrongPassword:
            return exit_status::WRONG_PASSWORD;
        case Outcome::Refused:
            return exit_status::REFUSED;
        case Outcome::Busy:
            return exit_status::BUSY;
        case Outcome::Unreachable:
            return exit_status::UNREACHABLE;
        case Outcome::UploadFailed:
            return exit_status::UPLOAD_FAILED;
        case Outcome::NotRestarted:
            return exit_status::NOT_RESTARTED;
        case Outcome::Declined:
            return exit_status::DECLINED;
        case Outcome::Interrupted:
            return exit_status::INTERRUPTED;
        case Outcome::Unknown:
            break;
    }
    return exit_status::UNEXPECTED;
}

const char* OutcomeKey(Outcome outcome) {
    switch (outcome) {
        case Outcome::Updated:
            return "updated";
        case Outcome::WrongPassword:
            return "wrong-password";
        case Outcome::Refused:
            return "refused";
        case Outcome::Busy:
            return "busy-updating";
        case Outcome::Unreachable:
            return "unreachable";
        case Outcome::UploadFailed:
            return "upload-failed";
        case Outcome::NotRestarted:
            return "not-restarted";
        case Outcome::Declined:
            return "declined";
        case Outcome::Interrupted:
            return "interrupted";
        case Outcome::Unknown:
            break;
    }
    return "unknown";
}

NotListedReason WhyNotListed(const StationRecord& station) {
    const int index = MatchCatalogue(station.identity, station.modelCode);
    if (index == -1) {
        const int rowModel = ModelOfRowNamed(station.identity);
        if (rowModel == -1) return {"no-catalogue-row", "no catalogue row fits its identity"};
        if (station.modelCode == 0)
            return {"no-catalogue-row", "no catalogue row fits: it reports no model code (an old reply version)"};
        return {"other-model", "another model: model code " + std::to_string(station.modelCode) +
                                   ", the image is for model " + std::to_string(rowModel)};
    }
    if (!(station.flags & (SF_UPDATABLE | SF_EXTENDED_REQUEST))) {
        if (station.flags & SF_UPDATING) return {"updating", "already updating: it accepts no update now"};
        return {"not-updatable", "it reports that it accepts no update"};
    }
    if (!(station.flags & SF_EXTENDED_REQUEST))
        return {"module-needs-extended-request", "module firmware, but the station lacks the extended update request"};
    return {"no-module", "module firmware without a module: the station reported no module"};
}
