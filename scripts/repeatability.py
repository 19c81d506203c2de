#!/usr/bin/python3
"""How well two runs of lamps-stats agree, and whether compare.py tells a real change from the
machine's drift: a benchmark of the method, which prints figures and asserts nothing.

    scripts/repeatability.py [--stats PROGRAM] [--cpu K] [--keep FOLDER]
                             [--figure throughput|latency|report]

It runs the default table of PROGRAM (build/lamps-stats) twice, back to back, then builds a copy
of the sources with one contender, dw2binAvx2, given six nops before its store (on an AMD Zen 1
about 12 % slower: they take the front end's slots), and runs that once, all on one CPU: K, or
the quietest of those the process may use, found by a short probe of each (on a shared machine
some cores are shared with other tenants, and a run that moves from one to another moves by
more than its code). The runs measure lamps-stats' default figures, throughput and latency, and
the report's figure too where --figure report asks for it. Then it prints, for each figure the
runs measured or for the one --figure names:

- the rows compare.py flags between the two runs of one build (none is the goal);
- the rows it flags between the first run and the changed build's (dw2binAvx2 alone, slower);
- for every row measured in both runs of one build, how far its headline (the 10th percentile)
  relative to the unchanged rows moved, against max(1 %, 0.1 tick);

and once:

- how far the two runs' core-clock estimates lie apart (within 1 % is the goal);
- the wall time of a full run and of the ten alone.

The runs are kept in FOLDER where given. Needs the build (make) and, for the changed copy,
cmake and the compilers the build uses.
"""

import argparse
import csv
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import compare  # noqa: E402
import lamps_run  # noqa: E402

TEN = r"^(BIN\$|pbin2|tsDw2Bin|tsDw2BinKR|Tessivane|BinTolvo|b2aHarnuAt|QwordMmx|dw2binstr|dw2bin_ex)$"
CHANGED = "dw2binAvx2"
# The change: six nops before the routine's store.
MARK = "        mov     eax, [esp+8]                    // out\n        vmovdqu [eax], ymm0\n"
CHANGE = "        nop\n" * 6 + MARK


def run_stats(program, cpu, arguments, path=None):
    command = [program, "--cpu", str(cpu), *arguments]
    if path:
        command += ["--format", "json", "--out", path]
    start = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL if not path else None)
    return time.monotonic() - start


def quietest_cpu(program):
    """The CPU on which a short measurement of tsDw2Bin's throughput runs fastest."""
    allowed = sorted(os.sched_getaffinity(0))
    best = None
    for cpu in allowed:
        output = subprocess.run([program, "--cpu", str(cpu), "--repetitions", "5", "--figures", "throughput",
                                 "--filter", "^tsDw2Bin$", "--format", "csv"],
                                check=True, capture_output=True, text=True).stdout
        figure = float(next(csv.DictReader(io.StringIO(output)))["throughput_p10"])
        if best is None or figure < best[1]:
            best = (cpu, figure)
    return best[0]


