#!/usr/bin/python3
"""Whether lamps-stats' figures add up, on this machine: a benchmark of the method, which prints
figures and asserts nothing.

    scripts/additivity.py [--stats PROGRAM] [--alone PROGRAM] [--cpu K] [--keep FOLDER]

It runs three default runs of PROGRAM (build/lamps-stats) back to back and one of calls-alone
(build/benchmarks/calls-alone: two calls of floorCall timed by difference of loops of its own,
of one and five copies), all on one CPU: K, or the one of those the process may use on which a
short run of calls-alone is fastest (on a shared machine some cores are shared with other
tenants). Then it prints, each with its goal:

1. floorCall's throughput in the first run against two calls timed alone (within 10 %);
2. for every verified row, each figure from the loops of 4 and 8 copies against 8 and 16, as
   the first run found them (within 3 %);
3. how far each row's figures moved from the first run to the second, the runs' shift (the
   median ratio over the rows, all of one build) divided out (within 2 %, or 0.1 tick);
4. the three runs' lengths (within 20 % of each other, none over 20 s).

The runs are kept in FOLDER where given. Needs the build (make).
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

FIGURES = ("throughput", "latency")
GOAL_ALONE_PCT = 10
GOAL_PAIRS_PCT = 3
GOAL_RUNS_PCT, GOAL_RUNS_TICKS = 2, 0.1
GOAL_LENGTH_PCT, GOAL_LENGTH_S = 20, 20


class Problem(Exception):
    pass


def run(command):
    """The program's standard output; Problem, in one line, where it cannot be run or fails."""
    try:
        proc = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    except OSError as error:
        raise Problem("cannot run %s: %s (make builds it)" % (command[0], error.strerror)) from None
    if proc.returncode != 0:
        raise Problem("%s failed (status %d): %s" % (os.path.basename(command[0]), proc.returncode,
                                                     (proc.stderr.strip().splitlines() or ["no message"])[-1]))
    return proc.stdout


def alone(program, cpu, rounds=41):
    return json.loads(run([program, "--cpu", str(cpu), "--rounds", str(rounds)]))


def quietest_cpu(program):
    """The CPU on which a short run of calls-alone gives the fewest ticks."""
    best = None
    for cpu in sorted(os.sched_getaffinity(0)):
        figure = alone(program, cpu, rounds=5)["p10"]
        if best is None or figure < best[1]:
            best = (cpu, figure)
    return best[0]


def stats_run(program, cpu, path):
    start = time.monotonic()
    run([program, "--cpu", str(cpu), "--format", "json", "--out", path])
    length = time.monotonic() - start
    with open(path) as file:
        return json.load(file), length


def measured(document, figure):
    """{name: the figure's aggregates} of the rows measured."""
    return {row["name"]: row["figures"][figure] for row in document["rows"]
            if row["status"] == "measured" and row["figures"].get(figure)}


def verdict(met):
    return "met" if met else "missed"


def pct(a, b):
    return abs(a - b) / abs(b) * 100 if b else float("inf")


