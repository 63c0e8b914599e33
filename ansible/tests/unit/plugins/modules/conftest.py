# The modules run as Ansible runs them (a process of their own reading their arguments
# from a file) against a stand-in kvz3170-update: a script that answers --version as the
# program does, records how it was called and with which password in its environment,
# and prints the report a case gives. No network.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import subprocess
import sys
from collections import namedtuple

import pytest

from ansible_collections.kvz3170.fleet.tests.unit.plugins.modules.reports import PASSWORD, VARIABLE, VERSION_LINE


# tests/unit/plugins/modules/ of ansible_collections/kvz3170/fleet: four folders up is
# the collection, seven the folder that holds ansible_collections.
HERE = os.path.dirname(os.path.abspath(__file__))
COLLECTION = os.path.normpath(os.path.join(HERE, "..", "..", "..", ".."))
COLLECTIONS_ROOT = os.path.normpath(os.path.join(COLLECTION, "..", "..", ".."))

STAND_IN = """#!%(python)s
import json, os, signal, sys, time
with open(%(case)r) as f:
    case = json.load(f)
if sys.argv[1:] == ["--version"]:
    sys.stdout.write(case["version_line"])
    sys.exit(case["version_status"])
with open(%(record)r, "w") as f:
    json.dump({"argv": sys.argv[1:], "password": os.environ.get(%(variable)r)}, f)

def report(*_):
    sys.stdout.write(case["stdout"])
    sys.exit(case["status"])

if case["hang"]:
    # Runs until SIGTERM, then reports as the program does after its cancel route.
    signal.signal(signal.SIGTERM, report)
    time.sleep(600)
report()
"""

# What a module run gave: its result, and how the stand-in was called (None: not at all).
Ran = namedtuple("Ran", ["result", "call", "stdout"])


def write_stand_in(folder, stdout="", status=0, version_line=VERSION_LINE, version_status=0, hang=False):
    path = os.path.join(folder, "kvz3170-update")
    case = os.path.join(folder, "case.json")
    with open(case, "w") as f:
        json.dump({"stdout": stdout, "status": status, "version_line": version_line,
                   "version_status": version_status, "hang": hang}, f)
    with open(path, "w") as f:
        f.write(STAND_IN % {"python": sys.executable, "case": case, "record": os.path.join(folder, "record.json"),
                            "variable": VARIABLE})
    os.chmod(path, 0o755)
    return path


def run_module_process(folder, module, arguments):
    """The module's result as Ansible would read it, and its raw output."""
    arguments = dict(arguments, _ansible_remote_tmp=folder, _ansible_keep_remote_files=False)
    args_file = os.path.join(folder, "args.json")
    with open(args_file, "w") as f:
        json.dump({"ANSIBLE_MODULE_ARGS": arguments}, f)
    env = dict(os.environ)
    env.pop(VARIABLE, None)
    env["PYTHONPATH"] = os.pathsep.join([COLLECTIONS_ROOT] + [p for p in [env.get("PYTHONPATH")] if p])
    done = subprocess.run([sys.executable, os.path.join(COLLECTION, "plugins", "modules", module + ".py"), args_file],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True, env=env, check=False)
    try:
        return json.loads(done.stdout), done.stdout
    except ValueError:
        raise AssertionError("no JSON from the module: %s %s" % (done.stdout[-500:], done.stderr[-500:]))


@pytest.fixture
def run_module(tmp_path):
    """run_module(module, arguments, check=False, diff=False, executable=None, **stand_in):
    the module against a stand-in written with the stand_in keywords (stdout, status,
    version_line, version_status, hang), or against executable when given. An update
    gets PASSWORD unless the arguments set password (None: left out)."""
    folder = str(tmp_path)

    def run(module, arguments, check=False, diff=False, executable=None, **stand_in):
        program = executable or write_stand_in(folder, **stand_in)
        given = dict({"password": PASSWORD} if module == "station_update" else {}, **arguments)
        given = dict(((k, v) for k, v in given.items() if v is not None),
                     executable=program, _ansible_check_mode=check, _ansible_diff=diff)
        given.setdefault("_ansible_module_name", module)
        result, stdout = run_module_process(folder, module, given)
        record = os.path.join(folder, "record.json")
        call = None
        if os.path.exists(record):
            with open(record) as f:
                call = json.load(f)
            os.remove(record)
        assert_password_kept(given.get("password"), check, call, stdout)
        return Ran(result, call, stdout)

    return run


def assert_password_kept(password, check, call, stdout):
    """The password travels in the environment of an update alone, never as an argument
    or in the module's output; check mode gets no such variable at all."""
    assert PASSWORD not in stdout
    if call is not None:
        assert not any(PASSWORD in a for a in call["argv"])
        assert call["password"] == (None if check else password)
