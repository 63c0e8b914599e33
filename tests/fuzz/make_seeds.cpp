// Writes the seed corpus of the fuzz targets from the tests' packet builders:
//   fuzz_seeds DIR   ->  DIR/datagram, DIR/module_text, DIR/dialog, DIR/presentation
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dialog_script.h"
#include "registry/discovery.h"
#include "support/packets.h"

namespace {

// The same six bytes as the module-text target's local id, so seeds addressed to it pass that
// target's Accepted check.
const StationId LOCAL_ID = {0x00, 0x16, 0x01, 0x02, 0x03, 0x04};
// Passed as the station's id to every datagram builder below.
const StationId STATION = MakeStationId(0x11);

// Set once by main before any Write; every seed path is built under it.
std::string root;

// Creates the target's directory on each call and ignores mkdir's result, so an existing directory
// is fine; a failed open or a short write names the path and ends the program with status 1.
void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
    const std::string dir = root + "/" + target;
    mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fclose(f);
}

// Double-byte characters of code page 932 ("ル" and "ゲ" in turn).
std::string DoubleByteText(std::size_t characters) {
    std::string text;
    for (std::size_t i = 0; i < characters; ++i) text += i % 2 ? "\x83\x51" : "\x83\x8B";
    return text;
}

// The four versions cover each step of ReadDiscovery: a tail identity from 0x10001, the status
// flags and model code from 0x10002, and the two upper status bits from 0x10003. The file suffix
// is the version's low nibble, so the files are version-0 to version-3.
void DatagramSeeds() {
    const std::uint32_t versions[] = {0x10000, 0x10001, 0x10002, 0x10003};
    for (std::uint32_t version : versions) {
        DiscoveryReply r;
        r.version = version;
        r.status = (1u << 8) | (1u << 10) | (1u << 11);
        Write("datagram", "version-" + std::to_string(version & 0xF), r.Datagram(STATION, LOCAL_ID));
    }
    // A back offset of 2000 is more than any accepted datagram's payload (at most 1500 bytes), so
    // the reader's back <= size test leaves the short identity in place.
    struct Tail {
        const char* name;
        std::string text;
        int backOffset;
    } tails[] = {
        {"tail-short", "KVZ-3170 2.02 long name", -1},
        {"tail-255", std::string("KVZ-3170 ") + std::string(246, 'x'), -1},
        {"tail-300", std::string("KVZ-3170 ") + std::string(291, 'y'), -1},
        {"tail-double-byte-at-255", std::string("KVZ-3170 ") + DoubleByteText(150), -1},
        {"tail-offset-too-far", "KVZ-3170 2.02", 2000},
        {"tail-offset-into-fixed-fields", "", 60},
    };
    // The 9-byte "KVZ-3170 " prefix puts the tails at 255 bytes (9 + 246), 300 bytes (9 + 291),
    // and double-byte characters at odd offsets, one of them starting at byte 255 (9 + 2 × 123).
    for (const Tail& t : tails) {
        DiscoveryReply r;
        r.tailIdentity = t.text;
        r.backOffset = t.backOffset;
        Write("datagram", t.name, r.Datagram(STATION, LOCAL_ID));
    }
    // Sent to the broadcast id, which Accepted takes like the local id.
    const int shortLengths[] = {0, 20, 48, 96, 131, 139};
    for (int length : shortLengths) {
        DiscoveryReply r;
        r.fixedLength = length;
        Write("datagram", "fixed-fields-" + std::to_string(length), r.Datagram(STATION, BROADCAST_STATION_ID));
    }
    DiscoveryReply named;
    named.productName = std::string(40, 'N');
    named.shortIdentity = "KVZ-3170 2.02 and more";
    Write("datagram", "long-name-and-short-identity", named.Datagram(STATION, LOCAL_ID));
    Write("datagram", "module-answer", ReplyDatagram(REPLY_MODULE_INFO, STATION, LOCAL_ID, Bytes{'M', 0}));
    Write("datagram", "update-answer", ReplyDatagram(REPLY_UPDATE_REQUEST, STATION, LOCAL_ID, {}, RESULT_BAD_PASSWORD));
    // Byte 0 is the low byte of the header length read at offsets 0-1; setting it to 30 matches
    // the size after the cut, the smallest size Accepted takes.
    Bytes headerOnly = ReplyDatagram(REPLY_FIND, STATION, LOCAL_ID, {});
    headerOnly.resize(30);
    headerOnly[0] = 30;
    Write("datagram", "thirty-bytes", headerOnly);
}

