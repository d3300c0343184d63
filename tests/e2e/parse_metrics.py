#!/usr/bin/python3
"""Parses a Prometheus text exposition with prometheus_client's own parser.

Prints one line per sample: name, TAB, the labels as a JSON object (keys sorted, UTF-8
as it is), TAB, the value. Exits 1 when the parser refuses the text, or when a sample's
family lacks its # HELP or # TYPE line before the first sample.
"""
import json
import sys

from prometheus_client.parser import text_string_to_metric_families


def main():
    text = open(sys.argv[1], encoding="utf-8").read()
    try:
        families = list(text_string_to_metric_families(text))
    except Exception as e:  # the parser raises ValueError and others
        print("parse error: %r" % (e,), file=sys.stderr)
        return 1
    help_seen, type_seen = set(), {}
    for line in text.split("\n"):
        if line.startswith("# HELP "):
            help_seen.add(line.split(" ")[2])
        elif line.startswith("# TYPE "):
            parts = line.split(" ")
            type_seen[parts[2]] = parts[3]
        elif line and not line.startswith("#"):
            name = line.split("{")[0].split(" ")[0]
            if name not in help_seen or name not in type_seen:
                print("no HELP/TYPE before " + name, file=sys.stderr)
                return 1
    for family in families:
        for s in family.samples:
            labels = json.dumps(s.labels, ensure_ascii=False, sort_keys=True, separators=(",", ":"))
            print("%s\t%s\t%r" % (s.name, labels, float(s.value)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
