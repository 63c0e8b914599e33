"""A stand-in for kvz3170-update on a simulated segment, for the integration tests: the
stations, the carried identity, the program's version and the password are in
segment.json beside it, and an update changes that file as the program changes the
stations. With "hang" set, an update runs until SIGTERM and then reports as the program
does after its cancel route: the first station took the image, the others were not
tried. Opens no socket.

Run by the shell script kvz3170-update beside it."""
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import signal
import sys
import time

SEGMENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "segment.json")
MODEL = 52


def load():
    with open(SEGMENT) as f:
        return json.load(f)


def save(segment):
    with open(SEGMENT, "w") as f:
        json.dump(segment, f)


def option(args, name):
    return args[args.index(name) + 1] if name in args else None


def station_json(station):
    return {k: station[k] for k in ("name", "identity", "ip", "mac", "model")}


def decision_of(segment, station):
    if station["model"] != MODEL:
        return "not-eligible"
    return "current" if station["identity"] == segment["carried"] else "would-update"


def search(segment):
    stations = [dict(station_json(s), number=i + 1, current=s["identity"] == segment["carried"],
                     decision=decision_of(segment, s))
                for i, s in enumerate(s for s in segment["stations"] if s["model"] == MODEL)]
    not_listed = [dict(station_json(s), reason="other-model", explanation="another model: model code %d" % s["model"])
                  for s in segment["stations"] if s["model"] != MODEL]
    return {"command": "search", "exit_status": 0 if stations else 3, "stations": stations, "not_listed": not_listed}


def result(station, outcome, status, changed=False, after=None, **extra):
    return dict({"station": station_json(station), "outcome": outcome, "exit_status": status, "changed": changed,
                 "seconds": 0.1, "identity_before": station["identity"], "identity_after": after}, **extra)


def update_one(segment, station, check, force):
    decision = decision_of(segment, station)
    if decision == "not-eligible":
        return result(station, "not-eligible", 0, reason="other-model")
    if decision == "current" and not force:
        return result(station, "current", 0, reason="current")
    if check:
        return result(station, "would-update", 0)
    before = dict(station)
    station["identity"] = segment["carried"]
    return dict(result(before, "updated", 0, changed=True, after=station["identity"]))


def hang_until_terminated(segment, chosen, body):
    def report(*signal_args):
        results = [result(chosen[0], "accepted-restart-not-confirmed", 17, changed=True)]
        results += [result(s, "not-attempted", 130, reason="interrupted") for s in chosen[1:]]
        finish(segment, dict(body, results=results, exit_status=130, interrupted=True))
    signal.signal(signal.SIGTERM, report)
    time.sleep(600)


def update(segment, args):
    check = "--check" in args
    body = {"command": "check" if check else "update"}
    chosen = [s for s in segment["stations"] if "--all" in args or s["ip"] in args or s["name"] in args]
    variable = option(args, "--password-env")
    if not check and (variable is None or os.environ.get(variable) != segment["password"]):
        results = [result(s, "wrong-password", 10) for s in chosen]
        return dict(body, results=results, exit_status=10)
    if segment.get("hang"):
        hang_until_terminated(segment, chosen, body)
    results = [update_one(segment, s, check, "--force" in args) for s in chosen]
    return dict(body, results=results, exit_status=max([r["exit_status"] for r in results] + [0]))


def finish(segment, body):
    body.update(program_version=segment["version"], carried_identity=segment["carried"],
                search={"status": "found", "seconds": 0.1, "ended_early": False})
    save(segment)
    sys.stdout.write(json.dumps(body))
    sys.exit(body["exit_status"])


def main():
    segment = load()
    args = sys.argv[1:]
    if args == ["--version"]:
        print("kvz3170-update %s (firmware %s)" % (segment["version"], segment["carried"]))
        return
    finish(segment, search(segment) if args[0] == "search" else update(segment, args))


if __name__ == "__main__":
    main()
