#!/usr/bin/env python3
"""Checks the program's standard output against docs/kvz3170-update.schema.json.

  check_json.py SCHEMA FILE            FILE, when it holds JSON, fits the schema
  check_json.py SCHEMA FILE --required FILE holds JSON, and it fits the schema

Exit status 0 when it fits (or, without --required, when FILE holds no JSON at all: a
run without --json prints text), 1 otherwise with every violation on standard error.
Needs Debian's python3-jsonschema (draft 2020-12)."""
import json
import sys

import jsonschema


def main():
    schema_path, output_path = sys.argv[1], sys.argv[2]
    required = "--required" in sys.argv[3:]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    with open(output_path, encoding="utf-8", errors="replace") as f:
        content = f.read()
    try:
        document = json.loads(content)
    except ValueError as error:
        if required:
            print(f"{output_path}: not JSON ({error}): {content[:200]!r}", file=sys.stderr)
            return 1
        return 0
    validator = jsonschema.Draft202012Validator(schema)
    errors = sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path))
    for error in errors:
        where = "/".join(map(str, error.absolute_path)) or "(top)"
        print(f"{output_path}: {where}: {error.message}", file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
