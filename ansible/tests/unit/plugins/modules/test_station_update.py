# station_update against the stand-in program: the command line each option makes, how
# each report becomes a result (changed, failed, the message naming the stations, with
# their control characters escaped), the timeout, the diff, and the program refused when
# missing or too old.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import re
import time

from collections import namedtuple

import pytest

from ansible_collections.kvz3170.fleet.tests.unit.plugins.modules.reports import VARIABLE, report, result, station

UPDATE = ["update", "--json", "--yes"]
ALL = UPDATE + ["--all", "--password-env", VARIABLE]
CHECK_ALL = UPDATE + ["--all", "--check"]

# The program's output and status for the module's arguments, in check mode or not; then
# the command line it must have been given (None: not run) and what the result must hold.
Case = namedtuple("Case", ["name", "arguments", "check", "stdout", "status", "argv", "holds"])
CASES = [Case(*c) for c in [
    ("every station: updated, current and another model", {"stations": "all"}, False,
     report([result("a", "192.0.2.11", "updated"), result("b", "192.0.2.12", "current", reason="current"),
             result("x", "192.0.2.13", "not-eligible", reason="other-model", explanation="another model")]), 0, ALL,
     lambda r: r["changed"] and not r.get("failed") and r["msg"] == "updated 1, 1 current, 1 not eligible"
     and r["summary"]["outcomes"] == {"updated": 1, "current": 1, "not-eligible": 1}
     and r["results"][0]["identity_after"] == "KVZ-3170 2.03" and r["failed_stations"] == []
     and r["program_version"] == "2.00" and r["carried_identity"] == "KVZ-3170 2.03" and not r["timed_out"]),
    ("named stations with every option",
     {"stations": ["192.0.2.11", "02:00:00:00:00:0c"], "parallel": 3, "uploads": 2, "max_failures": 2, "canary": True,
      "force": True, "interface": "eth1"}, False,
     report([result("a", "192.0.2.11", "updated"), result("b", "192.0.2.12", "updated")]), 0,
     UPDATE + ["--station", "192.0.2.11", "--station", "02:00:00:00:00:0c", "--password-env", VARIABLE, "--force",
               "--parallel", "3", "--uploads", "2", "--max-failures", "2", "--canary", "--interface", "eth1"],
     lambda r: r["changed"] and r["summary"]["updated"] == 2),
    ("nothing to do", {"stations": "all"}, False,
     report([result("a", "192.0.2.11", "current"), result("b", "192.0.2.12", "current")]), 0, ALL,
     lambda r: not r["changed"] and not r.get("failed") and r["summary"]["current"] == 2),
    ("check mode: the password given is not passed on, what would change reported", {"stations": "all"}, True,
     report([result("a", "192.0.2.11", "would-update"), result("b", "192.0.2.12", "current")], command="check"), 0,
     CHECK_ALL,
     lambda r: r["changed"] and r["summary"]["would_update"] == 1 and not r.get("failed")
     and r["msg"] == "would update 1, 1 current"),
    ("check mode without a password", {"stations": "all", "password": None}, True,
     report([result("a", "192.0.2.11", "would-update")], command="check"), 0, CHECK_ALL,
     lambda r: r["changed"] and r["summary"]["would_update"] == 1 and not r.get("failed")),
    ("check mode with nothing to do", {"stations": "all", "password": None}, True,
     report([result("a", "192.0.2.11", "current")], command="check"), 0, CHECK_ALL,
     lambda r: not r["changed"] and not r.get("failed")),
    ("an update without a password: refused before the program runs", {"stations": "all", "password": None}, False,
     report([result("a", "192.0.2.11", "updated")]), 0, None,
     lambda r: r.get("failed") and "password is required" in r["msg"] and "results" not in r),
    ("an empty password is a password", {"stations": "all", "password": ""}, False,
     report([result("a", "192.0.2.11", "updated")]), 0, ALL,
     lambda r: r["changed"] and not r.get("failed")),
    ("failed stations named, the updated one reported", {"stations": ["192.0.2.11", "192.0.2.12", "ghost"]}, False,
     report([result("a", "192.0.2.11", "updated"),
             result("b", "192.0.2.12", "wrong-password", 10, explanation="the password is wrong"),
             {"station": {"named": "ghost"}, "outcome": "not-found", "exit_status": 3, "changed": False, "seconds": 0,
              "identity_before": None, "identity_after": None, "explanation": "no station named ghost answered"}], 10), 10,
     UPDATE + ["--station", "192.0.2.11", "--station", "192.0.2.12", "--station", "ghost", "--password-env", VARIABLE],
     lambda r: r.get("failed") and r["changed"] and r["summary"]["failed"] == 2
     and "LuminaGate b (192.0.2.12) - wrong-password (the password is wrong)" in r["msg"]
     and "ghost - not-found (no station named ghost answered)" in r["msg"]
     and [x["name"] for x in r["results"] if x["failed"]] == ["LuminaGate b", "ghost"]),
    ("the program refuses an option", {"stations": "all", "interface": "eth9"}, False,
     json.dumps({"command": "update", "exit_status": 2, "program_version": "2.00", "error": "no network interface eth9"}),
     2, ALL + ["--interface", "eth9"],
     lambda r: r.get("failed") and r["msg"] == "kvz3170-update no network interface eth9" and not r["changed"]),
    ("the program's error naming a station", {"stations": ["\x1b]0;x\x07"]}, False,
     json.dumps({"command": "update", "exit_status": 3, "error": "no station named \x1b]0;x\x07 answered"}), 3,
     UPDATE + ["--station", "\x1b]0;x\x07", "--password-env", VARIABLE],
     lambda r: r.get("failed") and r["msg"] == r"kvz3170-update no station named \x1b]0;x\x07 answered"),
    ("no station answered", {"stations": "all"}, False,
     report([], 3, error="no station to update was found"), 3, ALL,
     lambda r: r.get("failed") and "no station to update was found" in r["msg"]),
    ("the program ends without a report", {"stations": "all"}, False, "Segmentation fault\n", 139, ALL,
     lambda r: r.get("failed") and "status 139 without a JSON report" in r["msg"]),
    ("an interrupted run with every station current still fails", {"stations": "all"}, False,
     report([result("a", "192.0.2.11", "current")], 130, interrupted=True), 130, ALL,
     lambda r: r.get("failed") and r["msg"] == "kvz3170-update ended with status 130"),
    ("all beside named stations", {"stations": ["all", "192.0.2.11"]}, False, "", 0, None,
     lambda r: r.get("failed") and "all stands alone" in r["msg"]),
    ("a limit below 1", {"stations": "all", "uploads": 0}, False, "", 0, None,
     lambda r: r.get("failed") and r["msg"].startswith("uploads must be at least 1")),
    ("a timeout below 1", {"stations": "all", "timeout": 0}, False, "", 0, None,
     lambda r: r.get("failed") and r["msg"].startswith("timeout must be at least 1")),
]]


