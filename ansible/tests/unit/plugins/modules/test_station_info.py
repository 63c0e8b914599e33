# station_info against the stand-in program: the stations as the program reports them,
# nothing derived; no station listed is no failure; its old name station_facts also
# gets the facts it used to set.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json

from ansible_collections.kvz3170.fleet.tests.unit.plugins.modules.reports import station

SEARCH = ["search", "--json", "--all-stations"]


def search_report(**extra):
    body = {"command": "search", "exit_status": 0, "program_version": "2.00", "carried_identity": "KVZ-3170 2.03",
            "search": {"status": "found", "seconds": 9.3, "ended_early": False},
            # The program's own rule decides current: here one that reports 2.03-beta is
            # not, which no comparison of texts in the module would know.
            "stations": [station("a", "192.0.2.11", "KVZ-3170 2.03", number=1, current=True, decision="current"),
                         station("b", "192.0.2.12", "KVZ-3170 2.03-beta", number=2, current=False,
                                 decision="would-update"),
                         station("c", "192.0.2.14", number=3, current=False, decision="busy-updating"),
                         station("d", "192.0.2.15", number=4, current=False, decision="not-eligible",
                                 reason="updating", module="ISDN 1.0")],
            "not_listed": [station("x", "192.0.2.13", model=53, reason="other-model", explanation="another model")]}
    body.update(extra)
    return body


def test_stations_returned_as_the_program_reports_them(run_module):
    given = search_report()
    ran = run_module("station_info", {"interface": "eth1"}, stdout=json.dumps(given))
    r = ran.result
    assert ran.call["argv"] == SEARCH + ["--interface", "eth1"]
    assert not r["changed"] and not r.get("failed") and "ansible_facts" not in r
    assert r["stations"] == given["stations"] and r["not_listed"] == given["not_listed"]
    assert (r["carried_identity"], r["program_version"], r["search"]) == ("KVZ-3170 2.03", "2.00", given["search"])


def test_no_station_listed_is_an_answer(run_module):
    r = run_module("station_info", {}, stdout=json.dumps(search_report(exit_status=3, stations=[], not_listed=[])),
                   status=3).result
    assert not r.get("failed") and r["stations"] == [] and r["exit_status"] == 3


def test_program_error_with_station_text_escaped(run_module):
    r = run_module("station_info", {}, stdout=json.dumps({"command": "search", "exit_status": 1,
                                                          "error": "\u202ereply\r\n"}), status=1).result
    assert r["failed"] and r["msg"] == r"kvz3170-update \u202ereply\x0d\x0a"


def test_timeout_ends_the_search_with_its_report(run_module):
    interrupted = search_report(exit_status=130, interrupted=True, stations=[], not_listed=[])
    ran = run_module("station_info", {"timeout": 1}, stdout=json.dumps(interrupted), status=130, hang=True)
    r = ran.result
    assert r["failed"] and r["timed_out"] and r["msg"].startswith("kvz3170-update stopped after the timeout of 1 s")


def test_called_by_its_old_name_also_sets_the_old_facts(run_module):
    r = run_module("station_info", {"_ansible_module_name": "kvz3170.fleet.station_facts"},
                   stdout=json.dumps(search_report())).result
    facts = r["ansible_facts"]
    assert [(s["name"], s["eligible"], s["current"]) for s in facts["kvz3170_stations"]] == [
        ("LuminaGate a", True, True), ("LuminaGate b", True, False), ("LuminaGate c", True, False),
        ("LuminaGate d", True, False), ("LuminaGate x", False, None)]
    assert [s["reason"] for s in facts["kvz3170_not_listed"]] == ["other-model"]
    assert facts["kvz3170_carried_identity"] == "KVZ-3170 2.03"
    assert r["stations"] == search_report()["stations"]
