// The whole dialog in the fake world, driven by an event script (dialog_script.h):
// the honest station's behaviours, strangers' datagrams, time, upload notifications of
// any kind, the user's clicks and answers. After every delivered event the dialog must
// keep three promises: at most one timer runs; controls are never left disabled with
// nothing that could enable them again; and success (text 27) is shown only when the
// station took the whole image and came back with the expected identity.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "seam/firmware_image.h"
#include "hosts/fake/fake_world.h"
#include "procedures/exchange.h"
#include "procedures/upload.h"
#include "registry/catalogue.h"
#include "protocol/bytes.h"
#include "protocol/upload_channel.h"
#include "support/station_peer.h"
#include "view/display.h"
#include "dialog/main_dialog.h"
#include "dialog_script.h"
#include "wire_reading.h"

namespace {

// MAX_STEPS caps the operations read per input; MAX_VIRTUAL_MS caps fake time spent across the
// input's runs, 900000 ms being fifteen minutes.
constexpr int MAX_STEPS = 64;
constexpr std::uint64_t MAX_VIRTUAL_MS = 900000;
const StationId LOCAL_ID = {0x00, 0x16, 0x01, 0x02, 0x03, 0x04};
// Compared as a prefix in invariant (3), so a restart identity with text after this one still
// counts as expected, while a lowercase one does not.
const char* const EXPECTED_IDENTITY = "KVZ-3170 2.03";
constexpr char EXPECTED_MODULE_TEXT[] = "MODEM 3.00";  // the row below expects it

// Used only when the header's MODEM_ROW flag is set; success is then judged by the station's
// module text instead of its identity.
const CatalogueEntry modemCatalogue[] = {
    {"KVZ-3170 ", 52, "MODEM 3.00", "3.00", 0x20001, 0x0300, 7},
};
bool modemRow = false;

// Small images keep one execution short; the odd sizes end on a short chunk.
const std::uint32_t imageSizes[script::IMAGE_SIZES] = {1, 1023, 1024, 3000, 8192};

// One static buffer is reused across inputs, and resizing can move it, so firmwareImage takes its
// pointer after each call; for example byte 1 is 131 and byte 256 is 1, so misplaced chunks
// differ.
std::vector<std::uint8_t>& ImageOfSize(std::uint32_t size) {
    static std::vector<std::uint8_t> image;
    image.resize(size);
    for (std::uint32_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8));
    return image;
}

// The honest station, which also keeps what invariant (3) needs to know: each update
// starts a new image, and whether it restarted after its last successful transfer.
struct HonestStation : StationPeer {
    bool transferAccepted = false;  // answered a transfer result with success
    bool cameBack = false;          // answered anything after that: it has restarted

    // The station holds this update's image only once it saw the shutdown and its bytes equal the
    // core's image in count and content.
    bool WholeImage() const {
        return imageShutdown && image.size() == TheCore().firmwareImage.count &&
               std::equal(image.begin(), image.end(), TheCore().firmwareImage.bytes);
    }
    // Whether the base station answered is read from the growth of the inbound queue around its
    // OnDatagram.
    void OnDatagram(const SentDatagram& d) override {
        const std::size_t inboundBefore = World().inbound.size();
        // A datagram shorter than a header is neither addressed here nor carries a command; its
        // command reads as 0.
        const bool forMe = d.bytes.size() >= HEADER_LENGTH &&
                           std::equal(id.begin(), id.end(), d.bytes.begin() + OFFSET_DESTINATION_ID);
        const CommandWord command = d.bytes.size() >= HEADER_LENGTH ? ReadU16(&d.bytes[OFFSET_COMMAND_WORD]) : 0;
        // Every update request to this station starts a new image, so a whole image left from an
        // earlier update cannot satisfy invariant (3) for this one.
        if (forMe && !gone && (command == CMD_UPDATE_REQUEST || command == CMD_UPDATE_REQUEST_EX)) {
            image.clear();
            imageShutdown = false;
            transferAccepted = cameBack = false;
        }
        // Judged before the base handles the datagram, so a transfer result is judged on the image
        // as it stood when the dialog asked.
        const bool judgedWhole = WholeImage();
        StationPeer::OnDatagram(d);
        if (World().inbound.size() == inboundBefore) return;  // did not answer
        if (transferAccepted) cameBack = true;  // a restarting station answers nothing
        // An answered transfer result over a whole image rearms the restart check: only a later
        // answer sets cameBack again.
        if (command == CMD_TRANSFER_RESULT && judgedWhole) {
            transferAccepted = true;
            cameBack = false;
        }
    }
    // Each new connection starts from an empty image, so bytes from an earlier, broken connection
    // never add up to a whole one.
    bool AcceptsConnection() override {
        image.clear();
        imageShutdown = false;
        return acceptConnection;
    }
};

