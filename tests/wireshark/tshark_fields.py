"""Runs tshark with the project's dissector on a capture file and returns what it decoded."""
import os
import subprocess
import sys

DEFAULT_DISSECTOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/wireshark/kvz3170.lua")
# What tshark prints when a dissector fails instead of decoding.
FAILURE_MARKERS = ("Lua Error", "Lua: Error", "Dissector bug", "Malformed Packet")


def run(capture, dissector, *options):
    done = subprocess.run(["tshark", "-r", capture, "-X", "lua_script:" + dissector, *options],
                          capture_output=True, text=True, encoding="utf-8", errors="replace")
    if done.returncode != 0:
        sys.exit(f"tshark failed ({done.returncode}): {done.stderr}")
    return done.stdout + done.stderr


def failures(capture, dissector):
    """The failure markers that appear in the full dissection of every packet."""
    verbose = run(capture, dissector, "-V")
    return [marker for marker in FAILURE_MARKERS if marker in verbose]


def fields(capture, dissector, names, display_filter=None):
    """One dict per packet: field name -> list of its values (empty when absent)."""
    options = ["-T", "fields", "-E", "occurrence=a", "-E", "aggregator=\x1f", "-E", "separator=\x1e"]
    if display_filter:
        options += ["-Y", display_filter]
    for name in names:
        options += ["-e", name]
    done = subprocess.run(["tshark", "-r", capture, "-X", "lua_script:" + dissector, *options],
                          capture_output=True, text=True, encoding="utf-8", errors="replace")
    if done.returncode != 0:
        sys.exit(f"tshark failed ({done.returncode}): {done.stderr}")
    rows = []
    for line in done.stdout.split("\n"):
        if not line:
            continue
        values = line.split("\x1e")
        rows.append({name: (value.split("\x1f") if value else []) for name, value in zip(names, values)})
    return rows
