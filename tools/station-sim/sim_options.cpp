// Parsing of the station simulator's options into StationConfig records: the options
// with CLI11, each station's "NAME,key=value,..." description by hand. Errors are
// returned as text; the caller prints them and exits with status 2.
#include "sim_options.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>

using namespace station_wire;

namespace {

// A result code: a name, a signed decimal number, or any 32-bit hexadecimal value.
bool ParseResultCode(const std::string& text, std::int32_t* value) {
    if (text == "ok") {
        *value = RESULT_OK;
        return true;
    }
    if (text == "failed" || text == "refused") {
        *value = RESULT_FAILED;
        return true;
    }
    if (text == "bad-password") {
        *value = RESULT_BAD_PASSWORD;
        return true;
    }
    if (!text.empty() && text[0] == '-') {
        std::uint64_t magnitude = 0;
        // The magnitude may reach 0x80000000 so that "-2147483648" yields INT32_MIN; the negation
        // is done in 64 bits, where that value fits, before narrowing to 32 bits.
        if (!ParseUnsigned(text.substr(1), 0x80000000u, &magnitude)) return false;
        *value = static_cast<std::int32_t>(static_cast<std::int64_t>(-static_cast<std::int64_t>(magnitude)));
        return true;
    }
    std::uint64_t v = 0;
    // Positive text may use the full unsigned 32-bit range and is reinterpreted as two's
    // complement, so "0x80000001" stores -2147483647 and "4294967295" stores -1.
    if (!ParseUnsigned(text, 0xFFFFFFFFu, &v)) return false;
    *value = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    return true;
}

// Only these exact lowercase spellings are accepted; "true", "Yes" or an empty value return false
// and leave *value untouched.
bool ParseBool(const std::string& text, bool* value) {
    if (text == "1" || text == "yes" || text == "on") {
        *value = true;
        return true;
    }
    if (text == "0" || text == "no" || text == "off") {
        *value = false;
        return true;
    }
    return false;
}

// Used for restart-delay and also for drop-rate, which then adds its own cap of 1.0.
bool ParseSeconds(const std::string& text, double* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // The *end test rejects trailing text such as "3s". The negated comparison also rejects NaN,
    // since every comparison with NaN is false. Values above 86400 (one day of seconds) are
    // refused, which also rules out infinity.
    if (*end != '\0' || !(v >= 0.0) || v > 86400.0) return false;
    *value = v;
    return true;
}

// Builds the uniform error text, e.g. "station 'a': bad value 'x' for tail (expected 0 or 1)".
std::string Bad(const std::string& station, const std::string& key, const std::string& value,
                const char* expected) {
    return "station '" + station + "': bad value '" + value + "' for " + key + " (expected " + expected + ")";
}

}  // namespace

// Base 0 lets strtoull take "0x" hex, a leading-zero octal ("010" is 8) or decimal. Signs and a
// leading blank are refused first because strtoull would otherwise skip blanks and accept "-1" by
// wrapping it to a huge value.
bool ParseUnsigned(const std::string& text, std::uint64_t limit, std::uint64_t* value) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    // strtoull sets errno only on overflow, so it is cleared first; otherwise a stale ERANGE from
    // earlier code would fail a valid number.
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // An empty remainder is required, so "12abc" fails. The limit check is inclusive: with a limit
    // of 1000, "1000" passes and "1001" fails.
    if (errno != 0 || *end != '\0' || v > limit) return false;
    *value = v;
    return true;
}