// These namespace globals outlive one input; LLVMFuzzerTestOneInput resets every one of them
// except successText, which is loaded once.
HonestStation station;
std::string successText;
std::size_t historyChecked = 0;
StationId lastUpdateTarget = {};
std::size_t sentSeen = 0;

// The status texts so far, by text id where one matches whole ("-" for formatted ones).
void PrintStatusHistory() {
    const FakeDisplay& d = World().display;
    std::fprintf(stderr, "status texts (ms: id):");
    for (std::size_t i = 0; i < d.statusHistory.size(); ++i) {
        int id = 0;
        // Text ids 1 to 63 are tried in order and the first exact match wins; 0 means the text
        // matched none, as formatted texts do.
        for (unsigned candidate = 1; candidate < 64 && id == 0; ++candidate) {
            char text[1024];
            const int n = LoadTextResource(candidate, text, sizeof text);
            if (n > 0 && d.statusHistory[i] == std::string(text, static_cast<std::size_t>(n))) id = static_cast<int>(candidate);
        }
        // A status without a recorded time prints as 0 ms.
        const unsigned long long at = i < d.statusAtMs.size() ? d.statusAtMs[i] : 0;
        if (id) std::fprintf(stderr, " %llu: %d,", at, id);
        else std::fprintf(stderr, " %llu: -,", at);
    }
    std::fprintf(stderr, "\n");
}

// Aborting makes libFuzzer keep the input as a crash, after the time, the status history and both
// identities are printed.
void Fail(const char* what) {
    std::fprintf(stderr, "dialog invariant failed at %llu ms: %s\n",
                 static_cast<unsigned long long>(World().nowMs), what);
    PrintStatusHistory();
    std::fprintf(stderr, "station reports \"%s\"%s; exchange station %s, catalogue row %d\n",
                 station.discovery.shortIdentity.c_str(), station.cameBack ? " after its restart" : "",
                 TheCore().exchange.station ? TheCore().exchange.station->identity : "(none)", TheCore().exchange.catalogueIndex);
    std::abort();
}

// Only sends after sentSeen are scanned, so across events this remembers the destination of the
// latest update request.
void NoteUpdateRequests() {
    for (; sentSeen < World().sent.size(); ++sentSeen) {
        const auto& bytes = World().sent[sentSeen].bytes;
        const CommandWord command = ReadU16(&bytes[OFFSET_COMMAND_WORD]);
        if (command == CMD_UPDATE_REQUEST || command == CMD_UPDATE_REQUEST_EX)
            std::copy(bytes.begin() + OFFSET_DESTINATION_ID, bytes.begin() + OFFSET_DESTINATION_ID + 6,
                      lastUpdateTarget.begin());
    }
}

// True when any connection to the honest station was shut down after carrying exactly the core's
// image.
bool StationTookTheWholeImage() {
    for (const FakeStream& s : World().streams)
        if (s.peer == &station && s.shutdownSent && s.received.size() == TheCore().firmwareImage.count &&
            std::equal(s.received.begin(), s.received.end(), TheCore().firmwareImage.bytes))
            return true;
    return false;
}

// A notification of the current upload socket that will reach the dialog: the fake
// drops those the socket's event mask does not ask for.
bool UploadNotificationPending() {
    if (TheCore().uploadChannel.socket == NO_SOCKET) return false;
    const FakeStream* stream = nullptr;
    for (const FakeStream& s : World().streams)
        if (s.handle == TheCore().uploadChannel.socket) stream = &s;
    if (!stream) return false;
    for (const FakeWorld::Posted& p : World().uploadNotifications) {
        if (p.socket != TheCore().uploadChannel.socket) continue;
        // A zero lParam counts as a write notification; otherwise the event sits in the low 16
        // bits, matching how UploadNotify packs it.
        const std::uint32_t event = p.lParam == 0 ? NOTIFY_WRITE : p.lParam & 0xFFFF;
        if (stream->mask & event) return true;
    }
    return false;
}

