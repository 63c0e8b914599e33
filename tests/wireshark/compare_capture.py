#!/usr/bin/env python3
"""Compares a captured update, as the dissector decodes it, with the station simulator's
log of the same run: the discovery replies, the order of the requests, the update
request's fields, the results and the upload's byte count.

Usage: compare_capture.py CAPTURE SIM_LOG IMAGE_SIZE [DISSECTOR.lua]"""
import re
import sys

import tshark_fields

FLAG_FIELDS = {
    "updatable": "kvz3170.discovery.status.updatable",
    "updating": "kvz3170.discovery.status.updating",
    "extended": "kvz3170.discovery.status.extended_request",
    "module": "kvz3170.discovery.status.has_module",
}
NAMES = ["kvz3170.command", "kvz3170.source", "kvz3170.destination", "kvz3170.result", "kvz3170.result.name",
         "kvz3170.version", "kvz3170.discovery.ip", "kvz3170.discovery.identity", "kvz3170.discovery.seed",
         "kvz3170.discovery.product", "kvz3170.discovery.model", "kvz3170.request.image_size",
         "kvz3170.request.module_word", "kvz3170.request.kind", "kvz3170.request.version_code",
         "kvz3170.upload.bytes", "kvz3170.upload.total", "_ws.expert.message"] + list(FLAG_FIELDS.values())
WORDS = {"0x807f": "CMD_FIND", "0x847b": "CMD_UPDATE_REQUEST", "0x857a": "CMD_TRANSFER_RESULT",
         "0x8679": "CMD_MODULE_INFO", "0x8778": "CMD_UPDATE_REQUEST_EX"}
REPLIES = {"0xc03f": "REPLY_FIND", "0xc43b": "0xC43B", "0xc53a": "0xC53A", "0xc738": "0xC738"}


def collapse(sequence):
    """Repeats of a request (the utility's retries, polling) count once."""
    return [item for i, item in enumerate(sequence) if i == 0 or sequence[i - 1] != item]


def read_log(path):
    log = {"finds": [], "requests": [], "results": {}}
    for line in open(path, encoding="utf-8", errors="replace"):
        m = re.search(r' (\d+\.\d+\.\d+\.\d+): id (\S+) version (0x[0-9a-f]+) model (\d+) identity "[^"]*" '
                      r'product "([^"]*)" flags(.*)$', line)
        if m:
            log.update(ip=m[1], id=m[2], version=int(m[3], 16), model=m[4], product=m[5], flags=m[6].split())
        m = re.search(r': (CMD_\w+)(?: \((to all|to this station)\))? from [\d.]+:\d+', line)
        if m:
            log["requests"].append((m[1], m[2] or ""))
        m = re.search(r'replied 0xC03F version 0x[0-9a-f]+ identity "([^"]*)" seed (0x[0-9a-f]{8})', line)
        if m:
            log["finds"].append((m[1], m[2]))
        m = re.search(r'size (\d+), module word (\d+), kind (\d+), version code (0x[0-9a-f]+)', line)
        if m:
            log["update"] = (int(m[1]), int(m[2]), int(m[3]), int(m[4], 16))
        m = re.search(r'replied (0x[0-9A-F]{4}) result (0x[0-9a-f]{8})', line)
        if m and m[1] != "0xC03F":
            log["results"][m[1]] = m[2]
        m = re.search(r'upload ended: received (\d+) of', line)
        if m:
            log["received"] = int(m[1])
    return log


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    capture, log_path, image_size = sys.argv[1], sys.argv[2], int(sys.argv[3])
    dissector = sys.argv[4] if len(sys.argv) > 4 else tshark_fields.DEFAULT_DISSECTOR
    log = read_log(log_path)
    problems = [f"tshark output has '{m}'" for m in tshark_fields.failures(capture, dissector)]
    rows = tshark_fields.fields(capture, dissector, NAMES)

    def one(row, name):
        return row[name][0] if row[name] else None

    requests, finds, results, segments, totals, update = [], [], {}, 0, [0], None
    for row in rows:
        word = one(row, "kvz3170.command")
        if word:  # TCP's notes on the upload connection are not the dissector's
            problems += [f"expert note: {note}" for note in row["_ws.expert.message"]]
        if word in WORDS:
            to_all = one(row, "kvz3170.destination") == "ff:ff:ff:ff:ff:ff"
            requests.append((WORDS[word], ("to all" if to_all else "to this station") if word == "0x807f" else ""))
            if word in ("0x847b", "0x8778"):
                update = tuple(int(one(row, name) or "-1", 0) for name in (
                    "kvz3170.request.image_size", "kvz3170.request.module_word", "kvz3170.request.kind",
                    "kvz3170.request.version_code"))
        elif word == "0xc03f":
            finds.append((one(row, "kvz3170.discovery.identity"), one(row, "kvz3170.discovery.seed")))
            station = {"id": one(row, "kvz3170.source"), "ip": one(row, "kvz3170.discovery.ip"),
                       "product": one(row, "kvz3170.discovery.product"),
                       "model": one(row, "kvz3170.discovery.model"),
                       "version": int(one(row, "kvz3170.version"), 16),
                       "flags": [flag for flag, field in FLAG_FIELDS.items() if one(row, field) == "1"]}
            for key, value in station.items():
                if value != log.get(key):
                    problems.append(f"discovery reply {key}: dissected {value!r}, logged {log.get(key)!r}")
        elif word in REPLIES:
            results["0x" + word[2:].upper()] = one(row, "kvz3170.result")
        if row["kvz3170.upload.bytes"]:
            segments += int(one(row, "kvz3170.upload.bytes"))
            totals.append(int(one(row, "kvz3170.upload.total")))

    expected_order = [("CMD_FIND", "to all"), ("CMD_FIND", "to this station"), ("CMD_UPDATE_REQUEST_EX", ""),
                      ("CMD_TRANSFER_RESULT", ""), ("CMD_FIND", "to this station")]
    checks = [
        ("requests in order (repeats once)", collapse(requests), collapse(log["requests"])),
        ("request order of an update", collapse(requests), expected_order),
        ("discovery replies (identity, seed)", finds, log["finds"]),
        ("identity after the restart", finds[-1][0] if finds else None, "KVZ-3170 2.03"),
        ("update request (size, module word, kind, version code)", update, log.get("update")),
        ("image size in the update request", update[0] if update else None, image_size),
        ("result codes of the replies", results, log["results"]),
        ("upload bytes, segment by segment", segments, image_size),
        ("upload bytes, running total", max(totals), image_size),
        ("upload bytes the station received", log.get("received"), image_size),
    ]
    for what, dissected, logged in checks:
        status = "ok" if dissected == logged else "MISMATCH"
        if dissected != logged:
            problems.append(f"{what}: dissected {dissected!r}, logged or expected {logged!r}")
        print(f"{status:8} {what}: {dissected}")
    for problem in problems:
        print("FAIL:", problem)
    print(f"compared {len(rows)} packets: {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