@pytest.mark.parametrize("case", CASES, ids=[c.name for c in CASES])
def test_report_becomes_result(run_module, case):
    ran = run_module("station_update", case.arguments, check=case.check, stdout=case.stdout, status=case.status)
    assert (ran.call["argv"] if ran.call else None) == case.argv
    assert case.holds(ran.result), json.dumps(ran.result)[:3000]


# A station that took the image and did not come back as updated: changed for the task
# too, failed, so that handlers and "is changed" see it.
@pytest.mark.parametrize("outcome, status", [("not-restarted", 15), ("old-identity", 16),
                                             ("accepted-restart-not-confirmed", 17)])
def test_station_that_may_have_changed_changes_the_task(run_module, outcome, status):
    ran = run_module("station_update", {"stations": "all"},
                     stdout=report([result("a", "192.0.2.11", outcome, status), result("b", "192.0.2.12", "current")],
                                   status), status=status)
    r = ran.result
    assert r["failed"] and r["changed"]
    assert r["summary"]["changed"] == 1 and r["summary"]["updated"] == 0
    assert r["failed_stations"] == ["LuminaGate a (192.0.2.11) - %s" % outcome]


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


def test_station_texts_escaped_in_messages_exact_in_results(run_module):
    hostile = report([dict(result("x", "192.0.2.%d" % (20 + i), "refused", 11, identity_before=sent,
                                  explanation="station says " + sent),
                           station=dict(station("x", "192.0.2.%d" % (20 + i), identity=sent), name=sent))
                      for i, sent in enumerate(sent for sent, shown in HOSTILE)], 11)
    r = run_module("station_update", {"stations": "all"}, diff=True, stdout=hostile, status=11).result
    lines = ["%s (192.0.2.%d) - refused (station says %s)" % (shown, 20 + i, shown)
             for i, shown in enumerate(shown for sent, shown in HOSTILE)]
    assert r["failed"] and r["failed_stations"] == lines
    assert all(line in r["msg"] for line in lines)
    shown = [r["msg"], r["diff"]["before"], r["diff"]["after"]] + r["failed_stations"]
    assert not any(CONTROL.search(text.replace("\n", "")) for text in shown)
    assert [(x["name"], x["identity_before"], x["explanation"]) for x in r["results"]] \
        == [(sent, sent, "station says " + sent) for sent, shown in HOSTILE]


def test_timeout_ends_the_program_with_its_report(run_module):
    interrupted = report([result("a", "192.0.2.11", "updated"),
                          result("b", "192.0.2.12", "accepted-restart-not-confirmed", 17),
                          result("c", "192.0.2.13", "upload-cancelled", 130),
                          result("d", "192.0.2.14", "not-attempted", 130, reason="interrupted")],
                         130, interrupted=True)
    started = time.monotonic()
    r = run_module("station_update", {"stations": "all", "timeout": 1}, stdout=interrupted, status=130, hang=True).result
    assert time.monotonic() - started < 30
    assert r["timed_out"] and r["failed"] and r["changed"]
    assert r["msg"].startswith("stopped after the timeout of 1 s: 3 of 4 stations not updated: ")
    assert [x["outcome"] for x in r["results"]] == ["updated", "accepted-restart-not-confirmed", "upload-cancelled",
                                                    "not-attempted"]
    assert r["summary"]["changed"] == 2


