#!/usr/bin/python
# The KVZ-3170 stations of one network segment, from kvz3170-update's search.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: station_info
short_description: Find the KVZ-3170 access points of one segment
version_added: "1.1.0"
description:
  - Runs C(kvz3170-update search --json --all-stations) on the managed host, which must
    sit on the segment of the stations, and returns every station that answered.
  - The listed stations are those the program's firmware fits. For each the program says
    whether it runs the carried version already (I(current)) and what an update would do
    with it (I(decision)); the module passes both on as the program gives them. The
    stations that answered but are not listed come with the program's reason.
  - Sends nothing but the search's broadcasts; changes nothing.
  - Replaces C(kvz3170.fleet.station_facts), which returned the same as facts of the
    host. That name still works, as a deprecated redirect to this module, and then also
    sets those facts.
requirements:
  - kvz3170-update 2.00 or later on the managed host (the C(kvz3170-update) Debian
    package).
  - The managed host on the stations' network segment, with no router between them.
options:
  interface:
    description:
      - Search through this network interface only, on a host with several.
    type: str
  timeout:
    description:
      - Seconds the program may run. Then it is sent SIGTERM, ends its search and writes
        its report; the task fails and the result says I(timed_out). Unset, no limit.
    type: int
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
    description: Nothing changes, so there is nothing to compare.
notes:
  - The search takes about 9 seconds, and longer when stations with modules answer.
seealso:
  - module: kvz3170.fleet.station_update
author:
  - KVZ-3170 update utility developers (@kvz3170)
"""

EXAMPLES = r"""
- name: Find the stations of the segment
  kvz3170.fleet.station_info:
  register: kvz3170_segment

- name: Name the stations an update would change
  ansible.builtin.debug:
    msg: "{{ kvz3170_segment.stations | selectattr('decision', 'equalto', 'would-update') | map(attribute='name') | list }}"

- name: Name the stations that are not listed, and why
  ansible.builtin.debug:
    msg: "{{ kvz3170_segment.not_listed | map(attribute='name') | zip(kvz3170_segment.not_listed | map(attribute='reason')) | list }}"
"""

RETURN = r"""
stations:
  description: The listed stations (those the firmware fits), in the program's order, as it reports them.
  returned: always
  type: list
  elements: dict
  contains:
    number:
      description: Its line in the program's list, from 1.
      type: int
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
    module:
      description: The answer text of its module.
      type: str
      returned: when it has a module
    current:
      description: Whether it runs the carried version already, by the program's rule.
      type: bool
    decision:
      description:
        - What C(kvz3170-update update --check) (without C(--force)) would do with it.
        - C(would-update), C(current), C(busy-updating) (it reports an update in
          progress), or C(not-eligible) (see I(reason)).
      type: str
      sample: would-update
    reason:
      description: Why it would not be updated, one of the reasons of I(not_listed).
      type: str
      returned: when I(decision) is C(not-eligible)
not_listed:
  description: The stations that answered but are not listed, as the program reports them.
  returned: always
  type: list
  elements: dict
  contains:
    name:
      description: The name it reports.
      type: str
    identity:
      description: Model and firmware version.
      type: str
    ip:
      description: Its IP address.
      type: str
    mac:
      description: Its hardware address.
      type: str
    model:
      description: The model code it reports.
      type: int
    reason:
      description:
        - Why it is not listed, as a key. C(other-model), C(no-catalogue-row),
          C(updating), C(not-updatable), C(module-needs-extended-request), C(no-module),
          C(duplicate-station-id).
      type: str
      sample: other-model
    explanation:
      description: Why it is not listed, in words.
      type: str
    other_ip:
      description: The second address its hardware address answered from.
      type: str
      returned: when I(reason) is C(duplicate-station-id)
carried_identity:
  description: The identity a station reports once it runs the firmware the program carries.
  returned: always
  type: str
  sample: KVZ-3170 2.03
search:
  description: The search's final status text, its seconds and whether it ended early.
  returned: always
  type: dict
program_version:
  description: The version of the kvz3170-update that ran.
  returned: always
  type: str
  sample: "2.00"
exit_status:
  description: The program's exit status; 3 when no station is listed, which is no failure here.
  returned: always
  type: int
timed_out:
  description: Whether the program was stopped for running past I(timeout).
  returned: always
  type: bool
ansible_facts:
  description:
    - Only when called by its deprecated name C(kvz3170.fleet.station_facts), the same
      as facts, as that module returned them.
  returned: when called as kvz3170.fleet.station_facts
  type: dict
  contains:
    kvz3170_stations:
      description:
        - The listed stations with I(eligible=true), then the others with
          I(eligible=false), I(current=null) and their reason.
      type: list
      elements: dict
    kvz3170_not_listed:
      description: The stations that are not listed.
      type: list
      elements: dict
    kvz3170_carried_identity:
      description: The identity a station reports after the update.
      type: str
    kvz3170_search:
      description: The search's final status text and its seconds.
      type: dict
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kvz3170.fleet.plugins.module_utils.kvz3170 import (
    EXIT_NO_STATION,
    check_timeout,
    printable,
    run_program,
    usable_program,
)

# The name this module had before; called by it, the module also returns what it
# returned, as facts of the host.
FACTS_NAME = "station_facts"


def called_as_facts(module):
    return (module._name or "").split(".")[-1] == FACTS_NAME


def facts_of(out):
    """The facts station_facts set, from the program's report as this module returns it."""
    listed = [dict(s, eligible=True) for s in out["stations"]]
    not_listed = [dict(s, eligible=False, current=None) for s in out["not_listed"]]
    return dict(
        kvz3170_stations=listed + not_listed,
        kvz3170_not_listed=not_listed,
        kvz3170_carried_identity=out["carried_identity"],
        kvz3170_search=out["search"],
    )


def main():
    module = AnsibleModule(
        argument_spec=dict(
            interface=dict(type="str"),
            timeout=dict(type="int"),
            executable=dict(type="path", default="kvz3170-update"),
        ),
        supports_check_mode=True,
    )
    check_timeout(module)
    program, version = usable_program(module, module.params["executable"])
    args = [program, "search", "--json", "--all-stations"]
    if module.params["interface"]:
        args += ["--interface", module.params["interface"]]
    run = run_program(module, args, timeout=module.params["timeout"])
    report = run.report
    out = dict(
        changed=False,
        stations=report.get("stations", []),
        not_listed=report.get("not_listed", []),
        carried_identity=report.get("carried_identity"),
        search=report.get("search", {}),
        program_version=report.get("program_version", version),
        exit_status=report.get("exit_status", run.rc),
        timed_out=run.timed_out,
    )
    # No station listed is an answer like any other.
    if run.timed_out or report.get("error") or out["exit_status"] not in (0, EXIT_NO_STATION):
        stopped = "stopped after the timeout of %d s: " % module.params["timeout"] if run.timed_out else ""
        error = report.get("error") or "search ended with status %d" % out["exit_status"]
        module.fail_json(msg="kvz3170-update %s%s" % (stopped, printable(error)), stderr=run.stderr[-4000:], **out)
    if called_as_facts(module):
        out["ansible_facts"] = facts_of(out)
    module.exit_json(**out)


if __name__ == "__main__":
    main()
