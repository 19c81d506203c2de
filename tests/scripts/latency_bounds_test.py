"""scripts/latency_bounds.py (make latency-bounds), run as a user runs it on the built
latency-bounds program: every bound row is listed, as a figure with its ratio to floorChain's or
as what the processor lacks; the bound rows are floor rows, never verified conversions; bad input
is answered in one line with status 1. The figures themselves are not checked; a stand-in for
the program, whose rows are given, shows the table line for line (the ranges, the ratios, the
order of the groups, a row the processor cannot run), whatever this processor has.

BOUNDS names the program (build/benchmarks/latency-bounds).
"""

import json
import os
import subprocess
import sys
import tempfile
import textwrap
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


# A stand-in for the program: the pilot's pair and the runs' rows as given, so that the table can
# be read line for line. Run k (the k-th call with --out) gives floorChain 20 + k and bound/a and
# dw2binB twice and three times that; bound/c needs AVX512F.
STAND_IN = textwrap.dedent("""\
    #!%s
    import json, os, sys
    args = sys.argv[1:]
    count = os.path.join(os.path.dirname(sys.argv[0]), "runs")
    def row(name, p10, status="measured", problem=None):
        figures = {"latency": {"p10": p10}} if status == "measured" else {}
        return {"name": name, "status": status, "problem": problem, "figures": figures}
    context = {"build": {"commit": "abc1234"}, "cpu": "Stand-in CPU", "hypervisor": False,
               "cpuid": {"family": 6, "model": 85}, "cpu_pinned": int(args[args.index("--cpu") + 1]),
               "repetitions": int(args[args.index("--repetitions") + 1])}
    if "--pair" in args:
        print(json.dumps({"context": context, "rows": [row("floorChain", 20.0), row("floorCall", 6.0)]}))
        sys.exit(0)
    k = len(open(count).read()) if os.path.exists(count) else 0
    open(count, "a").write("x")
    floor = 20.0 + k
    rows = [row("Tessivane", 1.7 * floor), row("dw2binB", 3 * floor), row("bound/a", 2 * floor),
            row("bound/c", None, "unsupported", "not supported: needs AVX512F"), row("floorChain", floor)]
    json.dump({"context": context, "rows": rows}, open(args[args.index("--out") + 1], "w"))
    """) % sys.executable


class StandIn(unittest.TestCase):
    def test_the_table_line_for_line(self):
        with tempfile.TemporaryDirectory() as folder:
            program = os.path.join(folder, "latency-bounds")
            with open(program, "w") as file:
                file.write(STAND_IN)
            os.chmod(program, 0o755)
            cpu = min(os.sched_getaffinity(0))
            proc = bounds("--program", program, "--runs", "2", "--repetitions", "7", "--cpu", str(cpu))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stdout.splitlines(), [
            "latency-bounds abc1234 on Stand-in CPU (CPUID family 6, model 85), CPU %d: 2 runs of 7 rounds" % cpu,
            "Latency in ticks an iteration of two calls (10th percentile, the range over the runs), and over",
            "floorChain's in the same run. A bound/ row stores the value after the first steps of a route and",
            "converts nothing: no routine of that route is faster.",
            "",
            "row         latency        / floorChain",
            "floorChain  20.00-21.00    1.00",
            "",
            "bound/a     40.00-42.00    2.00",
            "",
            "Tessivane   34.00-35.70    1.70",
            "dw2binB     60.00-63.00    3.00",
            "",
            "bound/c     not supported: needs AVX512F",
        ])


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
                if row["status"] == "unsupported":
                    self.assertEqual(cells[:3], ["not", "supported:", "needs"])
                else:
                    latency, ratio = cells
                    low = float(ratio.split("-")[0])
                    self.assertGreater(float(latency.split("-")[0]), 0)
                    self.assertGreater(low, 0)

    def test_bad_input_is_one_line_and_status_1(self):
        outside = max(os.sched_getaffinity(0)) + 1  # a CPU number this process may not use
        missing = os.path.join(ROOT, "no-such-program")
        cases = [
            (["--program", missing], "cannot run"),
            (["--program", BOUNDS, "--runs", "0"], "--runs must be 1 or more"),
            (["--program", BOUNDS, "--cpu", str(outside)], "CPU %d is not one this process may use" % outside),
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
