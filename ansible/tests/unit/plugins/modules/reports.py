# The program's reports, built the way it writes them, for the stand-in to print.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json

PASSWORD = "pw-7Qx2"
VARIABLE = "KVZ3170_UPDATE_PASSWORD"
VERSION_LINE = "kvz3170-update 2.00 (firmware KVZ-3170 2.03)\n"


def station(name, ip, identity="KVZ-3170 2.02", **extra):
    entry = {"name": "LuminaGate " + name, "identity": identity, "ip": ip,
             "mac": "02:00:00:00:00:%02x" % int(ip.split(".")[-1]), "model": 52}
    entry.update(extra)
    return entry


def result(name, ip, outcome, status=0, **extra):
    """One station's result as the program reports it; changed and identity_after as an
    update that ended so would have them, unless given."""
    took_image = outcome in ("updated", "not-restarted", "old-identity", "accepted-restart-not-confirmed")
    entry = {"station": station(name, ip), "outcome": outcome, "exit_status": status, "changed": took_image,
             "seconds": 1.2, "identity_before": "KVZ-3170 2.02",
             "identity_after": "KVZ-3170 2.03" if outcome == "updated" else None}
    entry.update(extra)
    return entry


def report(results, status=0, command="update", **extra):
    body = {"command": command, "exit_status": status, "program_version": "2.00", "carried_identity": "KVZ-3170 2.03",
            "search": {"status": "found", "seconds": 9.3, "ended_early": False}, "results": results}
    body.update(extra)
    return json.dumps(body)