// The module-text target stores an answer only when its result is zero and lists the station only
// for a non-empty text, so "empty" and "other-result" (5) expect an empty listing.
void ModuleSeeds() {
    const struct {
        const char* name;
        std::string text;
        std::int32_t result;
    } answers[] = {
        {"modem", std::string("MODEM 2.10") + '\0', RESULT_OK},
        {"unterminated", "MODEM 2.10", RESULT_OK},
        {"fills-the-field", std::string(300, 'L'), RESULT_OK},
        {"double-byte-across-255", DoubleByteText(140), RESULT_OK},
        {"empty", "", RESULT_OK},
        {"failed", "MODEM", RESULT_FAILED},
        {"other-result", "MODEM", 5},
    };
    // "fills-the-field" exceeds the 256 bytes the record keeps. In "double-byte-across-255",
    // characters sit at even offsets, so the one at 254-255 is dropped when the details cut the
    // text to 255 bytes.
    for (const auto& a : answers)
        Write("module_text", a.name,
              ReplyDatagram(REPLY_MODULE_INFO, STATION, LOCAL_ID, Bytes(a.text.begin(), a.text.end()), a.result));
}

void DialogSeeds() {
    using namespace script;
    // The steps shared by the scripts; each script adds its station setup before them and its
    // waits after them.
    auto update = [](Writer& w) {
        w.Add(RUN, {128 + 10}).Add(SELECT_LINE, {0}).Add(TYPE_PASSWORD, {0}).Add(ANSWER, {1}).Add(PRESS, {0});
    };
    Writer success(1, 0);
    update(success);
    success.Add(RUN, {127 + 60});
    Write("dialog", "success", success.bytes);

    Writer extended(4, 1);
    extended.Add(STATION_TAKE, {3, 4});
    update(extended);
    extended.Add(RUN_UNTIL_STATUS, {30}).Add(RUN_UNTIL_STATUS, {30}).Add(RUN, {127 + 90});
    Write("dialog", "success-extended-request-small-sends", extended.bytes);

    Writer wrongPassword(1, 0);
    wrongPassword.Add(STATION_PASSWORD, {1});
    update(wrongPassword);
    wrongPassword.Add(RUN, {127 + 30}).Add(TYPE_PASSWORD, {0}).Add(STATION_PASSWORD, {0});
    wrongPassword.Add(ANSWER, {1}).Add(PRESS, {0}).Add(RUN, {127 + 60});
    Write("dialog", "wrong-password-then-right", wrongPassword.bytes);

    Writer cancelUpload(4, 0);
    cancelUpload.Add(STATION_WRITE_DELAY, {200});
    update(cancelUpload);
    cancelUpload.Add(RUN_UNTIL_STATUS, {10}).Add(RUN_UNTIL_STATUS, {10}).Add(RUN, {50}).Add(PRESS, {1}).Add(RUN, {127 + 30});
    Write("dialog", "cancel-during-upload", cancelUpload.bytes);

    Writer cancelSearch(0, 0);
    cancelSearch.Add(RUN, {128 + 4}).Add(PRESS, {1}).Add(PRESS, {1}).Add(RUN, {127 + 12});
    Write("dialog", "cancel-and-search-again", cancelSearch.bytes);

    Writer stall(3, 0);
    stall.Add(STATION_STALL, {0, 4});
    update(stall);
    stall.Add(RUN, {127 + 60});
    Write("dialog", "stalled-upload", stall.bytes);

    Writer restartOld(2, 0);
    restartOld.Add(STATION_RESTART, {2, 3});
    update(restartOld);
    restartOld.Add(RUN, {127 + 90});
    Write("dialog", "restart-with-old-identity", restartOld.bytes);

    Writer modem(1, MODEM_ROW);
    update(modem);
    modem.Add(RUN, {127 + 120});
    Write("dialog", "modem-module-success", modem.bytes);

    Writer modemFailed(1, MODEM_ROW);
    modemFailed.Add(STRANGER_REPLY, {0, 1, 3, 0, 0, 20, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0C});
    modemFailed.Add(STATION_MODULE_RESULT, {1}).Add(RUN, {127 + 25});
    modemFailed.Add(STATION_MODULE_RESULT, {0}).Add(PRESS, {1}).Add(RUN, {127 + 25});
    modemFailed.Add(SELECT_LINE, {0}).Add(TYPE_PASSWORD, {0}).Add(ANSWER, {1}).Add(PRESS, {0});
    modemFailed.Add(STATION_RESTART, {8, 2}).Add(RUN, {127 + 120});
    Write("dialog", "modem-module-refused-then-old-text", modemFailed.bytes);

    Writer flood(1, 0);
    flood.Add(RUN, {128 + 1}).Add(STRANGER_FLOOD, {1, 7, 1});
    update(flood);
    flood.Add(RUN, {127 + 60});
    Write("dialog", "flood-during-search", flood.bytes);

    Writer answers(1, 0);
    update(answers);
    answers.Add(STRANGER_FLOOD, {2, 7, 0}).Add(RUN, {127 + 60});
    Write("dialog", "flood-during-update", answers.bytes);

    Writer noise(1, 0);
    noise.Add(STRANGER_REPLY, {0, 1, 3, 0, 0, 20, 0}).Add(STRANGER_REPLY, {2, 0, 4, 0, 0, 90, 0});
    update(noise);
    noise.Add(UPLOAD_NOTIFY, {2, 2, 0}).Add(STRANGER_RAW, {1, 6, 1, 2, 3, 4, 5, 6});
    noise.Add(UPLOAD_NOTIFY, {0, 0, 2}).Add(RUN, {127 + 60});
    Write("dialog", "strangers-and-stray-notifications", noise.bytes);
}

