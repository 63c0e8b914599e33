#!/usr/bin/python
# Updates the KVZ-3170 stations of one network segment with kvz3170-update.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: station_update
short_description: Update the firmware of the KVZ-3170 access points of one segment
version_added: "1.0.0"
description:
  - Runs C(kvz3170-update update --json --yes) on the managed host, which must sit on
    the segment of the stations. The program finds them by broadcast, so one host per
    network segment updates that segment's stations.
  - The program carries one firmware image. A station that runs that version already is
    left alone (C(current)) unless I(force) is set, so a second run changes nothing.
  - An update erases every setting of the station.
  - The password reaches the program through its environment (C(--password-env)), never
    through a command line, which every user of the host can read. Check mode needs no
    password.
  - The task fails, naming the stations and their reasons, when any chosen station was
    neither updated nor current (a wrong password, a refusal, a failed upload, a station
    that did not answer, ...). The stations that were updated are reported all the same.
  - Names, identities and other texts the stations send appear in I(msg) and
    I(failed_stations) with their control characters escaped (C(\x1b), C(\u202e));
    I(results) holds them exactly as sent.
  - Needs no root. The user that runs it has to be able to take the program's station
    locks (root, or a member of the group C(kvz3170-update)).
options:
  stations:
    description:
      - The stations to update, each by IP address, hardware address (C(:) or C(-)
        between the bytes) or name as the station reports it.
      - C(all) (alone) updates every station of the segment that the firmware fits;
        stations of another model, or that accept no update, are reported and left alone.
    type: list
    elements: str
    required: true
  password:
    description:
      - The administrator password of the stations (at most 8 bytes). Keep it in Ansible
        Vault.
      - Required unless in check mode; check mode neither reads nor passes it.
    type: str
  parallel:
    description:
      - How many stations are updated at once. Unset, every chosen station (the program's
        default). A wrong password still reaches one station only.
    type: int
  uploads:
    description:
      - Of those, how many upload their image at once. Unset, the program's default (32).
        The uploads share the link, while the waits for the stations' restarts overlap
        freely; lower it on a slow link.
    type: int
  max_failures:
    description:
      - Start no further update after this many have failed. Unset, every chosen station
        is tried.
    type: int
  canary:
    description:
      - Update one station alone first and go on with the others only if it was updated.
    type: bool
    default: false
  force:
    description:
      - Update stations that run the carried version already, too. Such a run always
        changes them.
    type: bool
    default: false
  interface:
    description:
      - Search and update through this network interface only, on a host with several.
    type: str
  executable:
    description:
      - The program to run, a name looked up in C(PATH) or a path.
    type: path
    default: kvz3170-update
attributes:
  check_mode:
    support: full
    description:
      - Runs C(update --check), which searches and reports what would be done without
        sending any station an update request. The password is not needed then.
  diff_mode:
    support: none
notes:
  - The search takes about 9 seconds with I(stations=all); when stations are named, it
    ends as soon as every one of them has answered.
  - Station locks on the host keep two runs from updating the same station at once; the
    second reports C(locked).
author:
  - KVZ-3170 update utility developers
"""

EXAMPLES = r"""
- name: Update every station of the segment
  kvz3170.fleet.station_update:
    stations: all
    password: "{{ vault_kvz3170_password }}"

- name: Update two stations, one first as a canary
  kvz3170.fleet.station_update:
    stations:
      - 192.0.2.11
      - "02:00:c0:00:02:0c"
    password: "{{ vault_kvz3170_password }}"
    canary: true
    interface: eth1

- name: See what would be updated (nothing is sent beyond the search; no password needed)
  kvz3170.fleet.station_update:
    stations: all
  check_mode: true
  register: kvz3170_plan
"""

RETURN = r"""
changed:
  description:
    - Whether a station was updated. In check mode, whether one would be.
  returned: always
  type: bool
results:
  description: One entry for each station chosen or seen, in the program's order.
  returned: always
  type: list
  elements: dict
  contains:
    name:
      description: The station's name, or what I(stations) named when nothing answered to it.
      type: str
      sample: LuminaGate st1
    ip:
      description: Its IP address; null when it was not found.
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
    outcome:
      description:
        - What happened. C(updated), C(current) (runs the carried version already),
          C(would-update) (check mode), C(not-eligible) (the firmware does not fit; see
          I(results[].reason)), C(not-found), C(locked) (another run is updating it),
          C(not-attempted) (stopped by I(max_failures) or I(canary)), C(wrong-password),
          C(refused), C(busy-updating), C(unreachable), C(upload-failed),
          C(not-restarted), C(old-identity).
      type: str
      sample: updated
    changed:
      description: Whether this station may have been changed.
      type: bool
    failed:
      description: Whether this station counts as a failure of the task.
      type: bool
    identity_before:
      description: The identity (model and version) it reported before.
      type: str
      sample: KVZ-3170 2.02
    identity_after:
      description: The identity it reported after restarting; null when it was not updated.
      type: str
      sample: KVZ-3170 2.03
    seconds:
      description: How long its update took.
      type: float
      sample: 4.2
    exit_status:
      description: The program's exit status for this station alone.
      type: int
    reason:
      description: Why it was not updated, as a key (C(other-model), C(current), ...).
      type: str
      returned: when the program gives one
    explanation:
      description: Why it was not updated, in words.
      type: str
      returned: when the program gives one
    text:
      description: The final message of the update dialog (Japanese).
      type: str
      returned: when the station's update began
