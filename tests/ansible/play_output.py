#!/usr/bin/env python3
"""Reads what ansible-playbook -v (or ansible -v) printed with the default callback and
writes it as JSON: {"recap": {host: {ok, changed, failed, ...}}, "tasks": {host: {task:
result}}}, the task named as in its TASK line without the role's prefix.

    play_output.py OUTPUT > OUTPUT.json"""
import json
import re
import sys

TASK = re.compile(r"^TASK \[(?:[^\]]* : )?([^\]]*)\]")
# A task delegated to the controller names its host as "[site1 -> localhost]".
RESULT = re.compile(r"^(ok|changed|fatal|failed|skipping): \[([^\]]+?)(?: -> [^\]]+)?\](?:: FAILED!)? => (\{.*\})\s*$")
RECAP = re.compile(r"^(\S+)\s+:\s+((?:\w+=\d+\s*)+)$")

play = {"recap": {}, "tasks": {}}
task = None
in_recap = False
with open(sys.argv[1], encoding="utf-8", errors="replace") as f:
    for line in f:
        line = line.rstrip("\n")
        if line.startswith("PLAY RECAP"):
            in_recap = True
            continue
        m = TASK.match(line)
        if m:
            task = m.group(1)
            continue
        m = RESULT.match(line)
        if m and task:
            result = json.loads(m.group(3))
            result["status"] = m.group(1)
            play["tasks"].setdefault(m.group(2), {})[task] = result
            continue
        m = RECAP.match(line) if in_recap else None
        if m:
            play["recap"][m.group(1)] = {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", m.group(2))}
json.dump(play, sys.stdout, ensure_ascii=False, indent=1)