UpdateOutcome outcomeSeen = OUTCOME_NONE;

void CheckInvariants() {
    FakeWorld& w = World();
    // (1) One timer at most, and the core's timers are the ones that run.
    if (w.timers.size() > 1) Fail("more than one timer runs");
    // The exchange tick and the upload watchdog are counted by whether their timer fields are
    // nonzero.
    const std::size_t coreTimers = (TheCore().exchange.tickTimer != 0) + (TheCore().upload.watchdogTimer != 0);
    if (coreTimers > 1) Fail("the exchange tick and the upload watchdog both count on timer 1");
    if (coreTimers > w.timers.size()) Fail("the core counts on a timer that does not run");

    // (2) Disabled controls need something that will enable them again.
    const auto enabled = w.display.enabled.find(ExecuteButton);
    // Only a disabled state the display recorded counts; with no timer running, a deliverable
    // upload notification is the one thing allowed to enable the controls again.
    if (enabled != w.display.enabled.end() && !enabled->second && w.timers.empty()) {
        if (!UploadNotificationPending()) Fail("controls disabled with no timer running and nothing pending");
    }

    // (3) Success only for an image the station took whole, and after it came back.
    NoteUpdateRequests();
    const auto& history = w.display.statusHistory;
    // historyChecked carries over between events, so each status text is judged once, however many
    // events follow.
    for (; historyChecked < history.size(); ++historyChecked) {
        if (history[historyChecked] != successText) continue;
        // An update of a stranger's station (which can forge its own success) is out of scope.
        if (lastUpdateTarget != station.id) continue;
        if (!StationTookTheWholeImage()) Fail("success shown, but no connection carried the whole image");
        if (!station.WholeImage()) Fail("success shown, but the station holds no whole image of this update");
        if (!station.cameBack) Fail("success shown before the station restarted");
        // Prefix compare: with the modem row, the module text after restart must start with the
        // expected module text.
        const std::string& reported = modemRow ? station.moduleText : station.discovery.shortIdentity;
        const char* expected = modemRow ? EXPECTED_MODULE_TEXT : EXPECTED_IDENTITY;
        if (reported.compare(0, std::strlen(expected), expected) != 0)
            Fail("success shown for a station that reports another identity");
    }

    // (4) The recorded outcome says what the screen says: a front end reads only the record.
    // A success is recorded in the event that shows its text.
    const UpdateRecord& update = TheCore().update;
    // Only the event that first records the updated outcome must show the success text last; later
    // events may show other texts.
    if (update.outcome == OUTCOME_UPDATED && outcomeSeen != OUTCOME_UPDATED &&
        (history.empty() || history.back() != successText))
        Fail("outcome updated recorded, but the success text is not what shows");
    outcomeSeen = update.outcome;
    if (update.outcome != OUTCOME_NONE && update.outcome != OUTCOME_UPDATED && update.text == TEXT_UPDATED)
        Fail("the success text recorded for an update that did not succeed");
    if (update.outcome == OUTCOME_NONE && update.text != 0) Fail("a final text recorded without an outcome");
}

bool CheckAfterEvent() {
    CheckInvariants();
    return false;  // never done: RunUntil runs for the whole time given
}

std::uint64_t virtualMsLeft = 0;

// The requested time is clamped to what is left, and all of it is deducted even though RunUntil
// never stops early.
void Run(std::uint64_t ms) {
    ms = std::min(ms, virtualMsLeft);
    virtualMsLeft -= ms;
    RunUntil(CheckAfterEvent, ms);
}

void RunUntilStatusChanges(std::uint64_t ms) {
    ms = std::min(ms, virtualMsLeft);
    const std::uint64_t start = World().nowMs;
    const std::size_t before = World().display.statusHistory.size();
    RunUntil(
        [before] {
            CheckInvariants();
            return World().display.statusHistory.size() != before;
        },
        ms);
    // Only the time that actually passed is deducted, and min keeps the budget from wrapping below
    // zero.
    virtualMsLeft -= std::min(virtualMsLeft, World().nowMs - start);
}

// For choice 0x13 the id is made from 0x43, then its first byte becomes 0x0A; a clash with the
// honest station flips its last byte's top bit.
StationId StrangerId(std::uint8_t choice) {
    StationId id = MakeStationId(static_cast<std::uint8_t>(0x40 + (choice & 0x0F)));
    if (choice & 0x10) id[0] = 0x0A;
    if (id == station.id) id[5] ^= 0x80;
    return id;
}