// A literal's bytes, zeros inside included.
template <std::size_t N>
std::string Literal(const char (&text)[N]) {
    // N - 1 drops only the literal's own terminator, so "\xff\x00" yields both separator bytes,
    // where a conversion from const char* would stop at the zero.
    return std::string(text, N - 1);
}

// Station texts for the presentation target: name, identity and module text with
// 0xFF 0x00 between them.
void PresentationSeeds() {
    // The presentation target splits its input at each 0xFF 0x00 pair into name, identity and
    // module text, so these seeds use up to three fields.
    const struct {
        const char* name;
        std::string bytes;
    } seeds[] = {
        {"plain", Literal("LuminaGate st1\xff\x00KVZ-3170 2.02\xff\x00MODEM 3.00")},
        {"terminal-controls", Literal("\x1b[2J\x1b]0;pwned\x07\rX\nsearch: FAKE\xff\x00KVZ-3170 2.02\x1b[31m\r\nFORGED")},
        {"code-page-932", "\x83\x8B\x83\x7E\x83\x69\x83\x51\x81\x5B\x83\x67" + Literal("\xff\x00") + DoubleByteText(40)},
        {"broken-bytes", Literal("\x81\xff\x00\xa0\xfd\x7f\x9b\xff\x00\xe2\x80\xae")},
    };
    for (const auto& s : seeds) Write("presentation", s.name, Bytes(s.bytes.begin(), s.bytes.end()));
}

}  // namespace

// Exits with status 2 unless exactly one directory is given; the seed writers do not depend on
// each other's output.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    root = argv[1];
    mkdir(root.c_str(), 0755);
    DatagramSeeds();
    ModuleSeeds();
    DialogSeeds();
    PresentationSeeds();
    return 0;
}
