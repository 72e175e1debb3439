#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""man_functions_test.py SOURCE BUILD WORK: every public function of
<pxb7342/card.h> and <pxb7342/cardio.h> (each PXB_API declaration, read from
the headers here) has its manual page once the kit's component dev is
installed (staged in WORK): `man 3 NAME` finds a page, the page names the
function in its NAME line (for whatis and apropos) and describes it. One
line per function that fails; exit status 1 if any."""
import os
import re
import shutil
import subprocess
import sys

source, build, work = sys.argv[1:4]
shutil.rmtree(work, ignore_errors=True)
subprocess.run(["cmake", "--install", build, "--component", "dev", "--prefix", "/usr"], check=True,
               stdout=subprocess.DEVNULL, env={**os.environ, "DESTDIR": os.path.join(work, "stage")})
manpath = os.path.join(work, "stage", "usr", "share", "man")

functions = []
for header in ["card.h", "cardio.h"]:
    text = open(os.path.join(source, "include", "pxb7342", header), encoding="utf-8").read()
    functions += re.findall(r"^PXB_API\b[^(;]*?\b(\w+)\s*\(", text, flags=re.M)
failures = [] if len(functions) >= 20 else ["only %d functions read from the headers" % len(functions)]
for function in functions:
    found = subprocess.run(["man", "-M", manpath, "-w", "3", function], capture_output=True, text=True)
    if found.returncode != 0:
        failures.append("man 3 %s: no page (%s)" % (function, found.stderr.strip()))
        continue
    page = subprocess.run(["sh", "-c", 'man --nh --nj -M "$1" 3 "$2" | col -bx', "sh", manpath, function], capture_output=True,
                          text=True, env={**os.environ, "MANWIDTH": "80", "MAN_KEEP_FORMATTING": "", "PAGER": "cat"})
    name = page.stdout[page.stdout.find("NAME"):page.stdout.find("SYNOPSIS")]
    body = page.stdout[page.stdout.find("DESCRIPTION"):]
    if not re.search(r"\b%s\b" % re.escape(function), " ".join(name.split())):
        failures.append("man 3 %s: the page's NAME line does not name it" % function)
    if not re.search(r"\b%s\(" % re.escape(function), body):
        failures.append("man 3 %s: the page does not describe it" % function)
for failure in failures:
    print(failure)
print("%d functions, %d without a page of their own" % (len(functions), len(failures)))
sys.exit(1 if failures else 0)
