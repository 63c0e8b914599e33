#!/usr/bin/env python3
"""Checks that the program's help, its man page, its bash completion and its service tell
the same, and that the documents send each reader on without saying anything twice:

- the exit statuses of --help's footer and the man page's EXIT STATUS, and no table of
  them anywhere else (the man page owns them);
- each command's options: --help, the man page's OPTIONS, what the completion offers
  (with and without bash-completion's helpers loaded);
- the service's ExecStart=: the packaged program, options that `update --help` knows,
  and the command line the man page's SCHEDULED UPDATES shows;
- the README links every page of docs/, the Japanese guide and the collection's README,
  and every relative link of the README and of docs/ leads to a file;
- no sentence of twelve words or more stands in two of the README, docs/*.md, the man
  page's source and ansible/README.md.

  check_docs.py PROGRAM MAN_PAGE.gz COMPLETION SERVICE README.md
(the man page's source and the other pages are found beside README.md)"""
import glob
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


def exec_start(service_path):
    """The words of the service's one ExecStart= line."""
    with open(service_path, encoding="utf-8") as f:
        lines = [line[len("ExecStart="):] for line in f.read().splitlines() if line.startswith("ExecStart=")]
    if len(lines) != 1:
        return None
    return lines[0].split()


def unroff(line):
    """A roff line as a reader sees it: font changes and the escapes of code gone."""
    line = re.sub(r"\\f(\[[A-Z]*\]|[A-Z])", "", line)
    return line.replace("\\-", "-").replace("\\[dq]", '"').replace("\\&", "")


def man_command_lines(text):
    """The lines of a section's examples (.IP/.nf blocks) that start with the program."""
    lines = [unroff(line).strip() for line in text.splitlines()]
    return [line for line in lines if line.startswith("kvz3170-update ")]


def service_problems(words, update_options, man):
    if not words:
        return ["the service has not one ExecStart= line"]
    problems = []
    if words[0] != "/usr/bin/kvz3170-update" or words[1:2] != ["update"]:
        problems.append("ExecStart= does not run /usr/bin/kvz3170-update update: " + " ".join(words))
    unknown = [w for w in words if w.startswith("--") and w not in update_options]
    if unknown:
        problems.append("ExecStart= has options that update --help does not know: " + " ".join(unknown))
    shown = " ".join(["kvz3170-update"] + words[1:])
    if shown not in man_command_lines(man.get("SCHEDULED UPDATES", "")):
        problems.append("the man page's SCHEDULED UPDATES does not show the service's command line: " + shown)
    return problems


# --- The documents.

MARKDOWN_LINK = re.compile(r"\[([^\]]*)\]\(([^)\s]+)\)")
# Shorter ones (a heading, "See the man page.") may well stand in two places.
MIN_SENTENCE_WORDS = 12


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def relative_links(markdown):
    targets = []
    for _, target in MARKDOWN_LINK.findall(markdown):
        if re.match(r"^[a-z]+:", target) or target.startswith("#"):
            continue
        targets.append(target.split("#", 1)[0])
    return targets


def broken_links(pages, root):
    return ["%s links %s, which does not exist" % (os.path.relpath(page, root), target)
            for page in pages for target in relative_links(read(page))
            if not os.path.exists(os.path.join(os.path.dirname(page), target))]


def unlinked_pages(readme, pages, root):
    linked = {os.path.normpath(os.path.join(root, t)) for t in relative_links(read(readme))}
    return ["the README does not link " + os.path.relpath(p, root) for p in pages if os.path.normpath(p) not in linked]


def sentences(markdown):
    """The document's sentences, markup and spacing evened out, code left out."""
    text = re.sub(r"^```.*?^```", "", markdown, flags=re.MULTILINE | re.DOTALL)
    text = MARKDOWN_LINK.sub(r"\1", text)
    text = re.sub(r"[*`\\|]", " ", text)
    found = []
    for paragraph in re.split(r"\n\s*\n", text):
        flat = " ".join(paragraph.split())
        found.extend(s for s in re.split(r"(?<=[.!?;:])\s+", flat) if len(s.split()) >= MIN_SENTENCE_WORDS)
    return found


def repeated_sentences(paths, root):
    first_seen, problems = {}, []
    for path in paths:
        for sentence in set(sentences(read(path))):
            key = sentence.lower()
            if key in first_seen and first_seen[key] != path:
                problems.append("said twice, in %s and %s: %s" % (os.path.relpath(first_seen[key], root),
                                                                 os.path.relpath(path, root), sentence))
            first_seen.setdefault(key, path)
    return problems


def status_table_problems(paths, root):
    return ["%s has a table of exit statuses, which the man page owns" % os.path.relpath(p, root)
            for p in paths if re.search(r"^\|\s*exit status\s*\|", read(p), re.MULTILINE | re.IGNORECASE)]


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
    program, man_page, completion, service, readme_path = sys.argv[1:6]
    root = os.path.dirname(os.path.abspath(readme_path))
    with gzip.open(man_page, "rt", encoding="utf-8") as f:
        man = man_sections(f.read())
    failures = []

    def agree(what, **versions):
        values = list(versions.values())
        if any(v != values[0] for v in values[1:]):
            failures.append(what + " differ: " + "; ".join("%s %s" % (k, sorted(v) if isinstance(v, set) else v)
                                                          for k, v in versions.items()))

    top = help_text(program)
    man_statuses = [int(re.sub(r"\\f\[[A-Z]\]", "", item)) for item in man_items(man["EXIT STATUS"])]
    agree("exit statuses", help=footer_statuses(top), man=man_statuses)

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

    failures += service_problems(exec_start(service), help_options(help_text(program, "update")), man)

    readme = os.path.join(root, "README.md")
    pages = sorted(glob.glob(os.path.join(root, "docs", "*.md")))
    collection = os.path.join(root, "ansible", "README.md")
    failures += broken_links([readme] + pages, root)
    failures += unlinked_pages(readme, pages + [os.path.join(root, "docs", "ja", "guide.md"), collection], root)
    prose = [readme] + pages + [collection]
    failures += repeated_sentences(prose, root)
    failures += status_table_problems([p for p in prose if not p.endswith(".1.md")], root)

    for failure in failures:
        print("check_docs: " + failure)
    print("check_docs: %s" % ("help, man page, completion, service and documents agree" if not failures else "FAILED"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
