#!/usr/bin/env python3
"""The collection's modules against a stand-in kvz3170-update: the command line each
option makes, the password in the environment alone (and not at all in check mode), and
how each report of the program becomes a result (changed, failed, the message naming the
stations, with the stations' control characters escaped). No network.

    module_test.py COLLECTIONS_DIR   (where kvz3170.fleet is installed)"""
import json
import os
import re
import subprocess
import sys
import tempfile

COLLECTIONS = os.path.abspath(sys.argv[1])
MODULES = os.path.join(COLLECTIONS, "ansible_collections/kvz3170/fleet/plugins/modules")
PASSWORD = "pw-7Qx2"
VARIABLE = "KVZ3170_UPDATE_PASSWORD"

# The stand-in answers --version as the program does, records how it was called and
# prints the report the case gives.
FAKE = """#!/usr/bin/env python3
import json, os, sys
if sys.argv[1:] == ["--version"]:
    print("kvz3170-update 2.10 (firmware KVZ-3170 2.03)")
    sys.exit(0)
with open(%(record)r, "w") as f:
    json.dump({"argv": sys.argv[1:], "password": os.environ.get(%(variable)r)}, f)
sys.stdout.write(%(stdout)r)
sys.exit(%(status)d)
"""


def station(name, ip, identity="KVZ-3170 2.02", **extra):
    entry = {"name": "LuminaGate " + name, "identity": identity, "ip": ip, "mac": "02:00:00:00:00:%02x" % int(ip.split(".")[-1]),
             "model": 52}
    entry.update(extra)
    return entry


def result(name, ip, outcome, status=0, **extra):
    entry = {"station": station(name, ip), "outcome": outcome, "exit_status": status, "changed": outcome == "updated",
             "seconds": 1.2, "identity_before": "KVZ-3170 2.02",
             "identity_after": "KVZ-3170 2.03" if outcome == "updated" else None}
    entry.update(extra)
    return entry


def report(results, status=0, command="update", **extra):
    body = {"command": command, "exit_status": status, "search": {"status": "found", "seconds": 9.3, "ended_early": False},
            "results": results}
    body.update(extra)
    return json.dumps(body)


UPDATE_ARGS = ["update", "--json", "--yes"]

# Station texts that would drive a terminal (clear it, retitle it, rewrite the line, fake
# a line of output, reorder text), and how a message must show them. Around the ranges'
# ends: U+00A0, U+202F, U+2065 and U+206A are no controls and stay.
HOSTILE = [
    ("\x1b[2J\x1b]0;pwned\x07\rX\nsearch: FAKE", r"\x1b[2J\x1b]0;pwned\x07\x0dX\x0asearch: FAKE"),
    ("A\tB", r"A\x09B"),
    ("\u202eevil", r"\u202eevil"),
    ("\x9bC1", r"\x9bC1"),
    ("\x00nul \x1fus \x7fdel \x80pad", r"\x00nul \x1fus \x7fdel \x80pad"),
    ("\u202aemb\u202c \u2066iso\u2069", r"\u202aemb\u202c \u2066iso\u2069"),
    (r"back\x1b\slash", r"back\x1b\slash"),
    ("~\u00a0\u202f\u2065\u206aルミナゲート", "~\u00a0\u202f\u2065\u206aルミナゲート"),
]
CONTROL = re.compile("[\x00-\x1f\x7f-\x9f\u202a-\u202e\u2066-\u2069]")


def hostile_report():
    """Each hostile text as a failed station's name, its identity and the program's explanation."""
    return report([dict(result("x", "192.0.2.%d" % (20 + i), "refused", 11, identity_before=sent,
                               explanation="station says " + sent),
                        station=dict(station("x", "192.0.2.%d" % (20 + i), identity=sent), name=sent))
                   for i, (sent, _) in enumerate(HOSTILE)], 11)


def hostile_shown_as_data(r):
    lines = ["%s (192.0.2.%d) - refused (station says %s)" % (shown, 20 + i, shown) for i, (_, shown) in enumerate(HOSTILE)]
    return (r.get("failed") and r["failed_stations"] == lines and all(line in r["msg"] for line in lines)
            and not CONTROL.search(r["msg"]) and not any(CONTROL.search(line) for line in r["failed_stations"])
            and [(x["name"], x["identity_before"], x["explanation"]) for x in r["results"]]
            == [(sent, sent, "station says " + sent) for sent, _ in HOSTILE])


