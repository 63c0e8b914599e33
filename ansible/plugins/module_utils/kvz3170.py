# Running kvz3170-update on the segment's host and reading its JSON report, for the
# collection's modules. The program's own report decides every outcome; nothing here
# reads its texts.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import re
import threading
from collections import namedtuple

from ansible.module_utils.compat.version import LooseVersion

# The environment variable that carries the password to the program (--password-env):
# a command line is readable by every user of the host, the environment only by its owner.
PASSWORD_VARIABLE = "KVZ3170_UPDATE_PASSWORD"

# The oldest program whose reports the modules read: from this version on, every report
# names the program's version and the identity it carries, and a search says for each
# station whether it is current and what an update would do with it.
MINIMUM_PROGRAM_VERSION = "2.00"

# Exit statuses that end a run before any station is looked at (bad options, no network).
EXIT_USAGE = 2
EXIT_NO_STATION = 3

# After SIGTERM the program takes its cancel route (during an upload: the abort and the
# station's answer to it, one exchange of at most about 10 s) and writes its report. One
# still running this long after is killed: its report is lost, not the play.
TERMINATE_GRACE_SECONDS = 60

# What a station sends (its name, identity, module text) reaches messages that end up on
# a terminal or in a log viewer: controls there would move the cursor, retitle the
# window, hide or reorder text. C0 (TAB too: it hides where a name ends), DEL and C1
# controls, and the bidirectional embeddings, overrides and isolates.
_UNPRINTABLE = re.compile(u"[\x00-\x1f\x7f-\x9f\u202a-\u202e\u2066-\u2069]")

# One run of the program: its exit status, its report, its standard error, and whether it
# was stopped for running past the timeout.
Run = namedtuple("Run", ["rc", "report", "stderr", "timed_out"])


def _escape(found):
    code = ord(found.group(0))
    return "\\x%02x" % code if code < 0x100 else "\\u%04x" % code


def printable(text):
    """A text for messages: each control as an escape (\\xNN, or \\uNNNN for the
    bidirectional ones), everything else as it is. A backslash stays one: the escapes are
    there to be read, not decoded."""
    return _UNPRINTABLE.sub(_escape, u"%s" % (text,))


def locate_program(module, executable):
    """The program's path; fails the task when it is missing or cannot be run."""
    if "/" not in executable:
        path = module.get_bin_path(executable)
        if not path:
            module.fail_json(msg="%s is not installed on this host: not found in PATH (the kvz3170-update "
                                 "package installs /usr/bin/kvz3170-update)" % executable)
        return path
    if not os.path.exists(executable):
        module.fail_json(msg="%s does not exist on this host (the kvz3170-update package installs "
                             "/usr/bin/kvz3170-update)" % executable)
    if os.path.isdir(executable) or not os.access(executable, os.X_OK):
        module.fail_json(msg="%s is not an executable program" % executable)
    return executable


def program_version(module, path):
    """The version the program names: the second word of the first line of --version,
    which reads "kvz3170-update 2.00 (firmware KVZ-3170 2.03)"."""
    try:
        rc, out, err = module.run_command([path, "--version"], check_rc=False, handle_exceptions=False)
    except OSError as e:
        module.fail_json(msg="%s cannot be run: %s" % (path, e))
    first_line = ((out or err).splitlines() or [""])[0]
    words = first_line.split()
    if rc != 0 or len(words) < 2 or words[0] != "kvz3170-update":
        module.fail_json(msg="%s is not a kvz3170-update this collection can use: --version ended with status %d, "
                             "its first line \"%s\"" % (path, rc, printable(first_line[:200])))
    return words[1]


def usable_program(module, executable):
    """The program's path and version, once it is known to be new enough."""
    path = locate_program(module, executable)
    version = program_version(module, path)
    if LooseVersion(version) < LooseVersion(MINIMUM_PROGRAM_VERSION):
        module.fail_json(msg="kvz3170-update %s on this host is too old: the collection needs %s or later "
                             "(install the kvz3170-update package of a newer release)"
                         % (printable(version), MINIMUM_PROGRAM_VERSION),
                         program_version=version)
    return path, version


class _Deadline(object):
    """Ends a program that runs past its time: SIGTERM, which the program answers with
    its report as it does Ctrl-C, and SIGKILL only if it is still running
    TERMINATE_GRACE_SECONDS later."""

    def __init__(self, seconds):
        self.seconds = seconds
        self.passed = False
        self._timers = []

    def start(self, process):
        if self.seconds:
            self._after(self.seconds, self._terminate, process)

    def cancel(self):
        for timer in list(self._timers):
            timer.cancel()

    def _after(self, seconds, action, process):
        timer = threading.Timer(seconds, action, [process])
        timer.daemon = True
        self._timers.append(timer)
        timer.start()

    def _terminate(self, process):
        if process.poll() is None:
            self.passed = True
            process.terminate()
            self._after(TERMINATE_GRACE_SECONDS, self._kill, process)

    @staticmethod
    def _kill(process):
        if process.poll() is None:
            process.kill()


def run_program(module, args, password=None, timeout=None):
    """Runs the program with --json, stopped after timeout seconds when given; returns a
    Run. Fails the task when the program wrote no report it can read."""
    environ = {PASSWORD_VARIABLE: password} if password is not None else None
    deadline = _Deadline(timeout)
    try:
        rc, out, err = module.run_command(args, environ_update=environ, check_rc=False,
                                          before_communicate_callback=deadline.start)
    finally:
        deadline.cancel()
    try:
        report = json.loads(out)
    except ValueError:
        report = None
    if not isinstance(report, dict):
        why = ("did not end within %d s of SIGTERM, sent after the timeout of %d s, and was killed"
               % (TERMINATE_GRACE_SECONDS, timeout) if rc == -9 and deadline.passed
               else "ended with status %d" % rc)
        module.fail_json(msg="kvz3170-update %s without a JSON report" % why, rc=rc, timed_out=deadline.passed,
                         stderr=err[-4000:], stdout=out[-4000:])
    return Run(rc, report, err, deadline.passed)


def check_timeout(module):
    timeout = module.params["timeout"]
    if timeout is not None and timeout < 1:
        module.fail_json(msg="timeout must be at least 1 second (leave it unset for no limit)")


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