// Returns an empty string on success and an error message otherwise. The result is built in a
// local record and copied to *out only after every check passes, so *out is left unchanged on
// error.
std::string ParseStationDescription(const std::string& description, StationConfig* out) {
    StationConfig config;
    std::vector<std::string> items;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = description.find(',', start);
        items.push_back(description.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    config.name = items[0];
    // An empty description or one starting with "ip=..." fails here, because the first item must
    // be a bare name without '='.
    if (config.name.empty() || config.name.find('=') != std::string::npos)
        return "station description '" + description + "' must start with a name";

    bool haveIp = false, haveId = false;
    std::set<std::string> seen;
    for (std::size_t i = 1; i < items.size(); ++i) {
        const std::string& item = items[i];
        std::size_t eq = item.find('=');
        // A trailing comma gives an empty item and "=5" gives an empty key; both are rejected
        // here. Only the first '=' splits the item, so a value may itself contain '='.
        if (eq == std::string::npos || eq == 0)
            return "station '" + config.name + "': '" + item + "' is not key=value";
        std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        // Duplicate keys are rejected by key text, so "updating=1,updating=while" fails. The
        // different keys identity and new-identity may both appear.
        if (!seen.insert(key).second) return "station '" + config.name + "': " + key + " given twice";
        std::uint64_t n = 0;
        if (key == "ip") {
            if (!ParseIpv4(value, &config.ipAddress)) return Bad(config.name, key, value, "a dotted IPv4 address");
            haveIp = true;
        } else if (key == "netmask") {
            if (!ParseIpv4(value, &config.netmask)) return Bad(config.name, key, value, "a dotted IPv4 netmask");
        } else if (key == "id") {
            if (!ParseStationId(value, &config.stationId))
                return Bad(config.name, key, value, "six hex bytes like 02:00:00:00:00:11");
            haveId = true;
        } else if (key == "version") {
            // The 32-bit parse is narrowed further to 0x10000..0x10003 (65536..65539); either hex
            // or decimal spelling works.
            if (!ParseUnsigned(value, 0xFFFFFFFFu, &n) || n < 0x10000 || n > 0x10003)
                return Bad(config.name, key, value, "0x10000 to 0x10003");
            config.replyVersion = static_cast<std::uint32_t>(n);
        } else if (key == "product") {
            if (value.size() > 32) return Bad(config.name, key, value, "at most 32 bytes");
            config.productName = value;
        } else if (key == "identity" || key == "new-identity") {
            // The identity and new-identity keys share one length rule and one branch; the ternary
            // picks which field receives the value.
            if (value.size() > 255) return Bad(config.name, key, value, "at most 255 bytes");
            (key == "identity" ? config.identity : config.newIdentity) = value;
        } else if (key == "tail") {
            bool b = false;
            if (!ParseBool(value, &b)) return Bad(config.name, key, value, "0 or 1");
            config.tailIdentity = b ? 1 : 0;
        } else if (key == "model") {
            if (!ParseUnsigned(value, 0xFFFF, &n)) return Bad(config.name, key, value, "0 to 65535");
            config.modelCode = static_cast<std::uint16_t>(n);
        } else if (key == "updating" && value == "while") {
            config.updatingWhileBusy = true;
        } else if (key == "updatable" || key == "updating" || key == "extended" || key == "module") {
            bool b = false;
            // Keys are processed in order, so "module-text=x,module=0" ends with hasModule false,
            // while "module=0,module-text=x" ends with it true.
            if (!ParseBool(value, &b)) return Bad(config.name, key, value, "0 or 1");
            (key == "updatable" ? config.updatable
             : key == "updating" ? config.updating
             : key == "extended" ? config.extended
                                 : config.hasModule) = b;
        } else if (key == "seed") {
            // A numeric seed also clears freshSeed, so the config's default does not decide it.
            if (value == "fresh") {
                config.freshSeed = true;
            } else {
                if (!ParseUnsigned(value, 0xFFFFFFFFu, &n))
                    return Bad(config.name, key, value, "'fresh' or a 32-bit number");
                config.freshSeed = false;
                config.seed = static_cast<std::uint32_t>(n);
            }
        } else if (key == "password") {
            if (value.size() > 8) return Bad(config.name, key, value, "at most 8 characters");
            config.password = value;
        } else if (key == "update-result" || key == "transfer-result") {
            std::int32_t code = 0;
            // "auto" clears the force flag, leaving the stored code unused; any other accepted
            // form sets the flag and stores the code.
            if (value == "auto") {
                (key == "update-result" ? config.forceUpdateResult : config.forceTransferResult) = false;
            } else if (ParseResultCode(value, &code)) {
                if (key == "update-result") {
                    config.forceUpdateResult = true;
                    config.updateResult = code;
                } else {
                    config.forceTransferResult = true;
                    config.transferResult = code;
                }
            } else {
                return Bad(config.name, key, value, "auto, ok, failed, bad-password or a 32-bit code");
            }
        } else if (key == "module-text") {
            if (value.size() > 255) return Bad(config.name, key, value, "at most 255 bytes");
            config.moduleText = value;
            config.hasModule = true;
        } else if (key == "module-result") {
            // Only two outcomes are accepted here, unlike update-result, which takes any 32-bit
            // code.
            if (value == "ok" || value == "0")
                config.moduleResult = RESULT_OK;
            else if (value == "failed" || value == "-1")
                config.moduleResult = RESULT_FAILED;
            else
                return Bad(config.name, key, value, "0 or -1");
        } else if (key == "restart-delay") {
            if (!ParseSeconds(value, &config.restartDelay)) return Bad(config.name, key, value, "seconds");
        } else if (key == "restart") {
            if (value == "new")
                config.restart = RESTART_NEW;
            else if (value == "old")
                config.restart = RESTART_OLD;
            else if (value == "never")
                config.restart = RESTART_NEVER;
            else
                return Bad(config.name, key, value, "new, old or never");
        } else if (key == "drop-first") {
            if (!ParseUnsigned(value, 1000, &n)) return Bad(config.name, key, value, "0 to 1000");
            config.dropFirst = static_cast<int>(n);
        } else if (key == "drop-rate") {
            double rate = 0;
            // ParseSeconds supplies the parsing and NaN rejection; the extra cap narrows its
            // 0..86400 range to 0..1.
            if (!ParseSeconds(value, &rate) || rate > 1.0) return Bad(config.name, key, value, "0 to 1");
            config.dropRate = rate;
        } else if (key == "delay") {
            if (!ParseUnsigned(value, 60000, &n)) return Bad(config.name, key, value, "milliseconds, 0 to 60000");
            config.delayMs = static_cast<int>(n);
        } else if (key == "rcvbuf") {
            // The limit 16u << 20 is 16777216 bytes.
            if (!ParseUnsigned(value, 16u << 20, &n)) return Bad(config.name, key, value, "bytes");
            config.receiveBuffer = static_cast<int>(n);
        } else if (key == "rate") {
            // The limit 1u << 30 is 1073741824. Zero is refused separately because a zero rate
            // could never deliver a byte.
            if (!ParseUnsigned(value, 1u << 30, &n) || n == 0) return Bad(config.name, key, value, "bytes per second");
            config.receiveRate = static_cast<long>(n);
        } else if (key == "close-after" || key == "stall-after") {
            if (!ParseUnsigned(value, 1u << 30, &n)) return Bad(config.name, key, value, "a byte count");
            (key == "close-after" ? config.closeAfter : config.stallAfter) = static_cast<long>(n);
        } else if (key == "refuse-first") {
            if (!ParseUnsigned(value, 1000, &n)) return Bad(config.name, key, value, "a count up to 1000");
            config.refuseFirst = static_cast<int>(n);
        } else if (key == "await-upload") {
            if (!ParseUnsigned(value, 0xFFFFFFFFu, &n)) return Bad(config.name, key, value, "a byte count");
            config.awaitUpload = static_cast<long>(n);
        } else {
            return "station '" + config.name + "': unknown key '" + key + "'";
        }
    }
    // An ip= item is the only required key; every other field keeps the StationConfig default
    // unless given.
    if (!haveIp) return "station '" + config.name + "': ip= is required";
    if (!haveId) {
        // Locally administered address made of the IPv4 address.
        config.stationId = {0x02, 0x00, static_cast<std::uint8_t>(config.ipAddress >> 24),
                            static_cast<std::uint8_t>(config.ipAddress >> 16),
                            static_cast<std::uint8_t>(config.ipAddress >> 8),
                            static_cast<std::uint8_t>(config.ipAddress)};
    }
    // Checked after the id is defaulted, so it covers both given and derived ids.
    if (config.stationId == BROADCAST_STATION_ID)
        return "station '" + config.name + "': id must not be the broadcast id";
    // The default product name is checked again below because its fixed prefix is 11 bytes long: a
    // name longer than 21 bytes makes it exceed 32.
    if (config.productName.empty()) config.productName = "LuminaGate " + config.name;
    if (config.productName.size() > 32) return "station '" + config.name + "': product name longer than 32 bytes";
    // A non-negative value marks each of the two fields as given, and setting both is refused.
    if (config.closeAfter >= 0 && config.stallAfter >= 0)
        return "station '" + config.name + "': close-after and stall-after exclude each other";
    *out = config;
    return "";
}

namespace {

const char* const DESCRIPTION = R"(Plays one or more KVZ-3170 access points on UDP and TCP port 22359, each on its
own IPv4 address (the address must already be configured on an interface of this
host). Runs until SIGINT or SIGTERM. One log line per event goes to stderr.)";

const char* const STATION_KEYS = R"(A DESCRIPTION is NAME followed by comma-separated key=value items (values cannot contain
commas; quote the whole DESCRIPTION for the shell when a value has blanks):

  ip=A.B.C.D            address of the station (required)
  netmask=A.B.C.D       reported netmask                    [255.255.255.0]
  id=XX:XX:XX:XX:XX:XX  station id                          [02:00 + the address]
  version=V             reply version 0x10000..0x10003      [0x10003]
  product=TEXT          product name, at most 32 bytes      [LuminaGate NAME]
  identity=TEXT         identity before the update          [KVZ-3170 2.02]
  tail=0|1              also carry the identity at the payload's tail
                        (version 0x10001 on)                [1]
  model=N               model code (version 0x10002 on)     [52]
  updatable=0|1         status bit 8                        [1]
  updating=0|1|while    status bit 9, an update in progress; while: from an
                        accepted update request until the restart [0]
  extended=0|1          status bit 10, takes the extended update request [1]
  module=0|1            status bit 11, has an extension module [0]
  seed=fresh|N          seed announced in discovery replies [fresh]
  password=TEXT         administrator password, at most 8   [admin]
  update-result=R       answer to every update request: auto (the password
                        decides: 0 or 0x80000001), ok, failed (-1),
                        bad-password, or any 32-bit code    [auto]
  transfer-result=R     answer to the transfer-result request: auto (0 when
                        the image arrived whole and checked, else -1) or a code
                                                            [auto]
  module-text=TEXT      module text answered to module-info requests (sets module=1)
  module-result=0|-1    result code of the module answer    [0]
  restart-delay=S       seconds of silence after a transfer result of 0 [3]
  restart=new|old|never identity once running again         [new]
  new-identity=TEXT     identity after the restart          [KVZ-3170 2.03]