# name, module, arguments, check mode, the program's output and status; then what the
# program must have been given (None: not run) and what the result must hold.
CASES = [
    ("every station: updated, current and another model", "station_update", {"stations": "all"}, False,
     report([result("a", "192.0.2.11", "updated"), result("b", "192.0.2.12", "current", reason="current"),
             result("x", "192.0.2.13", "not-eligible", reason="other-model", explanation="another model")]), 0,
     UPDATE_ARGS + ["--all", "--password-env", VARIABLE],
     lambda r: r["changed"] and not r.get("failed") and r["summary"]["outcomes"] == {"updated": 1, "current": 1, "not-eligible": 1}
     and r["results"][0]["identity_after"] == "KVZ-3170 2.03" and r["failed_stations"] == []),
    ("named stations with every option", "station_update",
     {"stations": ["192.0.2.11", "02:00:00:00:00:0c"], "parallel": 3, "max_failures": 2, "canary": True, "force": True,
      "interface": "eth1"}, False,
     report([result("a", "192.0.2.11", "updated"), result("b", "192.0.2.12", "updated")]), 0,
     UPDATE_ARGS + ["--station", "192.0.2.11", "--station", "02:00:00:00:00:0c", "--password-env", VARIABLE, "--force",
                    "--parallel", "3", "--max-failures", "2", "--canary", "--interface", "eth1"],
     lambda r: r["changed"] and r["summary"]["updated"] == 2),
    ("nothing to do", "station_update", {"stations": "all"}, False,
     report([result("a", "192.0.2.11", "current"), result("b", "192.0.2.12", "current")]), 0,
     UPDATE_ARGS + ["--all", "--password-env", VARIABLE],
     lambda r: not r["changed"] and not r.get("failed") and r["summary"]["current"] == 2),
    ("check mode: the password given is not passed on, what would change reported", "station_update", {"stations": "all"},
     True, report([result("a", "192.0.2.11", "would-update"), result("b", "192.0.2.12", "current")], command="check"), 0,
     UPDATE_ARGS + ["--all", "--check"],
     lambda r: r["changed"] and r["summary"]["would_update"] == 1 and not r.get("failed")),
    ("check mode without a password", "station_update", {"stations": "all", "password": None}, True,
     report([result("a", "192.0.2.11", "would-update")], command="check"), 0,
     UPDATE_ARGS + ["--all", "--check"],
     lambda r: r["changed"] and r["summary"]["would_update"] == 1 and not r.get("failed")),
    ("an update without a password: refused before the program runs", "station_update",
     {"stations": "all", "password": None}, False, report([result("a", "192.0.2.11", "updated")]), 0, None,
     lambda r: r.get("failed") and "password is required" in r["msg"] and "results" not in r),
    ("an empty password is a password", "station_update", {"stations": "all", "password": ""}, False,
     report([result("a", "192.0.2.11", "updated")]), 0, UPDATE_ARGS + ["--all", "--password-env", VARIABLE],
     lambda r: r["changed"] and not r.get("failed")),
    ("station texts in messages: controls escaped, results exact", "station_update", {"stations": "all"}, False,
     hostile_report(), 11, UPDATE_ARGS + ["--all", "--password-env", VARIABLE], hostile_shown_as_data),
    ("failed stations named, the updated one reported", "station_update", {"stations": ["192.0.2.11", "192.0.2.12", "ghost"]}, False,
     report([result("a", "192.0.2.11", "updated"),
             result("b", "192.0.2.12", "wrong-password", 10, explanation="the password is wrong"),
             {"station": {"named": "ghost"}, "outcome": "not-found", "exit_status": 3, "changed": False, "seconds": 0,
              "identity_before": None, "identity_after": None, "explanation": "no station named ghost answered"}], 10), 10,
     UPDATE_ARGS + ["--station", "192.0.2.11", "--station", "192.0.2.12", "--station", "ghost", "--password-env", VARIABLE,],
     lambda r: r.get("failed") and r["changed"] and r["summary"]["failed"] == 2
     and "LuminaGate b (192.0.2.12) - wrong-password (the password is wrong)" in r["msg"]
     and "ghost - not-found (no station named ghost answered)" in r["msg"]
     and [x["name"] for x in r["results"] if x["failed"]] == ["LuminaGate b", "ghost"]),
    ("the program refuses an option", "station_update", {"stations": "all", "interface": "eth9"}, False,
     json.dumps({"command": "update", "exit_status": 2, "error": "no network interface eth9"}), 2,
     UPDATE_ARGS + ["--all", "--password-env", VARIABLE, "--interface", "eth9"],
     lambda r: r.get("failed") and r["msg"] == "kvz3170-update: no network interface eth9"),
    ("the program's error naming a station", "station_update", {"stations": ["\x1b]0;x\x07"]}, False,
     json.dumps({"command": "update", "exit_status": 3, "error": "no station named \x1b]0;x\x07 answered"}), 3,
     UPDATE_ARGS + ["--station", "\x1b]0;x\x07", "--password-env", VARIABLE],
     lambda r: r.get("failed") and r["msg"] == r"kvz3170-update: no station named \x1b]0;x\x07 answered"),
    ("no station answered", "station_update", {"stations": "all"}, False,
     report([], 3, error="no station to update was found"), 3, UPDATE_ARGS + ["--all", "--password-env", VARIABLE],
     lambda r: r.get("failed") and "no station to update was found" in r["msg"]),
    ("the program ends without a report", "station_update", {"stations": "all"}, False, "Segmentation fault\n", 139,
     UPDATE_ARGS + ["--all", "--password-env", VARIABLE],
     lambda r: r.get("failed") and "status 139 without a JSON report" in r["msg"]),
    ("all beside named stations", "station_update", {"stations": ["all", "192.0.2.11"]}, False, "", 0, None,
     lambda r: r.get("failed") and "all stands alone" in r["msg"]),
    ("facts: current, not current, not listed", "station_facts", {}, True,
     json.dumps({"command": "search", "exit_status": 0, "search": {"status": "found", "seconds": 9.3},
                 "stations": [station("a", "192.0.2.11", "KVZ-3170 2.03"), station("b", "192.0.2.12")],
                 "not_listed": [dict(station("x", "192.0.2.13", model=53), reason="other-model", explanation="another model")]}), 0,
     ["search", "--json", "--all-stations"],
     lambda r: [(s["name"], s["eligible"], s["current"]) for s in r["ansible_facts"]["kvz3170_stations"]]
     == [("LuminaGate a", True, True), ("LuminaGate b", True, False), ("LuminaGate x", False, None)]
     and r["ansible_facts"]["kvz3170_not_listed"][0]["reason"] == "other-model"
     and r["ansible_facts"]["kvz3170_carried_identity"] == "KVZ-3170 2.03" and not r["changed"]),
    ("facts: no station is a fact, not a failure", "station_facts", {}, False,
     json.dumps({"command": "search", "exit_status": 3, "stations": [], "not_listed": []}), 3,
     ["search", "--json", "--all-stations"],
     lambda r: not r.get("failed") and r["ansible_facts"]["kvz3170_stations"] == []),
    ("facts: the program's error with a station's text", "station_facts", {}, False,
     json.dumps({"command": "search", "exit_status": 1, "error": "\u202ereply\r\n"}), 1, ["search", "--json", "--all-stations"],
     lambda r: r.get("failed") and r["msg"] == r"kvz3170-update: \u202ereply\x0d\x0a"),
]


