# Running kvz3170-update on the segment's host and reading its JSON report, for the
# collection's modules. The program's own report decides every outcome; nothing here
# reads its texts.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import re

# The environment variable that carries the password to the program (--password-env):
# a command line is readable by every user of the host, the environment only by its owner.
PASSWORD_VARIABLE = "KVZ3170_UPDATE_PASSWORD"

# Exit statuses that end a run before any station is looked at (bad options, no network).
EXIT_USAGE = 2
EXIT_NO_STATION = 3

# What a station sends (its name, identity, module text) reaches messages that end up on
# a terminal or in a log viewer: controls there would move the cursor, retitle the
# window, hide or reorder text. C0 (TAB too: it hides where a name ends), DEL and C1
# controls, and the bidirectional embeddings, overrides and isolates.
_UNPRINTABLE = re.compile(u"[\x00-\x1f\x7f-\x9f\u202a-\u202e\u2066-\u2069]")


def _escape(found):
    code = ord(found.group(0))
    return "\\x%02x" % code if code < 0x100 else "\\u%04x" % code


def printable(text):
    """A text for messages: each control as an escape (\\xNN, or \\uNNNN for the
    bidirectional ones), everything else as it is. A backslash stays one: the escapes are
    there to be read, not decoded."""
    return _UNPRINTABLE.sub(_escape, u"%s" % (text,))


def find_program(module, executable):
    """The program's path; fails the task when it is not installed."""
    path = module.get_bin_path(executable) if "/" not in executable else executable
    if not path:
        module.fail_json(msg="%s is not installed on this host (the kvz3170-update package installs it)"
                         % executable)
    return path


def run_program(module, args, password=None):
    """Runs the program with --json; returns (exit status, report). Fails the task when
    the program wrote no report it can read."""
    environ = {PASSWORD_VARIABLE: password} if password is not None else None
    rc, out, err = module.run_command(args, environ_update=environ, check_rc=False)
    try:
        report = json.loads(out)
    except ValueError:
        module.fail_json(msg="kvz3170-update ended with status %d without a JSON report" % rc,
                         rc=rc, stderr=err[-4000:], stdout=out[-4000:])
    if not isinstance(report, dict):
        module.fail_json(msg="kvz3170-update wrote a report that is not a JSON object", rc=rc)
    return rc, report, err


def station_of(entry):
    """A station of the program's report in the modules' own form."""
    station = {
        "name": entry.get("name"),
        "identity": entry.get("identity"),
        "ip": entry.get("ip"),
        "mac": entry.get("mac"),
        "model": entry.get("model"),
    }
    if "module" in entry:
        station["module"] = entry["module"]
    return station


def who(result):
    """How a station is named in messages: its name and address, or what was asked for."""
    if result.get("ip"):
        return "%s (%s)" % (printable(result.get("name")), printable(result["ip"]))
    return printable(result.get("name") or "?")