def report(runs, lengths, calls, out):
    first = runs[0]
    context = first["context"]
    cpuid = context["cpuid"]
    out.write("lamps-stats %s on %s (CPUID family %d, model %d%s), CPU %d\n\n" % (
        context["build"]["commit"], context["cpu"], cpuid["family"], cpuid["model"],
        ", under a hypervisor" if context["hypervisor"] else "", context["cpu_pinned"]))

    throughput = measured(first, "throughput").get("floorCall")
    out.write("1. floorCall's throughput against two calls timed alone (goal: within %d %%)\n" % GOAL_ALONE_PCT)
    if throughput is None:
        out.write("   floorCall was not measured\n\n")
    else:
        apart = pct(throughput["p10"], calls["p10"])
        out.write("   lamps-stats %.2f ticks an iteration (10th percentile), alone %.2f (loops of 1 and 5 copies):"
                  " %.1f %% apart: %s\n\n" % (throughput["p10"], calls["p10"], apart, verdict(apart <= GOAL_ALONE_PCT)))

    out.write("2. each figure from the loops of 4 and 8 copies against 8 and 16, verified rows (goal: within %d %%)\n"
              % GOAL_PAIRS_PCT)
    verified = {row["name"] for row in first["rows"] if row["verified"]}
    for figure in FIGURES:
        rows = {name: f for name, f in measured(first, figure).items() if name in verified}
        apart = sorted(((pct(f["larger_pair"], f["smaller_pair"]), name, f) for name, f in rows.items()), reverse=True)
        within = sum(1 for a, _, _ in apart if a <= GOAL_PAIRS_PCT)
        out.write("   %s: %d of %d rows within: %s\n" % (figure, within, len(rows), verdict(within == len(rows))))
        for a, name, f in apart:
            if a > GOAL_PAIRS_PCT:
                out.write("     %-24s %8.2f and %8.2f  %5.1f %%\n" % (name, f["smaller_pair"], f["larger_pair"], a))
    out.write("\n")

    out.write("3. each row's figure from one run to the next, the runs' shift divided out (goal: within %d %% or %.1f"
              " tick)\n" % (GOAL_RUNS_PCT, GOAL_RUNS_TICKS))
    for figure in FIGURES:
        a, b = measured(runs[0], figure), measured(runs[1], figure)
        names = [name for name in a if name in b and a[name]["p10"] > 0 and b[name]["p10"] > 0]
        shift = statistics.median(b[name]["p10"] / a[name]["p10"] for name in names)
        moved = []
        for name in names:
            before, after = a[name]["p10"], b[name]["p10"] / shift
            tolerance = max(before * GOAL_RUNS_PCT / 100, GOAL_RUNS_TICKS)
            moved.append((abs(after - before) / tolerance, name, before, after))
        moved.sort(reverse=True)
        within = sum(1 for m in moved if m[0] <= 1)
        out.write("   %s: the second run's figures x %.4f of the first's; %d of %d rows within: %s\n" % (
            figure, shift, within, len(moved), verdict(within == len(moved))))
        for m, name, before, after in moved:
            if m > 1:
                out.write("     %-24s %8.2f and %8.2f  %5.1f %%\n" % (name, before, after, pct(after, before)))
    out.write("\n")

    out.write("4. the runs' lengths (goal: within %d %% of each other, none over %d s)\n" % (GOAL_LENGTH_PCT, GOAL_LENGTH_S))
    spread = (max(lengths) - min(lengths)) / min(lengths) * 100
    out.write("   %s: %.1f %% apart, the longest %.1f s: %s\n" % (
        ", ".join("%.1f s" % length for length in lengths), spread, max(lengths),
        verdict(spread <= GOAL_LENGTH_PCT and max(lengths) <= GOAL_LENGTH_S)))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--stats", default=os.path.join(ROOT, "build", "lamps-stats"))
    parser.add_argument("--alone", default=os.path.join(ROOT, "build", "benchmarks", "calls-alone"))
    parser.add_argument("--cpu", type=int)
    parser.add_argument("--keep")
    options = parser.parse_args(argv)
    try:
        for program in (options.stats, options.alone):
            if not os.access(program, os.X_OK):
                raise Problem("%s: not there (make builds it)" % program)
        cpu = options.cpu if options.cpu is not None else quietest_cpu(options.alone)
        folder = options.keep or tempfile.mkdtemp(prefix="lamps-additivity-")
        os.makedirs(folder, exist_ok=True)
        runs, lengths = [], []
        for i in range(3):
            document, length = stats_run(options.stats, cpu, os.path.join(folder, "run-%d.json" % (i + 1)))
            runs.append(document)
            lengths.append(length)
        calls = alone(options.alone, cpu)
        report(runs, lengths, calls, sys.stdout)
        if options.keep:
            print("\nThe runs: %s" % folder)
        else:
            for i in range(3):
                os.remove(os.path.join(folder, "run-%d.json" % (i + 1)))
            os.rmdir(folder)
    except Problem as problem:
        sys.stderr.write("additivity.py: %s\n" % problem)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
