#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""versions_test.py SOURCE VERSION: every version the documents give as part
of a file name or as the kit's version is VERSION, the CMake project's: the
Debian packages' file names (`pxb7342-dkms_1.1.0_all.deb`), the folders and
files named after the version (`src/pxb7342-1.1.0/`, `.dist-info`,
`libpxb7342.so.1.1.0`), the manual pages' headers and the Python package's
own version. CHANGELOG.md is history and not read. Each kind must be met at
least once, so that a pattern that no longer matches anything is noticed."""
import glob
import os
import re
import sys

source, version = sys.argv[1:3]
KINDS = {
    "a Debian package's file name": re.compile(r"_(\d+\.\d+\.\d+)_(?:amd64|all|i386|arm64)\.deb"),
    "a folder or file named after the version": re.compile(r"pxb7342(?:\\?-core)?\\?-(\d+\.\d+\.\d+)\b"),
    "a shared library's full name": re.compile(r"\.so\.(\d+\.\d+\.\d+)"),
    "a manual page's header": re.compile(r"^\.TH .*\"PXB-7342 kit (\S+)\"", re.M),
    "the Python package's version": re.compile(r"^version = \"([^\"]+)\"", re.M),
}
files = ["README.md", "python/README.md", "python/pyproject.toml"] + sorted(glob.glob("docs/*.md", root_dir=source)) \
    + sorted(glob.glob("man/*", root_dir=source))
met = dict.fromkeys(KINDS, 0)
failures = []
for name in files:
    text = open(os.path.join(source, name), encoding="utf-8").read()
    for kind, pattern in KINDS.items():
        for match in pattern.finditer(text):
            met[kind] += 1
            if match.group(1) != version:
                line = text.count("\n", 0, match.start()) + 1
                failures.append("%s:%d: %s gives %s, the build is %s: %s" % (name, line, kind, match.group(1),
                                                                           version, match.group(0)))
failures += ["no %s found in the documents: has its pattern gone stale?" % kind for kind, n in met.items() if not n]
for failure in failures:
    print(failure)
print(", ".join("%s: %d" % item for item in met.items()))
sys.exit(1 if failures else 0)
