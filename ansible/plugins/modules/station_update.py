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
  - The task is C(changed) when any station's firmware and settings were replaced, or may
    have been, also when the task fails; so a station that took the image and then did
    not come back as expected reaches handlers and C(is changed) conditions.
  - Names, identities and other texts the stations send appear in I(msg),
    I(failed_stations) and the diff with their control characters escaped (C(\x1b),
    C(\u202e)); I(results) holds them exactly as sent.
  - Before the run the module reads the program's C(--version) and refuses one older
    than the collection needs (2.00), or one that is missing or cannot be run, with a
    message that says which.
  - Needs no root. The user that runs it has to be able to take the program's station
    locks (root, or a member of the group C(kvz3170-update)).
requirements:
  - kvz3170-update 2.00 or later on the managed host (the C(kvz3170-update) Debian
    package; the role C(kvz3170.fleet.updater) installs it).
  - The managed host on the stations' network segment, with no router between them.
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
      - Ansible masks every occurrence of this value in the task's output and log, also
        inside other texts, so a password that is also part of a station's name or
        identity turns that part into C(********) in I(results) and I(msg).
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
  timeout:
    description:
      - Seconds the program may run. Then it is sent SIGTERM, takes the cancel route it
        takes on Ctrl-C (an upload under way is aborted) and writes its report, which is
        read as usual; the result says I(timed_out) and the task fails, naming each
        station's outcome. Unset, no limit.
      - For a large segment, run the task with C(async) and a C(poll) interval too, and
        give I(timeout) well below the C(async) limit, which kills the program without a
        report.
    type: int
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
    support: full
    description:
      - Shows each station's identity (model and firmware version) before and after. In
        check mode, after is the identity the program carries for a station that would be
        updated.
notes:
  - The search takes about 9 seconds with I(stations=all); when stations are named, it
    ends as soon as every one of them has answered.
  - Station locks on the host keep two runs from updating the same station at once; the
    second reports C(locked). Two hosts on one segment do not share those locks, so give
    each segment one host.
  - With C(async), Ansible writes the module and its arguments, the password among
    them, to a file in the login user's temporary folder on the host for the length of
    the task (SSH pipelining does not apply to C(async) tasks).
  - C(man kvz3170-update) on the host describes the program, its outcomes and its exit
    statuses.
seealso:
  - module: kvz3170.fleet.station_info
author:
  - KVZ-3170 update utility developers (@kvz3170)
"""

EXAMPLES = r"""
- name: Update every station of the segment
  kvz3170.fleet.station_update:
    stations: all
    password: "{{ vault_kvz3170_password }}"

- name: Update two stations, one first as a canary, for at most 10 minutes
  kvz3170.fleet.station_update:
    stations:
      - 192.0.2.11
      - "02:00:c0:00:02:0c"
    password: "{{ vault_kvz3170_password }}"
    canary: true
    interface: eth1
    timeout: 600

- name: See what would be updated (nothing is sent beyond the search; no password needed)
  kvz3170.fleet.station_update:
    stations: all
  check_mode: true
  diff: true
  register: kvz3170_plan

- name: A segment of 250 stations, polled so that no SSH session waits for an hour
  kvz3170.fleet.station_update:
    stations: all
    password: "{{ vault_kvz3170_password }}"
    timeout: 3000
  async: 3600
  poll: 30
"""

RETURN = r"""
changed:
  description:
    - Whether any station's firmware and settings were replaced, or may have been (the
      I(changed) of its result). In check mode, whether any station would be updated.
  returned: always
  type: bool
msg:
  description:
    - What was done, as a line, or why the task failed, naming each failed station.
  returned: always
  type: str
  sample: updated 2, 1 current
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
        - What happened to the station.
        - C(updated) - updated, restarted with the carried version.
        - C(current) - runs the carried version already; nothing was sent.
        - C(would-update) - check mode - would be updated.
        - C(not-eligible) - the firmware does not fit it (another model, accepts no
          update, ...); see I(reason).
        - C(not-found) - nothing answered to what I(stations) named.
        - C(locked) - another run on this host is updating it.
        - C(lock-failed) - its station lock could not be taken safely.
        - C(not-attempted) - stopped before its turn by I(max_failures), I(canary) or an
          interruption; see I(reason).
        - C(declined) - the program's question was answered No.
        - C(wrong-password) - the station refused the password.
        - C(refused) - the station refused the update.
        - C(busy-updating) - the station is being updated already, by another run.
        - C(unreachable) - it did not answer before the upload began.
        - C(upload-failed) - the upload of the image failed.
        - C(interrupted) - the run was interrupted (SIGTERM, I(timeout)) before its upload.
        - C(upload-cancelled) - the run was interrupted during its upload.
        - C(accepted-restart-not-confirmed) - it took the image; the run was interrupted
          before its restart was confirmed.
        - C(not-restarted) - it took the image, then never answered again.
        - C(old-identity) - it took the image and restarted reporting another version.
        - C(unknown) - the update ended without an outcome the program knows.
      type: str
      sample: updated
    changed:
      description:
        - Its firmware and settings were replaced, or may have been (it accepted the
          image). True for C(updated), C(not-restarted), C(old-identity) and
          C(accepted-restart-not-confirmed) among others; such a station needs a look
          when its update did not end as C(updated).
      type: bool
    failed:
      description: Whether this station counts as a failure of the task.
      type: bool
    identity_before:
      description: The identity (model and version) it reported before; null when it was not found.
      type: str
      sample: KVZ-3170 2.02
    identity_after:
      description: The identity it reported after restarting; null when it did not restart.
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
      description: Why it was not updated, as a key (C(other-model), C(current), C(max-failures), ...).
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
    changed:
      description: How many were changed, or may have been.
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
    changed: 2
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
timed_out:
  description: Whether the program was stopped for running past I(timeout).
  returned: always
  type: bool
