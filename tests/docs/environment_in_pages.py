#!/usr/bin/env python3
# tests/docs/environment_in_pages.py: each release program's manual page names the
# environment variables the program reads.
"""Every environment variable a release program reads is described in the
ENVIRONMENT section of that program's manual page.

The sources of a program are those it is built from, preprocessed as a
release build sees them (no fault seam), so code that only a test build
compiles does not count. A getenv whose variable cannot be told from the
source around it fails the check: it must be made readable, or the check
taught, rather than skipped.

  environment_in_pages.py CXX SOURCE_DIR --program PAGE SOURCE... [--program ...]
"""
import re
import subprocess
import sys

GETENV = re.compile(r"\b(?:secure_)?getenv\s*\(")
LITERAL = re.compile(r'"([A-Z][A-Z0-9_]*)"')
IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_:]*")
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


_scanned = {}  # source -> (found, unknown): the libraries are shared


def variables_read(cxx, source_dir, sources):
    found, unknown = {}, []
    for source in sources:
        if source not in _scanned:
            _scanned[source] = scan(cxx, source_dir, source)
        f, u = _scanned[source]
        for name, where in f.items():
            found.setdefault(name, where)
        unknown += u
    return found, unknown


def scan(cxx, source_dir, source):
    """Variables one source reads, each with where; getenvs it cannot name.

    The variable is the literal given to getenv, or the literal a constant of
    that name is defined with (in the source or a project header), or the
    literals of the few lines before the call (a loop over names)."""
    lines = list(release_lines(cxx, source_dir, source))
    found, unknown = {}, []
    for i, (path, number, text) in enumerate(lines):
        m = GETENV.search(text)
        if not m:
            continue
        argument = text[m.end():].split(")")[0].strip()
        names = LITERAL.findall(argument)
        if not names and IDENTIFIER.fullmatch(argument):
            constant = argument.split("::")[-1]
            definition = re.compile(r"\b" + constant + r'\s*(?:\[\s*\])?\s*=\s*"([A-Z][A-Z0-9_]*)"')
            names = [n for _, _, t in lines for n in definition.findall(t)]
        if not names:
            names = [n for p, _, t in lines[max(0, i - WINDOW):i + 1] if p == path
                     for n in LITERAL.findall(t)]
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
    programs, rest = [], args[2:]
    while rest:
        if rest[0] != "--program" or len(rest) < 3:
            print("usage: environment_in_pages.py CXX SOURCE_DIR --program PAGE SOURCE...")
            return 2
        end = rest.index("--program", 1) if "--program" in rest[1:] else len(rest)
        programs.append((rest[1], rest[2:end]))
        rest = rest[end:]

    failures, seen = [], {}
    for page, sources in programs:
        found, unknown = variables_read(cxx, source_dir, sources)
        failures += [f"{w}: getenv of a variable this check cannot name" for w in unknown]
        seen.update(found)
        section = environment_section(page)
        if section is None:
            failures.append(f"{page}: no ENVIRONMENT section")
            continue
        plain = section.replace("\\_", "_")
        for name, where in sorted(found.items()):
            if not re.search(r"(?<![A-Z0-9_])" + name + r"(?![A-Z0-9_])", plain):
                failures.append(f"{page}: ENVIRONMENT does not name {name} (read at {where})")
    if not seen:
        failures.append("no getenv found at all: the scan itself is broken")
    print("variables read by the release programs:",
          ", ".join(f"{n} ({w})" for n, w in sorted(seen.items())))
    for f in sorted(set(failures)):
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