// Unlike Byte, this stops at the end of input instead of padding with zeros, so payloads may come
// out shorter than asked.
std::vector<std::uint8_t> Take(script::Reader& in, std::size_t count) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < count && !in.Done(); ++i) bytes.push_back(in.Byte());
    return bytes;
}

void StrangerRaw(script::Reader& in) {
    // The delay byte counts tens of ms and the length byte counts six-byte units, so at most 1530
    // bytes follow.
    const std::uint64_t delay = in.Byte() * 10u;
    std::vector<std::uint8_t> bytes = Take(in, in.Byte() * 6u);
    // Arbitrary bytes, but never with the station's id as their source.
    if (bytes.size() >= OFFSET_SOURCE_ID + 6 &&
        std::equal(station.id.begin(), station.id.end(), bytes.begin() + OFFSET_SOURCE_ID))
        bytes[OFFSET_SOURCE_ID + 5] ^= 0x80;
    DeliverDatagram(std::move(bytes), delay);
}

void StrangerReply(script::Reader& in) {
    static const CommandWord words[] = {REPLY_FIND, REPLY_UPDATE_REQUEST, REPLY_TRANSFER_RESULT,
                                        REPLY_MODULE_INFO, REPLY_UPDATE_REQUEST_EX, 0x807F};
    static const std::int32_t results[] = {RESULT_OK, RESULT_FAILED, RESULT_BAD_PASSWORD, 0x1234};
    static const std::uint32_t versions[] = {0x10003, 0x10000, 0x10001, 0x10002, 0xFFFF};
    const CommandWord word = words[in.Byte() % 6];
    const StationId destination = in.Byte() & 1 ? BROADCAST_STATION_ID : LOCAL_ID;
    const StationId source = StrangerId(in.Byte());
    const std::int32_t result = results[in.Byte() % 4];
    const std::uint32_t version = versions[in.Byte() % 5];
    const std::uint64_t delay = in.Byte() * 10u;
    std::vector<std::uint8_t> payload = Take(in, in.Byte());
    // A short discovery payload is laid over a full default reply, so the fuzzer's bytes replace
    // its start and the rest stays decodable.
    if (word == REPLY_FIND && payload.size() < 140) {
        // A discovery reply a station could send, with the fuzzer's bytes over its start.
        DiscoveryReply reply;
        // The address follows the source id's last nibble: a source ending in 0x47 gives
        // 0xC0000247.
        reply.ipAddress = 0xC0000240 + (source[5] & 0x0F);
        std::vector<std::uint8_t> full = reply.Payload();
        std::copy(payload.begin(), payload.end(), full.begin());
        payload = full;
    }
    DeliverDatagram(ReplyDatagram(word, source, destination, payload, result, version), delay);
}

// Many strangers in a row: discovery replies from as many made-up stations (listable
// ones when kind is odd), or answers nothing waits for, one every `spacing` ms. One
// flood a run, of at most 1,024 datagrams, keeps an execution short; the bounds of the
// queue and the station list themselves are the flood tests' to reach.
bool flooded = false;

// All three argument bytes are read even when a flood already ran, so later operations stay
// aligned in the script.
void StrangerFlood(script::Reader& in) {
    const std::uint8_t kind = in.Byte();
    // For b = 3 the count is (3 % 8 + 1) * 128 = 512 datagrams.
    const unsigned count = (in.Byte() % 8u + 1u) * 128u;
    const std::uint8_t spacing = in.Byte() % 4u;
    if (flooded) return;
    flooded = true;
    DiscoveryReply reply;
    reply.status = kind & 1 ? (1u << 8) | (1u << 10) | (1u << 11) : 0;
    const CommandWord answers[] = {REPLY_MODULE_INFO, REPLY_TRANSFER_RESULT, REPLY_UPDATE_REQUEST};
    for (unsigned i = 0; i < count; ++i) {
        // The index's two low bytes go into the source id, so each of up to 1,024 datagrams comes
        // from a distinct station.
        const StationId source = {0x0A, 0x00, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i),
                                  kind, 0x01};
        // A spacing of 0 delivers the whole flood at the same virtual moment.
        const std::uint64_t delay = i * spacing;
        if (kind & 2)
            DeliverDatagram(ReplyDatagram(answers[i % 3], source, LOCAL_ID, {}), delay);
        else
            DeliverDatagram(reply.Datagram(source, LOCAL_ID), delay);
    }
}

