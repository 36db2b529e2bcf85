#!/usr/bin/env python3
"""Fails when a function or object is defined in more than one object file of
the given static libraries.

An archive hands the linker whichever definition it meets first, so a second
definition of the same name is never reported by the build: callers silently
get one or the other. Weak definitions (inline functions, templates) are
allowed to repeat.

Usage: check_single_definitions.py LIBRARY.a...
Exit status: 0 when every strong definition is single, 1 otherwise (each name
is printed with the objects defining it), 2 when nm fails.
"""

import collections
import subprocess
import sys

STRONG = set("TDBRG")  # text, data, bss, read-only, small data: global and strong


def definitions(library):
    out = subprocess.run(["nm", "-A", "-C", "--defined-only", library],
                         capture_output=True, text=True, check=False)
    if out.returncode != 0:
        raise OSError(out.stderr.strip() or f"nm failed on {library}")
    for line in out.stdout.splitlines():
        # "lib.a:member.o:0000000000000000 T name(args)"
        location, _, rest = line.partition(" ")
        kind, _, name = rest.partition(" ")
        if kind in STRONG:
            yield name, location.rsplit(":", 1)[0]


def main(argv):
    if not argv:
        print(__doc__.strip())
        return 2
    places = collections.defaultdict(set)
    try:
        for library in argv:
            for name, member in definitions(library):
                places[name].add(member)
    except OSError as error:
        print(error, file=sys.stderr)
        return 2
    twice = sorted((name, sorted(members)) for name, members in places.items() if len(members) > 1)
    for name, members in twice:
        print(f"{name} is defined in {', '.join(members)}")
    return 1 if twice else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
