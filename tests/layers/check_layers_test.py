#!/usr/bin/env python3
"""Runs the layer checker on small trees, one per case, and checks its verdict."""

import pathlib
import subprocess
import sys
import tempfile

CHECKER = sys.argv[1]

# (file, its one include line, the rule's words in the error or None when allowed)
CASES = [
    # allowed
    ("Tavi/security/A.cpp", '#include "Tavi/platform/keychain/KeychainStore.hpp"', None),
    ("Tavi/security/A.cpp", '#include "Tavi/recognition/FaceIdentity.hpp"', None),
    ("Tavi/platform/keychain/linux/A.cpp", '#include "Tavi/platform/pam/PamAuthentication.hpp"', None),
    ("Tavi/platform/keychain/fake/A.cpp", '#include "Tavi/platform/keychain/KeychainStore.hpp"', None),
    ("Tavi/platform/vision/linux/A.cpp", "#include <dlib/image_processing.h>", None),
    ("Tavi/app/A.cpp", '#include "Tavi/platform/keychain/linux/SecretServiceKeychainStore.hpp"', None),
    ("Tavi/kit/A.cpp", "#include <QtWidgets/QWidget>", None),
    ("Tavi/overlay/A.cpp", "#include <QWidget>", None),
    # broken
    ("Tavi/security/A.cpp", '#include "Tavi/platform/keychain/linux/SecretServiceKeychainStore.hpp"',
     "Linux adapter outside the app"),
    ("Tavi/unlock/A.hpp", '#include "Tavi/platform/presence/fake/FakeUserPresence.hpp"',
     "test double outside tests"),
    ("Tavi/app/A.cpp", '#include "Tavi/platform/presence/fake/FakeUserPresence.hpp"',
     "test double outside tests"),
    ("Tavi/platform/keychain/KeychainStore.hpp", '#include "Tavi/platform/presence/linux/PamUserPresence.hpp"',
     "Linux adapter outside the app"),
    ("Tavi/recognition/A.cpp", '#include "Tavi/platform/pam/PamAuthentication.hpp"',
     "PAM code outside a Linux adapter"),
    ("Tavi/recognition/A.cpp", '#include "Tavi/liveness/LivenessMode.hpp"',
     "layer 'recognition' includes the higher layer 'liveness'"),
    ("Tavi/platform/image/A.hpp", '#include "Tavi/recognition/FaceIdentity.hpp"',
     "layer 'platform' includes the higher layer 'recognition'"),
    ("Tavi/kit/A.cpp", '#include "Tavi/app/App.hpp"', "layer 'kit' includes the higher layer 'app'"),
    ("Tavi/unlock/A.cpp", "#include <QObject>", "Qt in toolkit-free layer 'unlock'"),
    ("Tavi/security/A.cpp", "#include <QtCore/QString>", "Qt in toolkit-free layer 'security'"),
    ("Tavi/liveness/A.cpp", "#include <X11/Xlib.h>", "X11 outside a Linux adapter"),
    ("Tavi/security/A.cpp", "#include <libsecret/secret.h>", "libsecret outside a Linux adapter"),
    ("Tavi/security/A.cpp", "#include <security/pam_appl.h>", "PAM outside a Linux adapter"),
    ("Tavi/base/A.cpp", "#include <gtest/gtest.h>", "test or benchmark framework in program code"),
    ("Tavi/base/A.cpp", '#include "tests/support/TestSupport.hpp"', "test or benchmark code in program code"),
    ("Tavi/security/A.cpp", '#include "Tavi/camera/Camera.hpp"', "'camera' is not a layer"),
    ("Tavi/gadgets/A.cpp", "#include <vector>", "'Tavi/gadgets' is not a layer"),
]


def run(root, files):
    return subprocess.run([sys.executable, CHECKER, "--root", str(root), *map(str, files)],
                          capture_output=True, text=True)


def main():
    failures = []
    for file, line, rule in CASES:
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            path = root / file
            path.parent.mkdir(parents=True)
            path.write_text("#pragma once\n\n" + line + "\n")
            result = run(root, [path])
            if rule is None and result.returncode != 0:
                failures.append(f"{file}: {line}: refused: {result.stderr.strip()}")
            if rule is not None:
                expected = f"error: {rule}"
                if result.returncode == 0 or not result.stderr.startswith(file + ":") or expected not in result.stderr:
                    failures.append(f"{file}: {line}: expected '{expected}', got rc {result.returncode}: "
                                    f"{result.stderr.strip()}")
    # The stamp is written only when every file passes.
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        good = root / "Tavi/base/Good.hpp"
        bad = root / "Tavi/base/Bad.hpp"
        good.parent.mkdir(parents=True)
        good.write_text("#include <vector>\n")
        bad.write_text('#include "Tavi/security/Keychain.hpp"\n')
        stamp = root / "stamp"
        result = subprocess.run([sys.executable, CHECKER, "--root", str(root), "--stamp", str(stamp),
                                 str(good), str(bad)], capture_output=True, text=True)
        if result.returncode == 0 or stamp.exists():
            failures.append("a tree with one bad file passed or left a stamp")
        result = subprocess.run([sys.executable, CHECKER, "--root", str(root), "--stamp", str(stamp),
                                 str(good)], capture_output=True, text=True)
        if result.returncode != 0 or not stamp.exists():
            failures.append("a good tree failed or left no stamp")
    for failure in failures:
        print(failure)
    print(f"{len(CASES) + 2 - len(failures)} of {len(CASES) + 2} layer cases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