void UploadNotify(script::Reader& in) {
    const std::uint8_t socketChoice = in.Byte(), eventChoice = in.Byte(), errorChoice = in.Byte();
    const auto& streams = World().streams;
    SocketHandle socket = TheCore().uploadChannel.socket;
    // Choice 0 keeps the current upload socket; 1 takes the newest stream, 2 picks a stream by
    // socketChoice / 5, 3 a handle no stream has, and 4 none.
    switch (socketChoice % 5) {
        case 1:
            socket = streams.empty() ? NO_SOCKET : streams.back().handle;
            break;
        case 2:
            socket = streams.empty() ? 4242 : streams[socketChoice / 5 % streams.size()].handle;
            break;
        case 3:
            socket = 4242;
            break;
        case 4:
            socket = NO_SOCKET;
            break;
    }
    static const std::uint32_t events[] = {NOTIFY_WRITE, NOTIFY_CONNECT, NOTIFY_CLOSE, 0};
    // Choices above 3 pass through as raw event or error values; the error goes into the high 16
    // bits.
    const std::uint32_t event = eventChoice < 4 ? events[eventChoice] : eventChoice;
    static const std::uint32_t errors[] = {0, 10061, 10054, 10053};
    const std::uint32_t error = errorChoice < 4 ? errors[errorChoice] : errorChoice;
    MainDialogUploadSocket(TheCore(), socket, event | (error << 16));
}

void Step(script::Reader& in) {
    using namespace script;
    // Taking the opcode modulo OP_COUNT makes every byte an operation, as the script language
    // promises.
    const std::uint8_t op = in.Byte() % OP_COUNT;
    switch (op) {
        case RUN: {
            const std::uint8_t a = in.Byte();
            // For example a = 50 runs 500 ms and a = 130 runs 3000 ms.
            Run(a < 128 ? a * 10u : (a - 127u) * 1000u);
            break;
        }
        case RUN_UNTIL_STATUS:
            RunUntilStatusChanges(in.Byte() * 1000u);
            break;
        case PRESS: {
            static const int buttons[] = {ExecuteButton, SearchButton, ExitButton};
            Press(buttons[in.Byte() % 3]);
            break;
        }
        case SELECT_LINE:
            // Read as signed, so 0xFF selects line -1.
            SelectLine(static_cast<std::int8_t>(in.Byte()));
            break;
        case TYPE_PASSWORD: {
            const std::uint8_t a = in.Byte();
            if (a == 0) TypePassword(station.password);
            else if (a == 1) TypePassword("wrong");
            else if (a == 2) TypePassword("");
            else {
                const std::vector<std::uint8_t> typed = Take(in, a % 13);
                TypePassword(std::string(typed.begin(), typed.end()));
            }
            break;
        }
        case ANSWER:
            World().display.answers.push_back(in.Byte() == 1 ? 1 : 0);
            break;
        case STATION_SILENT: {
            static const CommandWord requests[] = {CMD_FIND, CMD_UPDATE_REQUEST, CMD_TRANSFER_RESULT,
                                                   CMD_MODULE_INFO, CMD_UPDATE_REQUEST_EX};
            const CommandWord request = requests[in.Byte() % 5];
            // The threshold is counted from what the station has already received, so 0 to 7
            // further sendings are ignored from now on.
            station.silentFor[request] = station.received[request] + in.Byte() % 8;
            break;
        }
        case STATION_DELAY:
            station.replyDelayMs = in.Byte() * 10u;
            break;
        case STATION_CONNECT: {
            const std::uint8_t a = in.Byte();
            station.acceptConnection = !(a & 1);
            station.answerConnection = !(a & 2);
            break;
        }
        case STATION_TAKE: {
            static const int perSend[] = {0, 1, 100, 700, 1023};
            station.maxPerSend = perSend[in.Byte() % 5];
            station.blockEveryNth = in.Byte() % 6;
            break;
        }
        case STATION_CLOSE:
        case STATION_STALL:
        case STATION_TAKE_NOTHING: {
            const unsigned a = in.Byte();
            const unsigned bytes = a | in.Byte() << 8;
            // One case serves three limits; 0xFFFF becomes -1, which turns that limit off.
            long& limit = op == STATION_CLOSE   ? station.closeAfterBytes
                          : op == STATION_STALL ? station.stallAfterBytes
                                                : station.takeNothingAfterBytes;
            limit = bytes == 0xFFFF ? -1 : static_cast<long>(bytes);
            break;
        }
        case STATION_WRITE_DELAY:
            station.writeReadyDelayMs = in.Byte();
            break;
        case STATION_RESTART: {
            static const char* const identities[] = {"KVZ-3170 2.03", "KVZ-3170 2.02", "kvz-3170 2.03",
                                                     "KVZ-3170 2.03 (build 7)"};
            static const char* const moduleTexts[] = {"MODEM 3.00", "MODEM 2.10", "modem 3.00", "MODEM 3.00 rev B"};
            const std::uint8_t a = in.Byte();
            // Bit 0 set stops restarts, bits 1 and 2 pick the identity, and bits 3 and 4 pick the
            // module text: a = 0x0A restarts with the second of each.
            station.restarts = !(a & 1);
            station.identityAfterRestart = identities[(a >> 1) & 3];
            station.moduleTextAfterRestart = moduleTexts[(a >> 3) & 3];
            station.restartMs = in.Byte() * 1000u;
            break;
        }
        case STATION_PASSWORD:
            station.password = in.Byte() == 1 ? "other" : "secret";
            break;
        case STATION_GONE:
            station.gone = in.Byte() == 1;
            break;
        case STATION_STATUS: {
            static const std::uint16_t statuses[] = {1u << 8, (1u << 8) | (1u << 10), 1u << 10,
                                                     (1u << 8) | (1u << 9), 0};
            station.discovery.status = statuses[in.Byte() % 5];
            break;
        }
        case STATION_MODULE_RESULT: {
            const std::uint8_t a = in.Byte();
            // Values other than 0 and 1 pass through as a raw result code.
            station.moduleResult = a == 0 ? RESULT_OK : a == 1 ? RESULT_FAILED : a;
            break;
        }
        case STRANGER_FLOOD:
            StrangerFlood(in);
            break;
        case STRANGER_RAW:
            StrangerRaw(in);
            break;
        case STRANGER_REPLY:
            StrangerReply(in);
            break;
        case UPLOAD_NOTIFY:
            UploadNotify(in);
            break;
        default:
            break;
    }
    // Checked after every operation as well, including those that deliver no event.
    CheckInvariants();
}

}  // namespace

