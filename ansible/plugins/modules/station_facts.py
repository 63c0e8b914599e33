#!/usr/bin/python
# The KVZ-3170 stations of one network segment as facts, from kvz3170-update's search.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: station_facts
short_description: Find the KVZ-3170 access points of one segment and return them as facts
version_added: "1.0.0"
description:
  - Runs C(kvz3170-update search --json --all-stations) on the managed host, which must
    sit on the segment of the stations, and returns every station that answered as facts.
  - Eligible stations are those the program's firmware fits; each says whether it runs
    the carried version already (C(current)). The others are listed with the reason the
    program gives (another model, accepts no update, already updating, ...).
  - Sends nothing but the search's broadcasts.
options:
  interface:
    description:
      - Search through this network interface only, on a host with several.
    type: str
  executable:
    description:
      - The program to run, a name looked up in C(PATH) or a path.
    type: path
    default: kvz3170-update
attributes:
  check_mode:
    support: full
    description: The search changes nothing, so it runs in check mode too.
  diff_mode:
    support: none
  facts:
    support: full
notes:
  - The search takes about 9 seconds.
  - I(current) compares the identity a station reports with the one the program's
    firmware carries (its C(--version) names it), as the program does before an update.
author:
  - KVZ-3170 update utility developers
"""

EXAMPLES = r"""
- name: Find the stations of the segment
  kvz3170.fleet.station_facts:

- name: Name the stations that still need the update
  ansible.builtin.debug:
    msg: "{{ ansible_facts.kvz3170_stations | rejectattr('current') | map(attribute='name') | list }}"
"""

RETURN = r"""
ansible_facts:
  description: Facts about the segment's stations.
  returned: always
  type: dict
  contains:
    kvz3170_stations:
      description: Every station that answered, eligible ones first.
      type: list
      elements: dict
      contains:
        name:
          description: The name it reports.
          type: str
          sample: LuminaGate st1
        identity:
          description: Model and firmware version.
          type: str
          sample: KVZ-3170 2.02
        ip:
          description: Its IP address.
          type: str
          sample: 192.0.2.11
        mac:
          description: Its hardware address.
          type: str
          sample: "02:00:c0:00:02:0b"
        model:
          description: The model code it reports.
          type: int
          sample: 52
        eligible:
          description: Whether the program's firmware fits it (it would be updated).
          type: bool
        current:
          description: Whether it runs the carried version already; null when not eligible or unknown.
          type: bool
        reason:
          description: Why it is not eligible, as a key (C(other-model), C(not-updatable), C(updating), ...).
          type: str
          returned: when not eligible
        explanation:
          description: Why it is not eligible, in words.
          type: str
          returned: when not eligible
    kvz3170_not_listed:
      description: The stations that are not eligible (those of I(kvz3170_stations) with a reason).
      type: list
      elements: dict
    kvz3170_carried_identity:
      description: The identity a station reports after the update, as the program says.
      type: str
      sample: KVZ-3170 2.03
    kvz3170_search:
      description: The search's final status text and its seconds.
      type: dict
"""

import re

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kvz3170.fleet.plugins.module_utils.kvz3170 import (
    EXIT_NO_STATION,
    find_program,
    printable,
    run_program,
    station_of,
)


def carried_identity(module, program):
    """The identity the program's firmware reports, from its --version line."""
    rc, out, _ = module.run_command([program, "--version"], check_rc=False)
    found = re.search(r"\(firmware ([^)]+)\)", out) if rc == 0 else None
    return found.group(1) if found else None


def main():
    module = AnsibleModule(
        argument_spec=dict(
            interface=dict(type="str"),
            executable=dict(type="path", default="kvz3170-update"),
        ),
        supports_check_mode=True,
    )
    program = find_program(module, module.params["executable"])
    carried = carried_identity(module, program)
    args = [program, "search", "--json", "--all-stations"]
    if module.params["interface"]:
        args += ["--interface", module.params["interface"]]
    rc, report, err = run_program(module, args)
    # No station listed is a fact like any other.
    if report.get("exit_status", rc) not in (0, EXIT_NO_STATION):
        error = report.get("error", "search ended with status %d" % rc)
        module.fail_json(msg="kvz3170-update: %s" % printable(error), stderr=err[-4000:])

    stations = []
    for entry in report.get("stations", []):
        station = station_of(entry)
        station["eligible"] = True
        station["current"] = (station["identity"] or "").startswith(carried) if carried else None
        stations.append(station)
    not_listed = []
    for entry in report.get("not_listed", []):
        station = station_of(entry)
        station.update(eligible=False, current=None, reason=entry.get("reason"), explanation=entry.get("explanation"))
        not_listed.append(station)

    module.exit_json(changed=False, ansible_facts=dict(
        kvz3170_stations=stations + not_listed,
        kvz3170_not_listed=not_listed,
        kvz3170_carried_identity=carried,
        kvz3170_search=report.get("search", {}),
    ))


if __name__ == "__main__":
    main()
