#!/usr/bin/python3
"""Lays out the virtual environments that ansible-test's sanity tests run in, with the
system's site packages, before ansible-test would make them itself and fill them with
pip from the net. Debian's packages (pylint, python3-pycodestyle, python3-voluptuous,
yamllint, PyYAML, Jinja2) are what the tests then use.

ansible-test keeps each environment at ~/.ansible/test/venv/sanity.TEST/X.Y/HASH, the
hash made from what it would install, and takes one that has its marker as made. Tests
that install nothing get an empty environment of their own, which ansible-test makes
without pip: those are left to it.

    sanity_venvs.py PYTHON   (run in the collection, ansible_collections/NS/NAME; HOME
                              says where ~/.ansible is)"""
import json
import os
import subprocess
import sys

from ansible_test._internal.commands.sanity import hash_pip_commands, sanity_get_tests
from ansible_test._internal.host_configs import NativePythonConfig
from ansible_test._internal.python_requirements import collect_requirements


def sanity_environments():
    """Each (label, minimize) ansible-test makes an environment for: every test by its
    name, and the import test also per kind of plugin, with fewer packages."""
    names = [(test.name, False) for test in sanity_get_tests()]
    return names + [("import.module", True), ("import.plugin", True)]


def lay_out(python, name, minimize):
    version = "%d.%d" % sys.version_info[:2]
    config = NativePythonConfig(version=version, path=python)
    commands = collect_requirements(python=config, controller=True, virtualenv=False, command=None, ansible=False,
                                    cryptography=False, coverage=False, minimize=minimize, sanity=name)
    if not commands:
        return None
    path = os.path.join(os.path.expanduser("~/.ansible/test/venv"), "sanity." + name, version,
                        hash_pip_commands(commands))
    marker = os.path.join(path, "marker.txt")
    if os.path.exists(marker):
        return path
    subprocess.run([python, "-m", "venv", "--system-site-packages", "--without-pip", "--clear", path], check=True)
    with open(os.path.join(path, "meta.install.json"), "w") as f:
        json.dump([command.serialize() for command in commands], f, indent=4)
    # Whether PyYAML has libyaml: Debian's has.
    with open(os.path.join(path, "meta.yaml.json"), "w") as f:
        json.dump(True, f)
    open(marker, "w").close()
    return path


def main():
    python = sys.argv[1]
    made = [lay_out(python, name, minimize) for name, minimize in sanity_environments()]
    print("%d sanity environments with the system's packages" % len([p for p in made if p]))


if __name__ == "__main__":
    main()
