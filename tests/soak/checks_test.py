#!/usr/bin/env python3
"""The soak's own checks: each fake trevok that breaks one promise (an
acknowledgement the register never got, a run that does not end, a process
left behind, a read that leaves half a record) is caught and counted, and
the soak then fails.

    checks_test.py BUILD
"""
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
BUILD = None

FAKES = {
    # job U 1: an acknowledgement of an article the register never got
    "acknowledged-unsent": ("U 1", 'printf "0000000999999\\r\\n<OPERACJA OK>\\r\\n" > "$3/status.dat"'),
    # a run that never ends
    "hang": ("U 1", "sleep 30"),
    # a process of the run still there after it ended
    "left-behind": ("U 1", "sleep 20 >/dev/null 2>&1 &"),
    # a read whose exchange file ends in half a record
    "half-record": ("U 0", 'printf "0000000000101........0000000450\\r\\n0000000000102...." > "$3/COM.DAT"'),
}


def soak(driver_dir, job, bound=20):
    return subprocess.run(
        [sys.executable, str(HERE / "soak.py"), "--build", BUILD, "--drivers", driver_dir, "--families", "trevok",
         "--jobs", job, "--runs", "2", "--faults", "none", "--seed", "1", "--bound", str(bound)],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=180)


def counts(output):
    m = re.search(r"^soak: (\d+) runs, (\d+) faults, (\d+) hangs, (\d+) leaks, (\d+) inconsistencies$",
                  output, re.M)
    assert m, output
    return dict(zip(["runs", "faults", "hangs", "leaks", "inconsistencies"], map(int, m.groups())))


class SoakCatches(unittest.TestCase):
    def test_every_broken_promise_is_counted_and_fails_the_soak(self):
        cases = [("acknowledged-unsent", "inconsistencies"), ("hang", "hangs"),
                 ("left-behind", "leaks"), ("half-record", "inconsistencies")]
        for name, kind in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                job, body = FAKES[name]
                fake = pathlib.Path(d) / "trevok"
                fake.write_text("#!/bin/sh\n" + body + "\nexit 0\n")
                fake.chmod(0o755)
                result = soak(d, job, bound=2 if name == "hang" else 20)
                got = counts(result.stdout)
                self.assertEqual(got["runs"], 2, result.stdout)
                self.assertGreaterEqual(got[kind], 1, result.stdout)
                self.assertNotEqual(result.returncode, 0, result.stdout)

    def test_the_real_driver_passes(self):
        result = soak(os.path.join(BUILD, "trevok"), "U 1")
        self.assertEqual(counts(result.stdout), dict(runs=2, faults=0, hangs=0, leaks=0, inconsistencies=0),
                         result.stdout)
        self.assertEqual(result.returncode, 0, result.stdout)


if __name__ == "__main__":
    BUILD = sys.argv.pop(1)
    unittest.main()
