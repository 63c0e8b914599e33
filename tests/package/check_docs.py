#!/usr/bin/env python3
"""Checks that the program's help, its man page, its bash completion and the README tell
the same: the exit statuses (--help's footer, the man page's EXIT STATUS, the README's
table) and each command's options (--help, the man page's OPTIONS, what the completion
offers, with and without bash-completion's helpers loaded).

  check_docs.py PROGRAM MAN_PAGE.gz COMPLETION README.md"""
import gzip
import os
import re
import subprocess
import sys

BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"
COMMANDS = ["search", "update"]


def help_text(program, *command):
    return subprocess.run([program, *command, "--help"], capture_output=True, text=True, check=True).stdout


def help_options(text):
    """The long options of a --help page (its "Options:" lines), --help left out."""
    options = set()
    for line in text.splitlines():
        match = re.match(r"^  (?:-h,)?(--[a-z][a-z-]*)", line)
        if match and match.group(1) != "--help":
            options.add(match.group(1))
    return options


def help_commands(text):
    section = text.split("Subcommands:", 1)[1]
    return {m.group(1) for m in re.finditer(r"^  ([a-z]+) ", section, re.MULTILINE)}


def footer_statuses(text):
    footer = text[text.index("Exit status:"):]
    return [int(n) for n in re.findall(r"(?:Exit status: |; )(\d+) ", footer)]


def man_sections(roff):
    """{section or subsection title: its text} of a man page as pandoc writes it."""
    sections, title = {}, None
    for line in roff.splitlines():
        match = re.match(r'^\.S[HS] "?([^"]*)"?$', line)
        if match:
            title = match.group(1)
            sections[title] = ""
        elif title:
            sections[title] += line + "\n"
    return sections


def man_items(text):
    """The headings of a section's .TP items."""
    lines = text.splitlines()
    return [lines[i + 1] for i, line in enumerate(lines[:-1]) if line == ".TP"]


def man_options(text):
    options = set()
    for item in man_items(text):
        options.update(o for o in re.findall(r"(--[a-z][a-z-]*)", item.replace("\\-", "-")) if o != "--help")
    return options


def readme_statuses(readme):
    table = readme[readme.index("| exit status | meaning |"):]
    statuses = []
    for line in table.splitlines()[2:]:
        if not line.startswith("|"):
            break
        statuses.append(int(line.split("|")[1]))
    return statuses


def completions(completion, words, with_helpers):
    """What the completion offers for the command line `words` (the last one being typed)."""
    script = ""
    if with_helpers:
        script += 'source "%s"\n' % BASH_COMPLETION
    script += 'source "$1"; shift\nCOMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))\n'
    script += 'COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}\n_kvz3170_update\nprintf "%s\\n" "${COMPREPLY[@]}"\n'
    result = subprocess.run(["bash", "-c", script, "bash", completion, *words], capture_output=True, text=True)
    return set(result.stdout.split()) - {"--help"}


def main():
    program, man_page, completion, readme_path = sys.argv[1:5]
    with gzip.open(man_page, "rt", encoding="utf-8") as f:
        man = man_sections(f.read())
    with open(readme_path, encoding="utf-8") as f:
        readme = f.read()
    failures = []

    def agree(what, **versions):
        values = list(versions.values())
        if any(v != values[0] for v in values[1:]):
            failures.append(what + " differ: " + "; ".join("%s %s" % (k, sorted(v) if isinstance(v, set) else v)
                                                          for k, v in versions.items()))

    top = help_text(program)
    man_statuses = [int(re.sub(r"\\f\[[A-Z]\]", "", item)) for item in man_items(man["EXIT STATUS"])]
    agree("exit statuses", help=footer_statuses(top), man=man_statuses, readme=readme_statuses(readme))

    helper_modes = [False] + ([True] if os.path.exists(BASH_COMPLETION) else [])
    for with_helpers in helper_modes:
        mode = " (bash-completion loaded)" if with_helpers else ""
        agree("commands and top-level options" + mode, help=help_commands(top) | help_options(top),
              completion=completions(completion, ["kvz3170-update", ""], with_helpers))
    agree("top-level options", help=help_options(top), man=man_options(man["Without a command"]))
    shared = man_options(man["Both commands"])
    for command in COMMANDS:
        options = help_options(help_text(program, command))
        agree(command + "'s options", help=options, man=shared | man_options(man[command]))
        for with_helpers in helper_modes:
            mode = " (bash-completion loaded)" if with_helpers else ""
            agree(command + "'s options" + mode, help=options,
                  completion=completions(completion, ["kvz3170-update", command, "--"], with_helpers))

    for failure in failures:
        print("check_docs: " + failure)
    print("check_docs: %s" % ("help, man page, completion and README agree" if not failures else "FAILED"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