program_version:
  description: The version of the kvz3170-update that ran.
  returned: always
  type: str
  sample: "2.00"
carried_identity:
  description: The identity a station reports once it runs the firmware the program carries.
  returned: when the program searched
  type: str
  sample: KVZ-3170 2.03
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kvz3170.fleet.plugins.module_utils.kvz3170 import (
    PASSWORD_VARIABLE,
    check_timeout,
    printable,
    run_program,
    station_of,
    usable_program,
    who,
)


def result_of(entry):
    """One station's result from the program's report."""
    given = entry.get("station") or {}
    if "named" in given:
        result = {"name": given["named"], "ip": None, "mac": None, "model": None}
    else:
        result = station_of(given)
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
        "changed": sum(1 for r in results if r["changed"]),
        "failed": sum(1 for r in results if r["failed"]),
        "outcomes": outcomes,
    }


def failure_line(r):
    why = r.get("explanation") or r.get("reason")
    return "%s - %s%s" % (who(r), printable(r["outcome"]), " (%s)" % printable(why) if why else "")


def done_line(summary, check_mode):
    """What the run did, as a line: "updated 2, 1 current, 1 not eligible"."""
    done = "would update %d" % summary["would_update"] if check_mode else "updated %d" % summary["updated"]
    line = "%s, %d current" % (done, summary["current"])
    not_eligible = summary["outcomes"].get("not-eligible", 0)
    return line + (", %d not eligible" % not_eligible if not_eligible else "")


def identity_after(r, carried, check_mode):
    """What a station reports after the run: in check mode, the carried identity for one
    that would be updated; a station that may have changed without reporting anything
    after is shown as unknown."""
    if check_mode:
        return carried if r["outcome"] == "would-update" else r["identity_before"]
    if r["identity_after"] is not None:
        return r["identity_after"]
    return "unknown (%s)" % r["outcome"] if r["changed"] else r["identity_before"]


def identity_diff(results, carried, check_mode):
    """Every station that answered, one line each: its identity before, and after."""
    before, after = [], []
    for r in results:
        if r["identity_before"] is None:
            continue
        before.append("%s: %s\n" % (who(r), printable(r["identity_before"])))
        after.append("%s: %s\n" % (who(r), printable(identity_after(r, carried, check_mode))))
    return {
        "before_header": "station identities before",
        "after_header": "station identities after" + (" (would be)" if check_mode else ""),
        "before": "".join(before),
        "after": "".join(after),
    }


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
    for option in ("parallel", "uploads", "max_failures"):
        if p[option] is not None:
            args += ["--" + option.replace("_", "-"), str(p[option])]
    if p["canary"]:
        args.append("--canary")
    if p["interface"]:
        args += ["--interface", p["interface"]]
    return args


def check_options(module):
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
    check_timeout(module)
    # An empty password may be the stations' own; only a missing one is refused.
    if not module.check_mode and p["password"] is None:
        module.fail_json(msg="password is required to update the stations (check mode needs none)")


def outcome_of(module, run, version):
    """The task's result from the program's report, before success or failure is decided."""
    report = run.report
    results = [result_of(entry) for entry in report.get("results", [])]
    summary = summary_of(results)
    out = dict(
        changed=summary["would_update"] > 0 if module.check_mode else summary["changed"] > 0,
        results=results,
        summary=summary,
        failed_stations=[failure_line(r) for r in results if r["failed"]],
        exit_status=report.get("exit_status", run.rc),
        timed_out=run.timed_out,
        program_version=report.get("program_version", version),
    )
    for key in ("search", "carried_identity"):
        if key in report:
            out[key] = report[key]
    if module._diff:
        out["diff"] = identity_diff(results, report.get("carried_identity"), module.check_mode)
    return out


def finish(module, run, out):
    """Exits with the result: failed when the program reported an error, any failed
    station, an interruption or a status other than 0."""
    stopped = "stopped after the timeout of %d s: " % module.params["timeout"] if run.timed_out else ""
    summary = out["summary"]
    if run.report.get("error"):
        module.fail_json(msg="kvz3170-update %s%s" % (stopped, printable(run.report["error"])),
                         stderr=run.stderr[-4000:], **out)
    if out["failed_stations"]:
        module.fail_json(msg="%s%d of %d stations not updated: %s; %s"
                         % (stopped, summary["failed"], summary["stations"], "; ".join(out["failed_stations"]),
                            done_line(summary, module.check_mode)),
                         **out)
    if run.timed_out or run.report.get("interrupted") or out["exit_status"] != 0:
        module.fail_json(msg="kvz3170-update %sended with status %d" % (stopped, out["exit_status"]),
                         stderr=run.stderr[-4000:], **out)
    module.exit_json(msg=done_line(summary, module.check_mode), **out)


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
            timeout=dict(type="int"),
            executable=dict(type="path", default="kvz3170-update"),
        ),
        supports_check_mode=True,
    )
    check_options(module)
    program, version = usable_program(module, module.params["executable"])
    run = run_program(module, command_line(module, program),
                      password=None if module.check_mode else module.params["password"],
                      timeout=module.params["timeout"])
    finish(module, run, outcome_of(module, run, version))


if __name__ == "__main__":
    main()
