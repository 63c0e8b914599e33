// A session: the loop delivers its dialog's events to the core's entry points, and this
// file acts as the person in front of the dialog. Every call into the dialog is made
// with the loop told which dialog it serves, so that sockets opened meanwhile are its own.
#include "hosts/console/session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hosts/posix/event_loop.h"
#include "hosts/posix/posix_host.h"
#include "hosts/posix/terminal_text.h"

namespace console {

using posix_host::EventLoop;
using posix_host::HostLoop;

std::string StatusLines(const std::string& cp932) {
    const std::string text = posix_host::Cp932ToUtf8(cp932);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only the pair is the dialog's line break; a lone CR is a character to show.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

Session::Session(FirmwareImage image) : core_(front_end::NewCore(dialog_.Handle(), image)) {
    Core* core = core_.get();
    // Report comes last in each: the front end may end this session when it hears.
    HostLoop().SetSink(dialog_.Handle(), {[this, core](unsigned id) {
                                              MainDialogTimer(*core, id);
                                              Report();
                                          },
                                          [this, core] {
                                              MainDialogDatagram(*core);
                                              Report();
                                          },
                                          [this, core](SocketHandle s, std::uint32_t l) {
                                              MainDialogUploadSocket(*core, s, l);
                                              Report();
                                          }});
}

Session::~Session() {
    if (started_) {
        EventLoop::Serving serving(HostLoop(), dialog_.Handle());
        MainDialogDestroy(*core_);
    }
    HostLoop().RemoveWindow(dialog_.Handle());
    posix_host::ForgetNetworkProblem(dialog_.Handle());
}

void Session::SetListener(Dialog::Listener listener) {
    listener_ = std::move(listener);
    Dialog::Listener relay = listener_;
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

void Session::StartWith(const front_end::Found& station) {
    EventLoop::Serving serving(HostLoop(), dialog_.Handle());
    started_ = true;
    front_end::StartWith(*core_, station);
}

std::string Session::NetworkProblem() const { return posix_host::NetworkProblem(dialog_.Handle()); }
bool Session::NetworkProblemIsPermission() const { return posix_host::NetworkProblemIsPermission(dialog_.Handle()); }

void Session::Command(int controlId) {
    // A disabled control sends nothing, as in the dialog.
    if (!dialog_.Enabled(controlId)) return;
    {
        EventLoop::Serving serving(HostLoop(), dialog_.Handle());
        MainDialogCommand(*core_, controlId);
    }
    // A command may end the update at once (the cancel while the restart is awaited).
    Report();
}

void Session::Cancel() {
    if (!Idle()) Command(SearchButton);
}

std::string Session::Status() const { return StatusLines(dialog_.Text(StatusPane)); }

bool Session::BeginUpdate(const StationId& id, const std::string& passwordCp932) {
    front_end::Found found;
    if (!FindListed(id, &found) || !dialog_.Enabled(StationListBox)) return false;
    // The selection's details are for a person choosing; the update's texts follow.
    selecting_ = true;
    dialog_.Select(found.station().line);
    Command(StationListBox);
    selecting_ = false;
    dialog_.TypePassword(passwordCp932);
    Command(ExecuteButton);
    // The dialog has taken the password into its record: the box's copy goes.
    dialog_.WipePassword();
    updateBegun_ = true;
    // The dialog may have ended the update at once (a station it refuses before asking).
    Report();
    return true;
}

void Session::Report() {
    if (!updateBegun_) return;
    const bool accepted = !passwordReported_ && Update().passwordAccepted;
    const bool ended = !endReported_ && Idle();
    passwordReported_ = passwordReported_ || accepted;
    endReported_ = endReported_ || ended;
    if (accepted && events_.passwordAccepted) events_.passwordAccepted();
    if (ended && events_.ended) events_.ended();
}

}  // namespace console