def changed_build(folder):
    """lamps-stats of a copy of the sources with the change, built in folder."""
    source = os.path.join(folder, "source")
    files = subprocess.run(["git", "-C", ROOT, "ls-files"], check=True, capture_output=True, text=True).stdout.split()
    for name in files:
        target = os.path.join(source, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(ROOT, name), target)
    routine = os.path.join(source, "contenders", "avx.S")
    with open(routine) as f:
        text = f.read()
    start = text.index("ROUTINE " + CHANGED)
    at = text.index(MARK, start)
    with open(routine, "w") as f:
        f.write(text[:at] + CHANGE + text[at + len(MARK):])
    build = os.path.join(folder, "build")
    subprocess.run(["cmake", "-S", source, "-B", build, "-DCMAKE_TOOLCHAIN_FILE=" +
                    os.path.join(source, "cmake", "i686-linux.cmake"), "-DCMAKE_BUILD_TYPE=Release",
                    "-DBUILD_TESTING=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "--target", "lamps-stats", "-j", str(os.cpu_count() or 2)],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build, "lamps-stats")


def flagged(base_path, new_path, figure):
    """(rows compare.py flags faster or slower by the figure, the comparison's lines)."""
    lines = compare.report(lamps_run.load(base_path), lamps_run.load(new_path), figure)
    flags = [line.split()[0] for line in lines if re.search(r"  (faster|slower)\b.*$", line)]
    return flags, lines


def relative_repeat(base_path, new_path, figure):
    """(row, how far its headline of the figure relative to the unchanged rows moved in %, the
    limit in %)."""
    base_run, new_run = lamps_run.load(base_path), lamps_run.load(new_path)
    pairs = [(b, new_run.row(b.name)) for b in base_run.rows]
    pairs = [(compare.Compared(b, figure), compare.Compared(n, figure)) for b, n in pairs
             if n and b.measured and n.measured and b.digest and b.digest == n.digest]
    pairs = [(b, n) for b, n in pairs if b.value > 0 and n.value > 0]
    controls = compare.Controls(pairs)
    return [(b.name, (n.value / controls.shift / b.value - 1) * 100, max(1.0, 0.1 / b.value * 100))
            for b, n in pairs]


def print_figure(figure, first, second, changed, prefix):
    """What the runs tell of the method, judged by one figure."""
    flags, _ = flagged(first, second, figure)
    print(f"{prefix}two runs of one build: {len(flags)} rows flagged {flags if flags else ''}".rstrip())
    flags, lines = flagged(first, changed, figure)
    shift = next(line for line in lines if line.startswith(("The machine", "Too few", "No row")))
    verdict = next((line for line in lines if line.startswith(CHANGED + " ")), "")
    print(f"{prefix}{CHANGED} changed: {len(flags)} rows flagged {flags}; {shift}")
    print(f"{prefix}  {verdict}")
    repeats = relative_repeat(first, second, figure)
    outside = [(name, moved, limit) for name, moved, limit in repeats if abs(moved) > limit]
    worst = max(repeats, key=lambda r: abs(r[1]))
    print(f"{prefix}headlines relative to the unchanged rows: {len(repeats) - len(outside)} of {len(repeats)} rows "
          f"repeat within max(1 %, 0.1 tick); the worst {worst[0]} {worst[1]:+.1f} %")
    for name, moved, limit in outside:
        print(f"{prefix}  {name}: {moved:+.1f} % (limit {limit:.1f} %)")


def clock(path):
    with open(path) as f:
        return json.load(f)["context"]["core_cycles_per_tick"]["median"]


def main():
    parser = argparse.ArgumentParser(prog="repeatability.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("--stats", default=os.path.join(ROOT, "build", "lamps-stats"))
    parser.add_argument("--cpu", type=int)
    parser.add_argument("--keep")
    parser.add_argument("--figure", choices=lamps_run.FIGURES,
                        help="the figure judged (default: each of the runs'); report adds it to the runs")
    arguments = parser.parse_args()
    if not os.access(arguments.stats, os.X_OK):
        lamps_run.fail(parser.prog, f"{arguments.stats}: no such program (make builds it)")
    folder = arguments.keep or tempfile.mkdtemp(prefix="repeatability-")
    os.makedirs(folder, exist_ok=True)
    cpu = arguments.cpu if arguments.cpu is not None else quietest_cpu(arguments.stats)
    print(f"on CPU {cpu}; runs in {folder}")

    # The default figures, and the report's where it is the one judged.
    measured = ["--figures", "throughput,latency,report"] if arguments.figure == "report" else []
    first, second, changed = (os.path.join(folder, name) for name in ("first.json", "second.json", "changed.json"))
    full = run_stats(arguments.stats, cpu, measured, first)
    run_stats(arguments.stats, cpu, measured, second)
    program = changed_build(os.path.join(folder, "changed"))
    run_stats(program, cpu, measured, changed)
    ten = run_stats(arguments.stats, cpu, measured + ["--filter", TEN])

    figures = [arguments.figure] if arguments.figure else lamps_run.load(first).figures
    for figure in figures:
        print_figure(figure, first, second, changed, f"{figure}: " if len(figures) > 1 else "")
    a, b = clock(first), clock(second)
    print(f"core cycles per tick: {a:.3f} and {b:.3f}, {abs(b / a - 1) * 100:.1f} % apart")
    print(f"wall time of {', '.join(lamps_run.load(first).figures)}: every row {full:.1f} s, "
          f"the ten alone {ten:.1f} s")
    if not arguments.keep:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
