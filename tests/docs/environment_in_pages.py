#!/usr/bin/env python3
"""Every environment variable the release programs read is described in the
ENVIRONMENT section of every manual page.

The sources are those the release programs are built from, preprocessed as a
release build sees them (no fault seam), so code that only a test build
compiles does not count. A getenv whose variable cannot be told from the
source around it fails the check: it must be made readable, or the check
taught, rather than skipped.

  environment_in_pages.py CXX SOURCE_DIR --pages PAGE... --sources SOURCE...
"""
import re
import subprocess
import sys

GETENV = re.compile(r"\b(?:secure_)?getenv\s*\(")
LITERAL = re.compile(r'"([A-Z][A-Z0-9_]*)"')
LINE_MARK = re.compile(r'^# (\d+) "([^"]*)"')
WINDOW = 3  # lines before a getenv that may hold the names it is given


def release_lines(cxx, source_dir, source):
    """(file, line, text) of the preprocessed source, project files only."""
    out = subprocess.run(
        [cxx, "-std=c++20", "-E", "-I", source_dir, source],
        check=True, capture_output=True, text=True).stdout
    current, number = None, 0
    for text in out.splitlines():
        m = LINE_MARK.match(text)
        if m:
            number, current = int(m.group(1)), m.group(2)
            continue
        if current is not None and current.startswith(source_dir + "/"):
            yield current, number, text
        number += 1


def variables_read(cxx, source_dir, sources):
    found, unknown = {}, []
    for source in sources:
        recent = []
        for path, number, text in release_lines(cxx, source_dir, source):
            recent = (recent + [(path, text)])[-(WINDOW + 1):]
            if not GETENV.search(text):
                continue
            call = text[GETENV.search(text).end():]
            names = LITERAL.findall(call.split(")")[0])
            if not names:
                names = [n for p, t in recent if p == path for n in LITERAL.findall(t)]
            where = f"{path[len(source_dir) + 1:]}:{number}"
            if not names:
                unknown.append(where)
            for name in names:
                found.setdefault(name, where)
    return found, unknown


def environment_section(page):
    text = open(page, encoding="ascii").read()
    m = re.search(r"^\.SH ENVIRONMENT\s*$(.*?)(?=^\.SH |\Z)", text, re.M | re.S)
    return m.group(1) if m else None


def main():
    args = sys.argv[1:]
    cxx, source_dir = args[0], args[1].rstrip("/")
    pages = args[args.index("--pages") + 1:args.index("--sources")]
    sources = args[args.index("--sources") + 1:]

    found, unknown = variables_read(cxx, source_dir, sources)
    failures = [f"{w}: getenv of a variable this check cannot name" for w in unknown]
    if not found:
        failures.append("no getenv found at all: the scan itself is broken")
    for page in pages:
        section = environment_section(page)
        if section is None:
            failures.append(f"{page}: no ENVIRONMENT section")
            continue
        plain = section.replace("\\_", "_")
        for name, where in sorted(found.items()):
            if not re.search(r"(?<![A-Z0-9_])" + name + r"(?![A-Z0-9_])", plain):
                failures.append(f"{page}: ENVIRONMENT does not name {name} (read at {where})")
    print("variables read by the release programs:",
          ", ".join(f"{n} ({w})" for n, w in sorted(found.items())))
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
