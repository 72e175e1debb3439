#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""man_refs_test.py SOURCE: every `man NAME` and `man SECTION NAME` that
README.md and docs/*.md tell a reader to type names a page the kit installs:
a page of man/ (NAME.SECTION), one of the demonstrations' shared page's names
(dodemo, didemo), or a public function of <pxb7342/card.h> or
<pxb7342/cardio.h> (section 3, each installed as a link to cardio(3)).
A name with pages in two sections must be given with its section: without
one, man shows the first in its own order (man-db's: 1 8 3 ... 4 ... 7), so
`man pxb7342` is the kernel driver's page wherever pxb7342-dkms is installed,
not the kit's."""
import glob
import os
import re
import sys

source = sys.argv[1]
pages = {}  # name -> sections
for path in glob.glob(os.path.join(source, "man", "*.[1-9]")):
    name, section = os.path.basename(path).rsplit(".", 1)
    pages.setdefault(name, set()).add(section)
for alias in ["dodemo", "didemo"]:
    pages.setdefault(alias, set()).add("1")
for header in ["card.h", "cardio.h"]:
    text = open(os.path.join(source, "include", "pxb7342", header), encoding="utf-8").read()
    for function in re.findall(r"^PXB_API\b[^(;]*?\b(\w+)\s*\(", text, flags=re.M):
        pages.setdefault(function, set()).add("3")

failures, seen = [], 0
for path in [os.path.join(source, "README.md")] + sorted(glob.glob(os.path.join(source, "docs", "*.md"))):
    text = open(path, encoding="utf-8").read()
    for match in re.finditer(r"`man\s+(?:([1-9])\s+)?([A-Za-z_][\w.-]*)`", text):
        section, name = match.groups()
        seen += 1
        line = text.count("\n", 0, match.start()) + 1
        where = "%s:%d: %s" % (os.path.relpath(path, source), line, " ".join(match.group(0).split()))
        if name not in pages:
            failures.append("%s: the kit installs no page %s" % (where, name))
        elif not section and len(pages[name]) > 1:
            failures.append("%s: %s has pages in sections %s: say which" % (where, name, ", ".join(sorted(pages[name]))))
        elif section and section not in pages[name]:
            failures.append("%s: %s has no page in section %s (it has %s)" % (where, name, section,
                                                                              ", ".join(sorted(pages[name]))))
for failure in failures:
    print(failure)
print("%d manual page references checked" % seen)
sys.exit(1 if failures else 0)