def test_a_program_that_ends_in_time_is_not_timed_out(run_module):
    r = run_module("station_update", {"stations": "all", "timeout": 60},
                   stdout=report([result("a", "192.0.2.11", "updated")])).result
    assert not r["timed_out"] and not r.get("failed")


DiffCase = namedtuple("DiffCase", ["name", "check", "stdout", "before", "after"])
DIFF_CASES = [DiffCase(*c) for c in [
    ("update", False, report([result("a", "192.0.2.11", "updated"), result("b", "192.0.2.12", "current"),
                              result("c", "192.0.2.13", "not-restarted", 15),
                              {"station": {"named": "ghost"}, "outcome": "not-found", "exit_status": 3, "changed": False,
                               "seconds": 0, "identity_before": None, "identity_after": None}], 15),
     "LuminaGate a (192.0.2.11): KVZ-3170 2.02\nLuminaGate b (192.0.2.12): KVZ-3170 2.02\n"
     "LuminaGate c (192.0.2.13): KVZ-3170 2.02\n",
     "LuminaGate a (192.0.2.11): KVZ-3170 2.03\nLuminaGate b (192.0.2.12): KVZ-3170 2.02\n"
     "LuminaGate c (192.0.2.13): unknown (not-restarted)\n"),
    ("check", True, report([result("a", "192.0.2.11", "would-update"), result("b", "192.0.2.12", "current")],
                           command="check"),
     "LuminaGate a (192.0.2.11): KVZ-3170 2.02\nLuminaGate b (192.0.2.12): KVZ-3170 2.02\n",
     "LuminaGate a (192.0.2.11): KVZ-3170 2.03\nLuminaGate b (192.0.2.12): KVZ-3170 2.02\n"),
]]


@pytest.mark.parametrize("case", DIFF_CASES, ids=[c.name for c in DIFF_CASES])
def test_diff_shows_identities_before_and_after(run_module, case):
    status = json.loads(case.stdout)["exit_status"]
    r = run_module("station_update", {"stations": "all"}, check=case.check, diff=True, stdout=case.stdout,
                   status=status).result
    assert (r["diff"]["before"], r["diff"]["after"]) == (case.before, case.after)


def test_no_diff_unless_asked(run_module):
    r = run_module("station_update", {"stations": "all"}, stdout=report([result("a", "192.0.2.11", "updated")])).result
    assert "diff" not in r


# The program checked before it runs: each way it can be unusable, and the message that
# says so: arguments, the stand-in's answers, and the message.
ProgramCase = namedtuple("ProgramCase", ["name", "executable", "stand_in", "message"])
PROGRAM_CASES = [ProgramCase(*c) for c in [
    ("a name not in PATH", "kvz3170-update-missing", {},
     "kvz3170-update-missing is not installed on this host: not found in PATH"),
    ("a path that does not exist", "/nonexistent/kvz3170-update", {},
     "/nonexistent/kvz3170-update does not exist on this host"),
    ("a file that is not executable", "not-executable", {},
     "not-executable is not an executable program"),
    ("too old", None, {"version_line": "kvz3170-update 1.05 (firmware KVZ-3170 2.02)\n"},
     "kvz3170-update 1.05 on this host is too old: the collection needs 2.00 or later"),
    ("another program", None, {"version_line": "frobnicate 3.1\n"},
     "is not a kvz3170-update this collection can use: --version ended with status 0, its first line \"frobnicate 3.1\""),
    ("--version fails", None, {"version_line": "", "version_status": 2},
     "is not a kvz3170-update this collection can use: --version ended with status 2"),
]]


@pytest.mark.parametrize("case", PROGRAM_CASES, ids=[c.name for c in PROGRAM_CASES])
@pytest.mark.parametrize("module", ["station_update", "station_info"])
def test_unusable_program_refused_before_any_run(run_module, tmp_path, module, case):
    executable = case.executable
    if executable == "not-executable":
        executable = str(tmp_path / executable)
        with open(executable, "w") as f:
            f.write("#!/bin/sh\n")
    ran = run_module(module, {"stations": "all"} if module == "station_update" else {}, executable=executable,
                     **case.stand_in)
    assert ran.result.get("failed") and ran.call is None
    assert case.message in ran.result["msg"], ran.result["msg"]


@pytest.mark.parametrize("version", ["2.00", "2.10", "10.0"])
def test_minimum_version_and_later_accepted(run_module, version):
    r = run_module("station_update", {"stations": "all"},
                   version_line="kvz3170-update %s (firmware KVZ-3170 2.03)\n" % version,
                   stdout=report([result("a", "192.0.2.11", "current")])).result
    assert not r.get("failed"), r["msg"]


def test_version_of_the_program_that_ran_returned(run_module):
    r = run_module("station_update", {"stations": "all"},
                   stdout=report([result("a", "192.0.2.11", "current")], program_version="2.07")).result
    assert r["program_version"] == "2.07"
