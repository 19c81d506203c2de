#!/usr/bin/python3
"""How short a routine's latency can be on this machine, route by route: a benchmark, which prints
figures and asserts nothing.

    scripts/latency_bounds.py [--program PROGRAM] [--runs N] [--repetitions R] [--cpu K]

PROGRAM (build/benchmarks/latency-bounds) is lamps-stats with the bound rows beside its own: each
takes the value as a conversion does and stores it after the first steps of one route to the
digits and no more (a broadcast into a vector register, a step after it, a multiply or a table
load in a general register; benchmarks/latency_bounds.S), so that its latency is the least a
routine of that route can have. N runs (default 4) of R rounds (default 61) measure their latency
beside floorChain's, Tessivane's and the hand-written contenders', all on CPU K (default: of
those this process may use, the one on which a short pilot of floorChain's latency is least; on
a shared machine some cores are shared with other tenants). It prints each row's 10th
percentile, the range over the runs, and its ratio to floorChain's in the same run: a route
whose bound is already above a goal's ratio cannot meet it. A row the processor cannot run says
what it lacks. Needs the build (make).
"""

import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from additivity import Problem, run  # noqa: E402
import lamps_run  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

FILTER = r"^(Tessivane|dw2bin[A-Z].*|floorChain|bound/.*)$"
FLOOR = "floorChain"


def run_once(program, cpu, repetitions, path):
    run([program, "--cpu", str(cpu), "--repetitions", str(repetitions), "--figures", "latency",
         "--filter", FILTER, "--format", "json", "--out", path])
    with open(path) as file:
        return json.load(file)


def pilot(program, cpu):
    """floorChain's latency in five rounds on CPU cpu."""
    rows = json.loads(run([program, "--cpu", str(cpu), "--pair", FLOOR + ",floorCall", "--figures",
                           "latency", "--repetitions", "5", "--format", "json"]))["rows"]
    return next(row["figures"]["latency"]["p10"] for row in rows if row["name"] == FLOOR)


def quietest_cpu(program, allowed):
    return min(sorted(allowed), key=lambda cpu: pilot(program, cpu))


def latencies(document):
    """{name: latency p10} of the rows measured, and {name: status} of the others."""
    measured, others = {}, {}
    for row in document["rows"]:
        figure = (row.get("figures") or {}).get("latency")
        if row["status"] == "measured" and figure:
            measured[row["name"]] = figure["p10"]
        else:
            others[row["name"]] = row.get("problem") or row["status"]
    return measured, others


def span(values, digits):
    low, high = min(values), max(values)
    if round(low, digits) == round(high, digits):
        return "%.*f" % (digits, low)
    return "%.*f-%.*f" % (digits, low, digits, high)


def report(documents, out):
    context = documents[0]["context"]
    cpuid = context["cpuid"]
    runs = [latencies(document) for document in documents]
    if any(FLOOR not in measured for measured, _ in runs):
        raise Problem("%s was not measured in every run" % FLOOR)
    out.write("latency-bounds %s on %s (CPUID family %d, model %d%s), CPU %d: %d run%s of %d rounds\n" % (
        context["build"]["commit"], context["cpu"], cpuid["family"], cpuid["model"],
        ", under a hypervisor" if context["hypervisor"] else "", context["cpu_pinned"], len(documents),
        "" if len(documents) == 1 else "s", context["repetitions"]))
    out.write("Latency in ticks an iteration of two calls (10th percentile, the range over the runs), and over\n"
              "%s's in the same run. A bound/ row stores the value after the first steps of a route and\n"
              "converts nothing: no routine of that route is faster.\n\n" % FLOOR)
    names = [row["name"] for row in documents[0]["rows"]]
    everywhere = [name for name in names if all(name in measured for measured, _ in runs)]
    ratios = {name: [measured[name] / measured[FLOOR] for measured, _ in runs] for name in everywhere}
    bounds = [name for name in everywhere if name.startswith("bound/")]
    routines = sorted((name for name in everywhere if name not in bounds and name != FLOOR),
                      key=lambda name: min(ratios[name]))
    width = max(len(name) for name in names)
    out.write("%-*s  %-13s  %s\n" % (width, "row", "latency", "/ " + FLOOR))
    for group in ([FLOOR], bounds, routines):
        for name in group:
            latency = span([measured[name] for measured, _ in runs], 2)
            out.write("%-*s  %-13s  %s\n" % (width, name, latency, span(ratios[name], 2)))
        out.write("\n")
    for name in names:
        if name not in everywhere:
            why = next((others[name] for _, others in runs if name in others), "not measured in every run")
            out.write("%-*s  %s\n" % (width, name, why))


def main(argv=None):
    parser = lamps_run.Arguments(prog="latency_bounds.py", description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "benchmarks", "latency-bounds"))
    parser.add_argument("--runs", type=int, default=4)
    parser.add_argument("--repetitions", type=int, default=61)
    parser.add_argument("--cpu", type=int, default=None)
    args = parser.parse_args(argv)
    try:
        if args.runs < 1:
            raise Problem("--runs must be 1 or more, not %d" % args.runs)
        allowed = os.sched_getaffinity(0)
        if args.cpu is not None and args.cpu not in allowed:
            raise Problem("CPU %d is not one this process may use (%s)" % (args.cpu, ", ".join(map(str, sorted(allowed)))))
        cpu = quietest_cpu(args.program, allowed) if args.cpu is None else args.cpu
        with tempfile.TemporaryDirectory(prefix="latency-bounds.") as folder:
            documents = [run_once(args.program, cpu, args.repetitions, os.path.join(folder, "run%d.json" % i))
                         for i in range(args.runs)]
        report(documents, sys.stdout)
    except Problem as problem:
        sys.stderr.write("latency_bounds.py: %s\n" % problem)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
