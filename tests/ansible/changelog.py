#!/usr/bin/python3
"""The collection's changelog the way antsibull-changelog keeps it (Debian packages no
antsibull-changelog): fragments in changelogs/fragments, folded into
changelogs/changelog.yaml at a release, CHANGELOG.rst rendered from that.

    changelog.py check COLLECTION_DIR    every fragment valid and released, CHANGELOG.rst
                                         as rendered from changelog.yaml
    changelog.py release COLLECTION_DIR  the fragments not yet in a release into the
                                         release of galaxy.yml's version, dated today,
                                         then CHANGELOG.rst rendered
    changelog.py render COLLECTION_DIR   CHANGELOG.rst rendered again

New modules go into changelog.yaml by hand (a release's "modules"), as antsibull
finds them itself."""
import datetime
import os
import sys
import textwrap

import yaml

STRING_SECTIONS = {"release_summary"}


class IndentedDumper(yaml.SafeDumper):
    """Lists indented under their key, as yamllint wants them."""

    def increase_indent(self, flow=False, indentless=False):
        return super(IndentedDumper, self).increase_indent(flow, False)


def load(path):
    with open(path, encoding="utf-8") as f:
        return yaml.safe_load(f)


def version_key(version):
    return [int(part) if part.isdigit() else part for part in version.split(".")]


class Changelog(object):
    def __init__(self, collection):
        self.collection = collection
        self.folder = os.path.join(collection, "changelogs")
        self.config = load(os.path.join(self.folder, "config.yaml"))
        self.changes_path = os.path.join(self.folder, self.config["changes_file"])
        self.changes = load(self.changes_path)
        self.fragments_folder = os.path.join(self.folder, self.config["notesdir"])
        self.sections = [name for name, _title in self.config["sections"]]
        self.rst_path = os.path.normpath(os.path.join(self.folder, self.config["changelog_filename_template"]))

    def fragment_names(self):
        if not os.path.isdir(self.fragments_folder):
            return []
        return sorted(n for n in os.listdir(self.fragments_folder) if n.endswith((".yml", ".yaml")))

    def fragment_problems(self, name):
        """What is wrong with one fragment: unknown sections, entries not texts."""
        body = load(os.path.join(self.fragments_folder, name))
        if not isinstance(body, dict) or not body:
            return ["%s: not a mapping of sections" % name]
        problems = []
        for section, entries in body.items():
            if section in STRING_SECTIONS:
                if not isinstance(entries, str):
                    problems.append("%s: %s is not a text" % (name, section))
            elif section not in self.sections and section != self.config["trivial_section_name"]:
                problems.append("%s: unknown section %s" % (name, section))
            elif not isinstance(entries, list) or not all(isinstance(e, str) for e in entries):
                problems.append("%s: %s is not a list of texts" % (name, section))
        return problems

    def released_fragments(self):
        return {f for release in self.changes["releases"].values() for f in release.get("fragments", [])}

    def release(self, version, date):
        release = self.changes["releases"].setdefault(version, {})
        changes = release.setdefault("changes", {})
        for name in sorted(set(self.fragment_names()) - self.released_fragments()):
            for section, entries in load(os.path.join(self.fragments_folder, name)).items():
                if section in STRING_SECTIONS:
                    changes[section] = entries
                else:
                    changes.setdefault(section, []).extend(entries)
            release.setdefault("fragments", []).append(name)
        for entries in changes.values():
            if isinstance(entries, list):
                entries.sort()
        release["release_date"] = date
        with open(self.changes_path, "w", encoding="utf-8") as f:
            f.write("---\n")
            yaml.dump(self.changes, f, Dumper=IndentedDumper, allow_unicode=True, default_flow_style=False, width=88)

    def render(self):
        namespace, name = self.collection_name()
        title = "%s Release Notes" % self.config["title"]
        lines = ["=" * len(title), title, "=" * len(title), "", ".. contents:: Topics", ""]
        for version in sorted(self.changes["releases"], key=version_key, reverse=True):
            lines += self.render_release(version, self.changes["releases"][version], "%s.%s." % (namespace, name))
        return "\n".join(lines).rstrip("\n") + "\n"

    def render_release(self, version, release, prefix):
        heading = "v%s" % version
        lines = ["", heading, "=" * len(heading)]
        changes = release.get("changes", {})
        if changes.get("release_summary"):
            lines += heading_lines(self.config["prelude_section_title"])
            lines += textwrap.wrap(" ".join(changes["release_summary"].split()), 10000)
        for section, title in self.config["sections"]:
            if changes.get(section):
                lines += heading_lines(title)
                lines += ["- %s" % " ".join(entry.split()) for entry in sorted(changes[section])]
        for kind, title in (("modules", "New Modules"), ("roles", "New Roles"), ("playbooks", "New Playbooks")):
            if release.get(kind):
                lines += heading_lines(title)
                lines += ["- %s%s - %s" % (prefix if self.config["use_fqcn"] else "", entry["name"],
                                           entry["description"]) for entry in release[kind]]
        return lines

    def collection_name(self):
        galaxy = load(os.path.join(self.collection, "galaxy.yml"))
        return galaxy["namespace"], galaxy["name"]

    def check(self):
        problems = [p for name in self.fragment_names() for p in self.fragment_problems(name)]
        unreleased = set(self.fragment_names()) - self.released_fragments()
        problems += ["%s: not in any release of %s" % (name, self.config["changes_file"]) for name in sorted(unreleased)]
        version = str(load(os.path.join(self.collection, "galaxy.yml"))["version"])
        if version not in self.changes["releases"]:
            problems.append("galaxy.yml's version %s has no release in %s" % (version, self.config["changes_file"]))
        with open(self.rst_path, encoding="utf-8") as f:
            if f.read() != self.render():
                problems.append("%s is not as rendered from %s (changelog.py render)"
                                % (os.path.basename(self.rst_path), self.config["changes_file"]))
        return problems


def heading_lines(title):
    return ["", title, "-" * len(title), ""]


def main():
    command, collection = sys.argv[1], sys.argv[2]
    changelog = Changelog(collection)
    if command == "check":
        problems = changelog.check()
        for problem in problems:
            print(problem)
        print("changelog: %d fragments, %d releases, %s" % (len(changelog.fragment_names()),
                                                           len(changelog.changes["releases"]),
                                                           "%d problems" % len(problems) if problems else "in order"))
        return 1 if problems else 0
    if command == "release":
        version = str(load(os.path.join(collection, "galaxy.yml"))["version"])
        changelog.release(version, datetime.date.today().isoformat())
        changelog = Changelog(collection)
    with open(changelog.rst_path, "w", encoding="utf-8") as f:
        f.write(changelog.render())
    return 0


if __name__ == "__main__":
    sys.exit(main())