// Every per-input global is reset here because the namespace statics survive from one input to the
// next.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ResetWorld();
    std::copy(LOCAL_ID.begin(), LOCAL_ID.end(), World().adapterAddress);
    if (successText.empty()) {
        char text[512];
        successText.assign(text, static_cast<std::size_t>(LoadTextResource(TEXT_UPDATED, text, sizeof text)));
    }
    historyChecked = 0;
    outcomeSeen = OUTCOME_NONE;
    sentSeen = 0;
    flooded = false;
    lastUpdateTarget = {};
    virtualMsLeft = MAX_VIRTUAL_MS;

    script::Reader in{data, size};
    // Header bytes beyond the input read as zero, so an empty input gets a one-byte image and no
    // station flags.
    const std::uint32_t imageSize = imageSizes[in.Byte() % script::IMAGE_SIZES];
    const auto& image = ImageOfSize(imageSize);
    TheCore().firmwareImage = {image.data(), imageSize};

    // A fresh station drops every behaviour and every count the previous input gave it.
    station = HonestStation();
    const std::uint8_t flags = in.Byte();
    station.discovery.status = flags & script::EXTENDED ? (1u << 8) | (1u << 10) : 1u << 8;
    modemRow = (flags & script::MODEM_ROW) != 0;
    if (modemRow) {
        TheCore().catalogue = {modemCatalogue, 1};
        // With the modem row, the status set from the flags above is replaced, and the station
        // restarts reporting the expected module text.
        station.discovery.status = (1u << 8) | (1u << 10) | (1u << 11);
        station.moduleText = "MODEM 2.10";
        station.moduleTextAfterRestart = EXPECTED_MODULE_TEXT;
    }
    AddPeer(station);

    StartDialog();
    CheckInvariants();
    // The script ends after 64 steps or at the end of the input, whichever comes first.
    for (int step = 0; step < MAX_STEPS && !in.Done(); ++step) Step(in);
    // Setting FUZZ_DIALOG_TRACE prints the status history even when no invariant fails.
    if (std::getenv("FUZZ_DIALOG_TRACE")) PrintStatusHistory();
    return 0;
}
