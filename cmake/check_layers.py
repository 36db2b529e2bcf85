#!/usr/bin/env python3
"""Checks the includes of Tavi's sources against the layer rules.

Layers, low to high (a file may include its own layer and the ones below):
    base, platform, recognition, liveness, security, unlock,
    kit, overlay, onboarding, settings, facelab, app
Inside Tavi/platform a file is a port (<facility>/...), a Linux adapter
(<facility>/linux/...), the shared PAM code (pam/...) or a test double
(<facility>/fake/...):
  - adapters and the PAM code are included only by adapters, the PAM code and
    the app;
  - doubles are included only by other doubles (tests are not checked here);
  - the layers below kit are toolkit-free: no Qt;
  - the libraries only the adapters wrap (dlib, PAM, libsecret, X11) are
    included only by adapters and the PAM code;
  - nothing under Tavi/ includes test or benchmark code.

Usage: check_layers.py --root <source dir> [--stamp <file>] files...
Exits 1, printing "file:line: error: ..." for each broken rule; on success
touches the stamp file.
"""

import argparse
import pathlib
import re
import sys

LAYERS = ["base", "platform", "recognition", "liveness", "security", "unlock",
          "kit", "overlay", "onboarding", "settings", "facelab", "app"]
TOOLKIT_FREE = set(LAYERS[:LAYERS.index("kit")])

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT = re.compile(r"^(Qt[A-Za-z]*/|Q[A-Z][A-Za-z]*$|qt[a-z]*\.h$)")
ADAPTER_ONLY = [("dlib/", "dlib"), ("security/pam", "PAM"), ("libsecret/", "libsecret"),
                ("X11/", "X11")]
TEST_ONLY = ["gtest/", "gmock/", "benchmark/"]


class Unit:
    """Where a file under Tavi/ sits: its layer and, in platform, its role."""

    def __init__(self, relative):
        parts = relative.split("/")
        self.layer = parts[1] if len(parts) > 2 and parts[0] == "Tavi" else None
        self.role = None
        if self.layer == "platform":
            if len(parts) > 2 and parts[2] == "pam":
                self.role = "pam"
            elif "linux" in parts[3:-1]:
                self.role = "linux"
            elif "fake" in parts[3:-1]:
                self.role = "fake"
            else:
                self.role = "port"

    @property
    def is_adapter(self):
        return self.role in ("linux", "pam")


def check_include(unit, kind, target):
    """The broken rule for one include, or None."""
    if kind == "<":
        if unit.layer in TOOLKIT_FREE and QT.match(target):
            return f"Qt in toolkit-free layer '{unit.layer}' (Qt belongs to kit and above)"
        for prefix, name in ADAPTER_ONLY:
            if target.startswith(prefix) and not unit.is_adapter:
                return f"{name} outside a Linux adapter (only Tavi/platform/<facility>/linux and pam use it)"
        for prefix in TEST_ONLY:
            if target.startswith(prefix):
                return "test or benchmark framework in program code"
        return None
    if target.startswith(("tests/", "bench/")):
        return "test or benchmark code in program code"
    if not target.startswith("Tavi/"):
        return None
    other = Unit(target)
    if other.layer not in LAYERS:
        return f"'{other.layer}' is not a layer (add it to the layer order)"
    if LAYERS.index(other.layer) > LAYERS.index(unit.layer):
        return f"layer '{unit.layer}' includes the higher layer '{other.layer}'"
    if other.role == "fake" and unit.role != "fake":
        return "test double outside tests (include the port and let the test pass the double in)"
    if other.role == "pam" and not (unit.is_adapter or unit.layer == "app"):
        return "PAM code outside a Linux adapter"
    if other.role == "linux" and not (unit.is_adapter or unit.layer == "app"):
        return "Linux adapter outside the app (subsystems include the port; the app wires the adapter)"
    return None


def check_file(root, path):
    relative = path.resolve().relative_to(root).as_posix()
    unit = Unit(relative)
    if unit.layer is None:
        return []
    if unit.layer not in LAYERS:
        return [f"{relative}:1: error: 'Tavi/{unit.layer}' is not a layer (add it to the layer order)"]
    errors = []
    with open(path, encoding="utf-8", errors="replace") as source:
        for number, line in enumerate(source, start=1):
            match = INCLUDE.match(line)
            if not match:
                continue
            rule = check_include(unit, match.group(1), match.group(2))
            if rule:
                errors.append(f"{relative}:{number}: error: {rule}: {line.strip()}")
    return errors


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--stamp")
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()
    root = pathlib.Path(args.root).resolve()
    errors = []
    for name in args.files:
        errors += check_file(root, pathlib.Path(name))
    for error in errors:
        print(error, file=sys.stderr)
    if errors:
        return 1
    if args.stamp:
        pathlib.Path(args.stamp).write_text("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
