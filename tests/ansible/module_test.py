#!/usr/bin/env python3
"""The collection's modules against a stand-in kvz3170-update: the command line each
option makes, the password in the environment alone, and how each report of the program
becomes a result (changed, failed, the message naming the stations). No network.

    module_test.py COLLECTIONS_DIR   (where kvz3170.fleet is installed)"""
import json
import os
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

# name, module, arguments, check mode, the program's output and status; then what the
# program must have been given (None: not run) and what the result must hold.
CASES = [
    ("every station: updated, current and another model", "station_update", {"stations": "all"}, False,
     report([result("a", "192.0.2.11", "updated"), result("b", "192.0.2.12", "current", reason="current"),
             result("x", "192.0.2.13", "not-eligible", reason="other-model", explanation="another model")]), 0,
     UPDATE_ARGS + ["--all", "--password-env", VARIABLE, "--parallel", "8"],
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
     UPDATE_ARGS + ["--all", "--password-env", VARIABLE, "--parallel", "8"],
     lambda r: not r["changed"] and not r.get("failed") and r["summary"]["current"] == 2),
    ("check mode: no password given, what would change reported", "station_update", {"stations": "all"}, True,
     report([result("a", "192.0.2.11", "would-update"), result("b", "192.0.2.12", "current")], command="check"), 0,
     UPDATE_ARGS + ["--all", "--check", "--parallel", "8"],
     lambda r: r["changed"] and r["summary"]["would_update"] == 1 and not r.get("failed")),
    ("failed stations named, the updated one reported", "station_update", {"stations": ["192.0.2.11", "192.0.2.12", "ghost"]}, False,
     report([result("a", "192.0.2.11", "updated"),
             result("b", "192.0.2.12", "wrong-password", 10, explanation="the password is wrong"),
             {"station": {"named": "ghost"}, "outcome": "not-found", "exit_status": 3, "changed": False, "seconds": 0,
              "identity_before": None, "identity_after": None, "explanation": "no station named ghost answered"}], 10), 10,
     UPDATE_ARGS + ["--station", "192.0.2.11", "--station", "192.0.2.12", "--station", "ghost", "--password-env", VARIABLE,
                    "--parallel", "8"],
     lambda r: r.get("failed") and r["changed"] and r["summary"]["failed"] == 2
     and "LuminaGate b (192.0.2.12) - wrong-password (the password is wrong)" in r["msg"]
     and "ghost - not-found (no station named ghost answered)" in r["msg"]
     and [x["name"] for x in r["results"] if x["failed"]] == ["LuminaGate b", "ghost"]),
    ("the program refuses an option", "station_update", {"stations": "all", "interface": "eth9"}, False,
     json.dumps({"command": "update", "exit_status": 2, "error": "no network interface eth9"}), 2,
     UPDATE_ARGS + ["--all", "--password-env", VARIABLE, "--parallel", "8", "--interface", "eth9"],
     lambda r: r.get("failed") and r["msg"] == "kvz3170-update: no network interface eth9"),
    ("no station answered", "station_update", {"stations": "all"}, False,
     report([], 3, error="no station to update was found"), 3, UPDATE_ARGS + ["--all", "--password-env", VARIABLE, "--parallel", "8"],
     lambda r: r.get("failed") and "no station to update was found" in r["msg"]),
    ("the program ends without a report", "station_update", {"stations": "all"}, False, "Segmentation fault\n", 139,
     UPDATE_ARGS + ["--all", "--password-env", VARIABLE, "--parallel", "8"],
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
    # Ansible's temporary files in the case's folder, not in the home folder.
    arguments = dict(args, executable=fake, _ansible_check_mode=check, _ansible_remote_tmp=folder)
    if module == "station_update":
        arguments["password"] = PASSWORD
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
        # The password travels in the environment of an update alone, never as an argument.
        wants_password = module == "station_update" and not check
        if called["password"] != (PASSWORD if wants_password else None):
            problems.append("password in the environment: %r" % called["password"])
        if any(PASSWORD in a for a in called["argv"]):
            problems.append("the password on the command line")
    if PASSWORD in done.stdout:
        problems.append("the password in the module's output")
    if not holds(out):
        problems.append("result: %s" % json.dumps(out, ensure_ascii=False)[:1500])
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
