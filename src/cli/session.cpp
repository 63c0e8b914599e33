// A session: the loop delivers its dialog's events to the core's entry points, and this
// file acts as the person in front of the dialog. Every call into the dialog is made
// with the loop told which dialog it serves, so that sockets opened meanwhile are its own.
#include "cli/session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hosts/posix/event_loop.h"
#include "hosts/posix/posix_host.h"
#include "hosts/posix/terminal_text.h"
#include "procedures/search.h"

namespace cli {

using posix_host::EventLoop;
using posix_host::HostLoop;

namespace {


// Callback for ForEachQueuedStation: context is HeardSoFar's vector, and each visited station is
// appended as its view.
void CollectHeard(void* context, const StationRecord& station) {
    static_cast<std::vector<StationView>*>(context)->push_back(ViewOf(station));
}

}  // namespace

std::string Utf8(const std::string& cp932) { return posix_host::Cp932ToUtf8(cp932); }

// The text is converted first; CR and LF are single bytes in UTF-8, so dropping the CR of each CR
// LF pair leaves LF, while a lone or final CR stays.
std::string StatusLines(const std::string& cp932) {
    const std::string text = Utf8(cp932);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only the pair is the dialog's line break; a lone CR is a character to show.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

std::string HardwareAddress(const StationId& id) {
    char text[18];
    // Eighteen bytes: six two-digit fields, five colons and the NUL.
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", id[0], id[1], id[2], id[3], id[4], id[5]);
    return text;
}

// Text fields may fill their array without a NUL, so strnlen caps each copy at the array size;
// otherIp stays empty when the second address is 0.
StationView ViewOf(const StationRecord& s) {
    StationView view;
    view.line = s.listIndex;
    view.id = s.stationId;
    view.name = Utf8(std::string(s.productName, strnlen(s.productName, PRODUCT_NAME_SIZE)));
    view.identity = Utf8(std::string(s.identity, strnlen(s.identity, IDENTITY_SIZE)));
    view.moduleText = Utf8(std::string(s.moduleText, strnlen(s.moduleText, MODULE_TEXT_SIZE)));
    view.ip = DottedAddress(s.ipAddress);
    if (s.otherIpAddress != 0) view.otherIp = DottedAddress(s.otherIpAddress);
    view.mac = HardwareAddress(s.stationId);
    view.model = s.modelCode;
    return view;
}

// dialog_ is declared before core_, so its handle exists here. The sink routes the loop's events
// for that handle to the core's entry points, and the lambdas hold the raw Core pointer until the
// destructor removes the window.
Session::Session(FirmwareImage image) : core_(std::make_unique<Core>(dialog_.Handle(), image)) {
    Core* core = core_.get();
    HostLoop().SetSink(dialog_.Handle(), {[core](unsigned id) { MainDialogTimer(*core, id); },
                                          [core] { MainDialogDatagram(*core); },
                                          [core](SocketHandle s, std::uint32_t l) { MainDialogUploadSocket(*core, s, l); }});
}

// MainDialogDestroy runs only after a start, inside Serving; only then is the window removed from
// the loop and its recorded network problem forgotten.
Session::~Session() {
    if (started_) {
        EventLoop::Serving serving(HostLoop(), dialog_.Handle());
        MainDialogDestroy(*core_);
    }
    HostLoop().RemoveWindow(dialog_.Handle());
    posix_host::ForgetNetworkProblem(dialog_.Handle());
}

// The dialog gets a copy whose status callback is silenced while selecting_ is set, hiding
// BeginUpdate's selection details; the other callbacks pass through unchanged.
void Session::SetListener(console::Dialog::Listener listener) {
    listener_ = std::move(listener);
    console::Dialog::Listener relay = listener_;
    relay.status = [this](const std::string& status) {
        if (!selecting_ && listener_.status) listener_.status(status);
    };
    dialog_.SetListener(std::move(relay));
}

void Session::StartSearch() {
    EventLoop::Serving serving(HostLoop(), dialog_.Handle());
    started_ = true;
    MainDialogInit(*core_);
}

void Session::StartWith(const StationRecord& station) {
    EventLoop::Serving serving(HostLoop(), dialog_.Handle());
    started_ = true;
    MainDialogInitWithStation(*core_, station);
}

std::string Session::NetworkProblem() const { return posix_host::NetworkProblem(core_->dialog); }
bool Session::NetworkProblemIsPermission() const { return posix_host::NetworkProblemIsPermission(core_->dialog); }

void Session::Command(int controlId) {
    // A disabled control sends nothing, as in the dialog.
    if (!dialog_.Enabled(controlId)) return;
    EventLoop::Serving serving(HostLoop(), dialog_.Handle());
    MainDialogCommand(*core_, controlId);
}

// Nothing is sent while Idle, and, through Command, nothing when the search button is disabled.
void Session::Cancel() {
    if (!Idle()) Command(SearchButton);
}

std::vector<StationView> Session::Listed() {
    std::vector<StationView> listed;
    const int lines = static_cast<int>(dialog_.ListLines().size());
    for (const StationRecord* s = FirstStation(core_->stations); s; s = s->next)
        if (s->listIndex >= 0 && s->listIndex < lines) listed.push_back(ViewOf(*s));
    std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.line < b.line; });
    return listed;
}

std::vector<NotListedView> Session::NotListed() {
    std::vector<NotListedView> out;
    for (const NotListedStation& n : core_->notListed) {
        NotListedView view{ViewOf(n.record), n.reason, WhyNotListed(n.reason, n.record, core_->catalogue)};
        view.station.line = -1;
        out.push_back(view);
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.station.ip < b.station.ip; });
    return out;
}

std::vector<StationView> Session::HeardSoFar() {
    std::vector<StationView> heard;
    ForEachQueuedStation(*core_, CollectHeard, &heard);
    return heard;
}

const StationRecord* Session::Record(const StationId& id) { return FindStation(core_->stations, id); }

std::string Session::Status() const { return StatusLines(dialog_.Text(StatusPane)); }

// The hook returns 1 to let the update request go and 0 to hold it; an updating station is held
// even under force. heldBack_ never returns to No, so later calls also return 0.
void Session::HoldBackStationsTakenMeanwhile(bool force) {
    force_ = force;
    MainDialogSetUpdateRequestHook(
        *core_,
        [](void* context, const StationRecord& refreshed) {
            auto* session = static_cast<Session*>(context);
            if (refreshed.flags & SF_UPDATING)
                session->heldBack_ = HeldBack::Updating;
            else if (!session->force_ && RunsCarriedFirmware(session->core_->catalogue, refreshed))
                session->heldBack_ = HeldBack::Current;
            return session->heldBack_ == HeldBack::No ? 1 : 0;
        },
        this);
}

// Returns false, sending nothing, when the station is unknown, unlisted or the list box is
// disabled. Selecting first makes execute act on this line.
bool Session::BeginUpdate(const StationId& id, const std::string& passwordCp932) {
    const StationRecord* record = FindStation(core_->stations, id);
    if (!record || record->listIndex < 0 || !dialog_.Enabled(StationListBox)) return false;
    // The selection's details are for a person choosing; the update's texts follow.
    selecting_ = true;
    dialog_.Select(record->listIndex);
    Command(StationListBox);
    selecting_ = false;
    dialog_.TypePassword(passwordCp932);
    Command(ExecuteButton);
    // The dialog has taken the password into its record: the box's copy goes.
    dialog_.WipePassword();
    // From here UpdateEnded and ShowsFinalText follow the update instead of the listing.
    updateBegun_ = true;
    return true;
}

}  // namespace cli