summary:
  description: Counts of the results.
  returned: always
  type: dict
  contains:
    stations:
      description: How many stations the results name.
      type: int
    updated:
      description: How many were updated.
      type: int
    current:
      description: How many run the carried version already.
      type: int
    would_update:
      description: How many would be updated (check mode).
      type: int
    failed:
      description: How many failed (neither updated nor current).
      type: int
    outcomes:
      description: How many of each outcome.
      type: dict
      sample: {"updated": 2, "upload-failed": 1}
  sample:
    stations: 3
    updated: 2
    current: 0
    would_update: 0
    failed: 1
    outcomes: {"updated": 2, "upload-failed": 1}
failed_stations:
  description:
    - The failed stations, each with its name, address, outcome and why.
    - Control characters in the stations' texts are escaped here (C(\x1b)).
  returned: always
  type: list
  elements: str
  sample: ["LuminaGate st3 (192.0.2.13) - upload-failed (the upload failed)"]
search:
  description: The search's final status text, its seconds and whether it ended early.
  returned: when the program searched
  type: dict
exit_status:
  description: The program's exit status (the highest of its stations').
  returned: always
  type: int
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kvz3170.fleet.plugins.module_utils.kvz3170 import (
    PASSWORD_VARIABLE,
    find_program,
    printable,
    run_program,
    station_of,
    who,
)


def result_of(entry):
    """One station's result from the program's report."""
    given = entry.get("station") or {}
    result = station_of(given) if "named" not in given else {"name": given["named"], "ip": None, "mac": None,
                                                              "identity": None, "model": None}
    del result["identity"]
    result.update({
        "outcome": entry.get("outcome"),
        "changed": bool(entry.get("changed")),
        "failed": entry.get("exit_status", 1) != 0,
        "identity_before": entry.get("identity_before"),
        "identity_after": entry.get("identity_after"),
        "seconds": entry.get("seconds"),
        "exit_status": entry.get("exit_status"),
    })
    for key in ("reason", "explanation", "text"):
        if entry.get(key):
            result[key] = entry[key]
    return result


def summary_of(results):
    outcomes = {}
    for r in results:
        outcomes[r["outcome"]] = outcomes.get(r["outcome"], 0) + 1
    return {
        "stations": len(results),
        "updated": outcomes.get("updated", 0),
        "current": outcomes.get("current", 0),
        "would_update": outcomes.get("would-update", 0),
        "failed": sum(1 for r in results if r["failed"]),
        "outcomes": outcomes,
    }


def failure_line(r):
    why = r.get("explanation") or r.get("reason")
    return "%s - %s%s" % (who(r), printable(r["outcome"]), " (%s)" % printable(why) if why else "")


def command_line(module, program):
    p = module.params
    args = [program, "update", "--json", "--yes"]
    if p["stations"] == ["all"]:
        args.append("--all")
    else:
        for station in p["stations"]:
            args += ["--station", station]
    if module.check_mode:
        args.append("--check")
    else:
        args += ["--password-env", PASSWORD_VARIABLE]
    if p["force"]:
        args.append("--force")
    if p["parallel"] is not None:
        args += ["--parallel", str(p["parallel"])]
    if p["uploads"] is not None:
        args += ["--uploads", str(p["uploads"])]
    if p["max_failures"] is not None:
        args += ["--max-failures", str(p["max_failures"])]
    if p["canary"]:
        args.append("--canary")
    if p["interface"]:
        args += ["--interface", p["interface"]]
    return args


def main():
    module = AnsibleModule(
        argument_spec=dict(
            stations=dict(type="list", elements="str", required=True),
            password=dict(type="str", no_log=True),
            parallel=dict(type="int"),
            uploads=dict(type="int"),
            max_failures=dict(type="int"),
            canary=dict(type="bool", default=False),
            force=dict(type="bool", default=False),
            interface=dict(type="str"),
            executable=dict(type="path", default="kvz3170-update"),
        ),
        supports_check_mode=True,
    )
    p = module.params
    stations = [s.strip() for s in p["stations"] if s.strip()]
    if not stations:
        module.fail_json(msg="stations names no station; give addresses, names or all")
    if "all" in stations and stations != ["all"]:
        module.fail_json(msg="stations: all stands alone, not beside named stations")
    p["stations"] = stations
    for limit in ("parallel", "uploads"):
        if p[limit] is not None and p[limit] < 1:
            module.fail_json(msg="%s must be at least 1 (leave it unset for the program's default)" % limit)
    if p["max_failures"] is not None and p["max_failures"] < 1:
        module.fail_json(msg="max_failures must be at least 1 (leave it unset for no limit)")
    # An empty password may be the stations' own; only a missing one is refused.
    if not module.check_mode and p["password"] is None:
        module.fail_json(msg="password is required to update the stations (check mode needs none)")

    program = find_program(module, p["executable"])
    rc, report, err = run_program(module, command_line(module, program),
                                  password=None if module.check_mode else p["password"])

    results = [result_of(entry) for entry in report.get("results", [])]
    summary = summary_of(results)
    failed = [r for r in results if r["failed"]]
    out = dict(
        changed=summary["would_update" if module.check_mode else "updated"] > 0,
        results=results,
        summary=summary,
        failed_stations=[failure_line(r) for r in failed],
        exit_status=report.get("exit_status", rc),
    )
    if "search" in report:
        out["search"] = report["search"]

    if report.get("error"):
        module.fail_json(msg="kvz3170-update: %s" % printable(report["error"]), stderr=err[-4000:], **out)
    if failed:
        done = "would update %d" % summary["would_update"] if module.check_mode else "updated %d" % summary["updated"]
        module.fail_json(msg="%d of %d stations not updated: %s; %s, %d current"
                         % (len(failed), len(results), "; ".join(out["failed_stations"]), done, summary["current"]),
                         **out)
    if report.get("interrupted") or out["exit_status"] != 0:
        module.fail_json(msg="kvz3170-update ended with status %d" % out["exit_status"], stderr=err[-4000:], **out)
    module.exit_json(**out)


if __name__ == "__main__":
    main()