def run_case(folder, case):
    name, module, args, check, stdout, status, want_argv, holds = case
    fake = os.path.join(folder, "kvz3170-update")
    record = os.path.join(folder, "record.json")
    with open(fake, "w") as f:
        f.write(FAKE % {"record": record, "variable": VARIABLE, "stdout": stdout, "status": status})
    os.chmod(fake, 0o755)
    if os.path.exists(record):
        os.remove(record)
    # Ansible's temporary files in the case's folder, not in the home folder. An update
    # gets the password unless the case leaves it out (None).
    arguments = dict({"password": PASSWORD} if module == "station_update" else {}, **args)
    arguments = {k: v for k, v in arguments.items() if v is not None}
    arguments.update(executable=fake, _ansible_check_mode=check, _ansible_remote_tmp=folder)
    with open(os.path.join(folder, "args.json"), "w") as f:
        json.dump({"ANSIBLE_MODULE_ARGS": arguments}, f)
    env = dict(os.environ, PYTHONPATH=COLLECTIONS)
    env.pop(VARIABLE, None)
    done = subprocess.run([sys.executable, os.path.join(MODULES, module + ".py"), os.path.join(folder, "args.json")],
                          capture_output=True, text=True, env=env)
    problems = []
    try:
        out = json.loads(done.stdout)
    except ValueError:
        return ["no JSON from the module: %s %s" % (done.stdout[-500:], done.stderr[-500:])]
    called = json.load(open(record)) if os.path.exists(record) else None
    if want_argv is None:
        if called is not None:
            problems.append("the program was run: %s" % called["argv"])
    elif called is None:
        problems.append("the program was not run")
    else:
        if called["argv"] != want_argv:
            problems.append("arguments %s, expected %s" % (called["argv"], want_argv))
        # The password travels in the environment of an update alone, never as an argument;
        # check mode gets no such variable at all.
        wanted = None if check else arguments.get("password")
        if called["password"] != wanted:
            problems.append("password in the environment: %r, expected %r" % (called["password"], wanted))
        if any(PASSWORD in a for a in called["argv"]):
            problems.append("the password on the command line")
    if PASSWORD in done.stdout:
        problems.append("the password in the module's output")
    try:
        held = holds(out)
    except (KeyError, IndexError, TypeError):
        held = False
    if not held:
        # ASCII: a failing case's controls are not to act on the terminal showing them.
        problems.append("result: %s" % json.dumps(out)[:3000])
    return problems


def main():
    failed = 0
    with tempfile.TemporaryDirectory() as folder:
        for case in CASES:
            problems = run_case(folder, case)
            print("%-4s %s" % ("ok" if not problems else "FAIL", case[0]))
            for p in problems:
                print("     " + p)
            failed += bool(problems)
    print("%d of %d module cases failed" % (failed, len(CASES)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
