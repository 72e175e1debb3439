# SPDX-License-Identifier: MIT
# pxbtest's JUnit file as a JUnit reader takes it (junitparser), and the
# times in it against the test's own clock: a technician who answers the
# meter questions of one D/A channel slowly, a burn-in of many runs, and the
# whole process timed from outside.
import os
import select
import subprocess
import tempfile
import time

import junitparser

PXBTEST = os.environ["PXBTEST"]
PXBSIM = os.environ["PXBSIM"]

QUESTION_END = b"(y/n) "
SLOW_CHANNEL = b"CH.03"
SLOW_ANSWER_S = 0.25  # before each of that channel's three answers


def read_until(fd, buffer, count, limit_s=60):
    """Reads the program's output until it holds count questions."""
    deadline = time.monotonic() + limit_s
    while buffer.count(QUESTION_END) < count:
        left = deadline - time.monotonic()
        assert left > 0, f"no question {count} came: {buffer[-200:]!r}"
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            chunk = os.read(fd, 4096)
            assert chunk, f"pxbtest ended before question {count}: {buffer[-200:]!r}"
            buffer += chunk
    return buffer


def test_case_times_are_measured_and_fit_in_the_run():
    card = f"junit-time-{os.getpid()}"
    env = dict(os.environ, PXB7342_CARD=f"sim:{card}")
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "report.xml")
        started = time.monotonic()
        test = subprocess.Popen(
            [PXBTEST, "--da", "--repeat", "2000", "--junit", path],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=env,
        )
        try:
            out = b""
            fd = test.stdout.fileno()
            for question in range(1, 19):  # six channels, three codes each
                out = read_until(fd, out, question)
                asked = out[out.rfind(b"D/A ") :]
                if SLOW_CHANNEL in asked:
                    time.sleep(SLOW_ANSWER_S)
                test.stdin.write(b"y")
                test.stdin.flush()
            test.stdin.close()
            out += test.stdout.read()
            err = test.stderr.read()
            status = test.wait(timeout=60)
        finally:
            if test.poll() is None:
                test.kill()
                test.wait()
        wall_s = time.monotonic() - started
        subprocess.run([PXBSIM, "remove", card], check=True, capture_output=True)
        assert status == 0, (out, err)

        suites = list(junitparser.JUnitXml.fromfile(path))
        assert len(suites) == 1
        suite = suites[0]
        cases = list(suite)
        assert len(cases) == 16 * 6 + 6
        assert all(case.is_passed for case in cases)
        times = {(case.classname, case.name): case.time for case in cases}

    # Every case took some time: the patterns ran 2000 times, and every D/A
    # channel waited for its answers.
    assert all(t > 0 for t in times.values()), times
    assert times[("pxbtest.da", "CH.03")] >= 3 * SLOW_ANSWER_S, times
    # The cases ran one after the other inside the test, which ran inside
    # the process.
    assert sum(times.values()) <= suite.time <= wall_s, (sum(times.values()), suite.time, wall_s)
