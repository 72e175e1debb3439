#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""readme_install_test.py SOURCE WORK PXBSIM: the README's "Install" commands
as written (tests off, the build and staging folders in WORK, the sudo line
left out), then its table checked against what was installed: every file it
names is there, every file installed is named in its folder's row. Then the
README's commands for a kit staged with DESTDIR build its myprog.c and run
it on a simulated card of its own."""
import os
import re
import subprocess
import sys

source, work, pxbsim = sys.argv[1:4]
readme = open(os.path.join(source, "README.md"), encoding="utf-8").read()
multiarch = subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], capture_output=True,
                           text=True, check=True).stdout.strip()
failures = []


def block_after(marker, fence="```sh\n"):
    start = readme.index(fence, readme.index(marker)) + len(fence)
    return readme[start:readme.index("```", start)]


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
for line in block_after("## Install\n").splitlines():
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
table = readme[readme.index("| Where (under the prefix) | What |"):]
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
        if not os.path.lexists(os.path.join(root, folder, name)):
            failures.append("README names %s/%s: not installed" % (folder, name))
for dirpath, dirnames, filenames in os.walk(root):
    folder = os.path.relpath(dirpath, root)
    for name in filenames + [d for d in dirnames if os.path.islink(os.path.join(dirpath, d))]:
        if name not in listed.get(folder, set()):
            failures.append("installed %s/%s: not in the README's table" % (folder, name))

# The DOS programs the README says the build makes, and nothing else.
dos_text = readme[readme.index("They land in `build/dos/bin/`:"):]
dos_text = dos_text[:dos_text.index("and nothing else")]
said = set(re.findall(r"`([A-Z]+\.COM)`", dos_text))
made = {n for n in os.listdir(os.path.join(work, "build", "dos", "bin")) if n.endswith(".COM")}
if said != made:
    failures.append("build/dos/bin/ holds %s, the README says %s" % (sorted(made), sorted(said)))

# A program of one's own against the staged kit, as the README builds it.
program = block_after("```c\n/* myprog.c */", fence="```c\n")
open(os.path.join(work, "myprog.c"), "w").write(program)
card = "readme-install-%d" % os.getpid()
staged = block_after("Against a kit staged with `DESTDIR`").replace("/tmp/stage", stage)
try:
    shown = run(staged, PXB7342_CARD="sim:" + card)
    if shown != "inputs 0x0055\n":
        failures.append("myprog wrote %r, not the loopback of 0x0055" % shown)
    linked = subprocess.run(["ldd", os.path.join(work, "myprog")], capture_output=True, text=True,
                            env={**os.environ, "LD_LIBRARY_PATH": os.path.join(root, "lib", multiarch)})
    if os.path.join(root, "lib", multiarch, "libpxb7342.so.1") not in linked.stdout:
        failures.append("myprog does not run on the staged libpxb7342.so.1:\n" + linked.stdout)
except subprocess.CalledProcessError as error:
    failures.append("the README's commands for a staged kit failed: %s" % error)
finally:
    subprocess.run([pxbsim, "remove", card], capture_output=True)

for failure in failures:
    print(failure, file=sys.stderr)
sys.exit(1 if failures else 0)
