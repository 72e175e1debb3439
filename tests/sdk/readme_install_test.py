#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""readme_install_test.py SOURCE WORK PXBSIM: the install commands of
docs/install.md as written (tests off, the build and staging folders in WORK,
the sudo line left out), then its table checked against what was installed:
every file it names is there (a name with `*` at least once), every file
installed is named in its folder's row. The DOS programs docs/dos.md says
the build makes. Then the commands of docs/c-api.md for a kit staged with
DESTDIR build its myprog.c and run it on a simulated card of its own."""
import fnmatch
import os
import re
import subprocess
import sys

source, work, pxbsim = sys.argv[1:4]
def page(name):
    return open(os.path.join(source, "docs", name), encoding="utf-8").read()


install_page, dos_page, api_page = page("install.md"), page("dos.md"), page("c-api.md")
multiarch = subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], capture_output=True,
                           text=True, check=True).stdout.strip()
failures = []


def block_after(text, marker, fence="```sh\n"):
    start = text.index(fence, text.index(marker)) + len(fence)
    return text[start:text.index("```", start)]


def run(script, **env):
    """Runs the script in WORK and gives its standard output."""
    print("+ " + script.strip().replace("\n", "\n+ "), flush=True)
    done = subprocess.run(["bash", "-euo", "pipefail", "-c", script], cwd=work, check=True,
                          stdout=subprocess.PIPE, text=True, env={**os.environ, **env})
    print(done.stdout, end="", flush=True)
    return done.stdout


subprocess.run(["rm", "-rf", work], check=True)
os.makedirs(work)
stage = os.path.join(work, "stage")

# The install commands: `.` is the source, `build` and /tmp/stage are the test's.
commands = []
for line in block_after(install_page, "# Install\n").splitlines():
    line = line.split("#")[0].strip()
    if not line or line.startswith("sudo "):
        continue
    line = line.replace("/tmp/stage", stage)
    line = re.sub(r"(?<![\w/.-])build(?![\w/.-])", os.path.join(work, "build"), line)
    line = line.replace("-S . ", "-S '%s' " % source)
    if line.startswith("cmake -S"):
        line += " -DPXB_TESTS=OFF"
    commands.append(line)
run("\n".join(commands) + "\n")
root = os.path.join(stage, "usr")

# The table: folders in the first column, file names in the second.
table = install_page[install_page.index("| Where (under the prefix) | What |"):]
table = table[:table.index("\n\n")].splitlines()[2:]
listed = {}
for row in table:
    where, what = row.strip("|").split("|", 1)
    folders = [f.replace("x86_64-linux-gnu", multiarch) for f in re.findall(r"`([^`]+/)`", where)]
    names = [n for n in re.findall(r"`([^` ]+)`", what) if "/" not in n]
    for folder in folders:
        listed.setdefault(folder.rstrip("/"), set()).update(names)
for folder, names in sorted(listed.items()):
    for name in sorted(names):
        there = os.listdir(os.path.join(root, folder)) if os.path.isdir(os.path.join(root, folder)) else []
        if not (fnmatch.filter(there, name) if "*" in name else os.path.lexists(os.path.join(root, folder, name))):
            failures.append("docs/install.md names %s/%s: not installed" % (folder, name))
for dirpath, dirnames, filenames in os.walk(root):
    folder = os.path.relpath(dirpath, root)
    for name in filenames + [d for d in dirnames if os.path.islink(os.path.join(dirpath, d))]:
        if not any(fnmatch.fnmatchcase(name, pattern) for pattern in listed.get(folder, set())):
            failures.append("installed %s/%s: not in the table of docs/install.md" % (folder, name))

# The DOS programs docs/dos.md says the build makes, and nothing else.
dos_text = dos_page[dos_page.index("They land in `build/dos/bin/`:"):]
dos_text = dos_text[:dos_text.index("and nothing else")]
said = set(re.findall(r"`([A-Z]+\.COM)`", dos_text))
made = {n for n in os.listdir(os.path.join(work, "build", "dos", "bin")) if n.endswith(".COM")}
if said != made:
    failures.append("build/dos/bin/ holds %s, docs/dos.md says %s" % (sorted(made), sorted(said)))

# A program of one's own against the staged kit, as docs/c-api.md builds it.
program = block_after(api_page, "```c\n/* myprog.c */", fence="```c\n")
open(os.path.join(work, "myprog.c"), "w").write(program)
card = "readme-install-%d" % os.getpid()
staged = block_after(api_page, "Against a kit staged with `DESTDIR`").replace("/tmp/stage", stage)
try:
    shown = run(staged, PXB7342_CARD="sim:" + card)
    if shown != "inputs 0x0055\n":
        failures.append("myprog wrote %r, not the loopback of 0x0055" % shown)
    linked = subprocess.run(["ldd", os.path.join(work, "myprog")], capture_output=True, text=True,
                            env={**os.environ, "LD_LIBRARY_PATH": os.path.join(root, "lib", multiarch)})
    if os.path.join(root, "lib", multiarch, "libpxb7342.so.1") not in linked.stdout:
        failures.append("myprog does not run on the staged libpxb7342.so.1:\n" + linked.stdout)
except subprocess.CalledProcessError as error:
    failures.append("the commands of docs/c-api.md for a staged kit failed: %s" % error)
finally:
    subprocess.run([pxbsim, "remove", card], capture_output=True)

for failure in failures:
    print(failure, file=sys.stderr)
sys.exit(1 if failures else 0)
