"""scripts/latency_bounds.py (make latency-bounds), run as a user runs it on the built
latency-bounds program: every bound row is listed, as a figure with its ratio to floorChain's or
as what the processor lacks; the bound rows are floor rows, never verified conversions; bad input
is answered in one line with status 1. The figures themselves are not checked.

BOUNDS names the program (build/benchmarks/latency-bounds).
"""

import json
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(__file__)
ROOT = os.path.join(HERE, "..", "..")
SCRIPT = os.path.join(ROOT, "scripts", "latency_bounds.py")
BOUNDS = os.environ.get("BOUNDS", os.path.join(ROOT, "build", "benchmarks", "latency-bounds"))


def bounds(*arguments):
    return subprocess.run([sys.executable, SCRIPT, *arguments], capture_output=True, text=True, timeout=240)


def bound_rows():
    rows = json.loads(subprocess.run([BOUNDS, "--verify-only", "--format", "json"], capture_output=True,
                                     check=True, timeout=120).stdout)["rows"]
    return [row for row in rows if row["name"].startswith("bound/")]


class Table(unittest.TestCase):
    def test_every_bound_row_has_a_figure_or_what_it_lacks(self):
        rows = bound_rows()
        self.assertIn("bound/and", [row["name"] for row in rows])
        proc = bounds("--program", BOUNDS, "--runs", "2", "--repetitions", "3")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        lines = {line.split()[0]: line.split()[1:] for line in proc.stdout.splitlines() if line.strip()}
        self.assertEqual(lines["floorChain"][-1], "1.00")
        for row in rows:
            with self.subTest(row["name"]):
                self.assertEqual((row["kind"], row["verified"]), ("floor", False))
                cells = lines[row["name"]]
                if row["status"] == "not supported":
                    self.assertEqual(cells[:3], ["not", "supported:", "needs"])
                else:
                    latency, ratio = cells
                    low = float(ratio.split("-")[0])
                    self.assertGreater(float(latency.split("-")[0]), 0)
                    self.assertGreater(low, 0)

    def test_bad_input_is_one_line_and_status_1(self):
        missing = os.path.join(ROOT, "no-such-program")
        cases = [
            (["--program", missing], "cannot run"),
            (["--program", BOUNDS, "--runs", "0"], "--runs must be 1 or more"),
            (["--program", BOUNDS, "--cpu", "100000"], "CPU 100000 is not one this process may use"),
            (["--program", BOUNDS, "--repetitions", "0"], "latency-bounds failed (status 2)"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments[-1]):
                proc = bounds(*arguments)
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(proc.stdout, "")
                self.assertEqual(len(proc.stderr.splitlines()), 1, proc.stderr)
                self.assertIn(message, proc.stderr)


if __name__ == "__main__":
    unittest.main()