Faults:
  drop-first=K          ignore the first K sendings of every request series (a
                        series: the same request repeated less than 5 s apart)
  drop-rate=F           ignore this fraction of the other requests (seeded by
                        --random-seed, reproducible)
  delay=MS              send every reply MS milliseconds late
  rcvbuf=BYTES          receive buffer (SO_RCVBUF) of the upload connection
  rate=BYTES            read at most BYTES per second from the upload
  close-after=BYTES     close the upload connection after BYTES
  stall-after=BYTES     stop reading the upload after BYTES, keep it open
  refuse-first=K        answer the first K update requests bad-password whatever
                        they carry (as when another host's search changed the
                        seed between a re-find and its update request)

For benchmarks:
  await-upload=BYTES    listen on TCP for an upload of BYTES at once and again after
                        each upload, without an update request

The image is taken until the sender shuts its side down; its length is checked
against the update request's size and, for the stand-in image (magic LGFWIMG1),
its CRC-32 trailer. The log gives its SHA-256.

Exit status: 0 after a signal, 1 when a socket cannot be opened, 2 for bad options.)";

}  // namespace

// Returns an empty string on success or when help was asked for, and an error message otherwise;
// *out is written only in those two non-error cases. The caller must check options.help before
// using stations, because a help request returns with none.
std::string ParseOptions(const std::vector<std::string>& args, SimOptions* out) {
    SimOptions options;
    CLI::App app{DESCRIPTION, "station-sim"};
    // The footer puts the station key reference after CLI11's generated option list in the help
    // text.
    app.footer(STATION_KEYS);
    std::vector<std::string> descriptions;
    std::string seedText;
    // One DESCRIPTION per --station; the option may be repeated.
    app.add_option("--station", descriptions, "One simulated station (DESCRIPTION below); repeat it for more")
        ->type_name("DESCRIPTION")
        ->allow_extra_args(false);
    // The number is read as the descriptions' numbers are (ParseUnsigned); the last one counts.
    app.add_option("--random-seed", seedText, "Seeds the fresh seeds and drop-rate, reproducibly [1]")
        ->type_name("N")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    try {
        app.parse(std::vector<std::string>(args.rbegin(), args.rend()));  // CLI11 takes them last first
    } catch (const CLI::CallForHelp&) {
        options.help = true;
        options.helpText = app.help();
        *out = options;
        return "";
    } catch (const CLI::ParseError& e) {
        // CLI11's own parse errors, such as an unknown option, are passed back as text.
        return e.what();
    }
    // Without the option, randomSeed keeps SimOptions' default. The value is read as a string so
    // that it goes through ParseUnsigned and accepts hex like the description values.
    if (app.count("--random-seed") > 0) {
        std::uint64_t n = 0;
        if (!ParseUnsigned(seedText, 0xFFFFFFFFu, &n)) return "bad value '" + seedText + "' for --random-seed";
        options.randomSeed = static_cast<std::uint32_t>(n);
    }
    // Descriptions are parsed in command-line order, and the first bad one ends parsing with its
    // error.
    for (const std::string& description : descriptions) {
        StationConfig station;
        std::string error = ParseStationDescription(description, &station);
        if (!error.empty()) return error;
        options.stations.push_back(station);
    }
    if (options.stations.empty()) return "no station given (use --station NAME,ip=ADDRESS,...)";
    std::set<std::string> names;
    std::set<std::uint32_t> addresses;
    std::set<StationId> ids;
    // Uniqueness is checked per field in the order name, address, id, and the first repeat found
    // is reported. Since derived ids come from addresses, only an explicit id= can collide with
    // another station's id here.
    for (const StationConfig& s : options.stations) {
        if (!names.insert(s.name).second) return "station name '" + s.name + "' used twice";
        if (!addresses.insert(s.ipAddress).second) return "address " + FormatIpv4(s.ipAddress) + " used twice";
        if (!ids.insert(s.stationId).second) return "station id " + FormatStationId(s.stationId) + " used twice";
    }
    *out = options;
    return "";
}
