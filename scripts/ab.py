#!/usr/bin/env python3
"""Did my change help? A routine as the working tree has it against the same routine at another
revision, both in one lamps-stats process, paired round by round (make ab).

    scripts/ab.py ROUTINE [--rev REV] [--figure throughput|latency] [--repetitions N]
                  [--processes P] [--cpu K]

The routine's source at REV is built beside the working tree's under another name (its routines
renamed in the object, so that its bytes are REV's: ab/), both are verified, and every round
measures both back to back, in turns at going first (lamps-stats --pair), in a few processes one
after another. Each round gives one ratio, working tree over REV; the verdict is their median
with a 95 % interval that draws the processes and their rounds again (a bootstrap in two stages;
one process: the order statistics of its rounds' ratios), never a test that takes the samples of
all rounds as independent. A change smaller than the resolution is no clear change, whatever its interval:
two copies of one routine at two places differ by that much here.

ROUTINE is one of the ten (by the name the report prints), or a contender of contenders/: a
routine in assembly with its HAND_WRITTEN line, or one in C++ with its WRITTEN_IN_CPP line.
Exit status: 0 the comparison was made (whatever its verdict), 1 a routine was wrong or a side
did not build, 2 a bad command line, a revision or routine that does not exist.
"""

import argparse
import json
import math
import random
import os
import re
import statistics
import subprocess
import sys
import tarfile
import tempfile
import textwrap
from dataclasses import dataclass
from io import BytesIO
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SUFFIX = "_base"
COPY_LABEL = "@base"
CONFIDENCE = 0.95
# Changes within this fraction are no clear change, however narrow their interval: a routine
# against its own copy at another place reads up to this far apart (docs/comparing.md).
RESOLUTION = 0.005
FEWEST_ROUNDS = 6  # below this no 95 % interval of a median exists
# The rounds are run in this many processes of lamps-ab, one after another: a process keeps some
# things for its whole life (where its stack lies, within its page too), and the two routines'
# ratio with them, by about half a per cent here; several processes sample that.
PROCESSES = 5
BOOTSTRAP_RESAMPLES = 4000
BOOTSTRAP_SEED = 1


class Stop(Exception):
    """A problem that ends the comparison: one line, and the exit status."""

    def __init__(self, message, status=1):
        super().__init__(message)
        self.status = status


# --- the statistics of the pairs --------------------------------------------------------------

def paired_ratios(new_samples, old_samples):
    """Each round's ratio, new over old: the samples of one round are measured back to back."""
    if len(new_samples) != len(old_samples):
        raise ValueError(f"unpaired rounds: {len(new_samples)} against {len(old_samples)}")
    return [new / old for new, old in zip(new_samples, old_samples) if old > 0 and new > 0]


def median_interval(values, confidence=CONFIDENCE):
    """The median of values and a distribution-free interval for it: the k-th smallest and the
    k-th largest value, k the largest with P(Binomial(n, 1/2) < k) <= (1 - confidence) / 2. None
    for the interval where n is too small to give one."""
    ordered = sorted(values)
    n = len(ordered)
    if n == 0:
        raise ValueError("no values")
    median = statistics.median(ordered)
    tail = (1 - confidence) / 2
    below = 0.0  # P(Binomial(n, 1/2) < k) for the k being tried
    k = 0
    while True:
        below_next = below + math.comb(n, k) / 2 ** n
        if below_next > tail:
            break
        below = below_next
        k += 1
    if k == 0:
        return median, None
    return median, (ordered[k - 1], ordered[n - k])


def process_interval(groups, confidence=CONFIDENCE, resamples=BOOTSTRAP_RESAMPLES):
    """An interval for the median of the pooled values of several processes, each a group of
    rounds: a bootstrap in two stages, the processes drawn with replacement, then the rounds
    within each, so that what a process keeps for its whole life (where its stack lies, say)
    counts as a source of spread and not as a certainty. Seeded: the same groups give the same
    interval."""
    draw = random.Random(BOOTSTRAP_SEED)
    medians = []
    for _ in range(resamples):
        pooled = []
        for _ in groups:
            group = groups[draw.randrange(len(groups))]
            pooled.extend(group[draw.randrange(len(group))] for _ in group)
        medians.append(statistics.median(pooled))
    medians.sort()
    tail = (1 - confidence) / 2
    return medians[int(tail * resamples)], medians[int((1 - tail) * resamples) - 1]


@dataclass
class Verdict:
    change: float           # the median change of time, as a fraction: -0.068 is 6.8 % less
    low: float | None        # the interval's ends, as fractions
    high: float | None
    rounds: int
    word: str               # "faster", "slower" or "no clear change"
    processes: int = 1


def judge(new_samples, old_samples, resolution=RESOLUTION, confidence=CONFIDENCE):
    """The verdict on paired samples: one process's (a list of rounds' samples for each side), or
    several processes' (a list of such lists for each side)."""
    if new_samples and isinstance(new_samples[0], list):
        groups = [[math.log(r) for r in paired_ratios(new, old)] for new, old in zip(new_samples, old_samples)]
    else:
        groups = [[math.log(r) for r in paired_ratios(new_samples, old_samples)]]
    groups = [group for group in groups if group]
    pooled = [value for group in groups for value in group]
    if len(groups) == 1:
        median, interval = median_interval(pooled, confidence)
    else:
        median, interval = statistics.median(pooled), process_interval(groups, confidence)
    change = math.exp(median) - 1
    if interval is None:
        return Verdict(change, None, None, len(pooled), "no clear change", len(groups))
    low, high = (math.exp(end) - 1 for end in interval)
    if high < -resolution:
        word = "faster"
    elif low > resolution:
        word = "slower"
    else:
        word = "no clear change"
    return Verdict(change, low, high, len(pooled), word, len(groups))


def percent(fraction, signed=True):
    text = f"{fraction * 100:+.1f}" if signed else f"{abs(fraction) * 100:.1f}"
    return text.replace("-", "\u2212")


def rounds_text(verdict):
    text = f"{verdict.rounds} paired rounds"
    return text + (f" in {verdict.processes} processes" if verdict.processes > 1 else "")


def verdict_line(name, rev, verdict, old_row, new_row, figure):
    """The answer, in one line."""
    if verdict.low is None:
        head = (f"{name}: no clear change at the working tree against {rev} "
                f"({rounds_text(verdict)} are too few for an interval; give more)")
    elif verdict.word == "no clear change":
        head = (f"{name}: no clear change at the working tree against {rev} "
                f"(95 % interval {percent(verdict.low)} to {percent(verdict.high)} %, "
                f"{rounds_text(verdict)})")
    else:
        # "faster" is less time: the interval of the change of time, as magnitudes.
        ends = sorted((abs(verdict.low), abs(verdict.high)))
        head = (f"{name} at the working tree is {percent(verdict.change, signed=False)} % {verdict.word} "
                f"than at {rev} (95 % interval {ends[0] * 100:.1f} to {ends[1] * 100:.1f} %, "
                f"{rounds_text(verdict)})")
    if figure != "throughput":
        head += f", {figure}"
    tail = f"; footprint {bytes_text(old_row)} \u2192 {bytes_text(new_row)} bytes"
    old_lamps, new_lamps = lamps(old_row, figure), lamps(new_row, figure)
    if old_lamps is not None and new_lamps is not None:
        tail += f"; LAMPs {old_lamps:.1f} \u2192 {new_lamps:.1f}"
    return head + tail


def bytes_text(row):
    return "?" if row.get("footprint") is None else str(row["footprint"])


def lamps(row, figure):
    """LAMPs from the figure's 10th percentile, as lamps-stats scores: figure x sqrt(bytes)."""
    result = (row.get("figures") or {}).get(figure)
    if not result or row.get("footprint") is None:
        return None
    return result["p10"] * math.sqrt(row["footprint"])


# --- finding the routine ----------------------------------------------------------------------

@dataclass
class Routine:
    kind: str      # "ten", "asm" or "cpp"
    source: str    # relative to the tree's root
    symbol: str    # the entry's name in the object
    line: str      # what follows the name in its hand_written.def line (contenders)


def ten_symbols(the_ten_text):
    """The ten's names, as the report prints them, to their entries' symbols."""
    return dict((name, symbol) for symbol, name in
                re.findall(r'measured<(\w+)>\(\{\.name = "([^"]+)"', the_ten_text))


def def_line(def_text, name):
    """The kind and what follows the name in the routine's line of hand_written.def, or None."""
    for line in def_text.splitlines():
        line = line.split("//", 1)[0]
        match = re.match(r"\s*(HAND_WRITTEN|WRITTEN_IN_CPP)\s*\(\s*(\w+)\s*(,.*)?\)\s*$", line)
        if match and match.group(2) == name:
            return ("asm" if match.group(1) == "HAND_WRITTEN" else "cpp"), (match.group(3) or "")
    return None


def defines_routine(text, symbol):
    # ROUTINE name, or a macro of the source's own that opens one (RUNTIME_TABLE_ROUTINE name, ...).
    return re.search(rf"^\s*(ROUTINE|\w+_ROUTINE)\s+{re.escape(symbol)}\s*(,|$)", text, re.MULTILINE) is not None


def find_routine(files, name):
    """The routine called name in a tree given as {relative path: text}, or None."""
    symbols = ten_symbols(files.get("registry/the_ten.h", ""))
    if name in symbols:
        symbol = symbols[name]
        for path in sorted(files):
            if re.fullmatch(r"convert/[^/]+\.S", path) and defines_routine(files[path], symbol):
                return Routine("ten", path, symbol, "")
        return None
    found = def_line(files.get("contenders/hand_written.def", ""), name)
    if found is None:
        return None
    kind, line = found
    pattern = r"contenders/[^/]+\.S" if kind == "asm" else r"contenders/[^/]+\.cpp"
    for path in sorted(files):
        if not re.fullmatch(pattern, path) or path.endswith(("/template.S", "/template.cpp")):
            continue
        text = files[path]
        if kind == "asm" and defines_routine(text, name):
            return Routine(kind, path, name, line)
        if kind == "cpp" and re.search(rf"\b{re.escape(name)}\s*\(", text):
            return Routine(kind, path, name, line)
    return None


def working_tree_files(root):
    files = {}
    for folder, pattern in (("convert", "*"), ("contenders", "*"), ("registry", "the_ten.h")):
        for path in (root / folder).glob(pattern):
            if path.is_file():
                files[path.relative_to(root).as_posix()] = path.read_text(errors="replace")
    return files


def git(root, *arguments, binary=False):
    result = subprocess.run(["git", "-C", str(root), *arguments], capture_output=True)
    if result.returncode != 0:
        return None
    return result.stdout if binary else result.stdout.decode(errors="replace")


def revision_files(root, commit, rev):
    """The commit's convert/, contenders/ and the ten's records, as {relative path: bytes}."""
    archive = git(root, "archive", "--format=tar", commit, "convert", "contenders", "registry/the_ten.h",
                  binary=True)
    if archive is None:
        raise Stop(f"ab: {rev} has no convert/, contenders/ and registry/the_ten.h to take the routine from", 2)
    files = {}
    with tarfile.open(fileobj=BytesIO(archive)) as tar:
        for member in tar.getmembers():
            if member.isfile():
                files[member.name] = tar.extractfile(member).read()
    return files


def same_source(root, rev_files, working, at_rev):
    """Whether the routine's source and the headers it can read (convert/'s, on its include
    path) are the same in the working tree as at the revision."""
    if working.source != at_rev.source:
        return False
    paths = {working.source} | {path for path in rev_files if re.fullmatch(r"convert/[^/]+\.h", path)}
    paths |= {path.relative_to(root).as_posix() for path in (root / "convert").glob("*.h")}
    for path in paths:
        here = root / path
        if not here.is_file() or path not in rev_files or here.read_bytes() != rev_files[path]:
            return False
    return True


# --- building and running ---------------------------------------------------------------------

def copy_line(routine, name):
    """The copy's line of ab_rows.def (ab/ab_rows.cpp)."""
    symbol = routine.symbol + SUFFIX
    label = json.dumps(name + COPY_LABEL)
    if routine.kind == "ten":
        return f"AB_TEN({symbol}, {label}, {json.dumps(name)})\n"
    if routine.kind == "asm":
        return f"AB_HAND_WRITTEN({symbol}, {label}{routine.line})\n"
    return f"AB_WRITTEN_IN_CPP({symbol}, {label}{routine.line})\n"


def write_if_changed(path, content):
    if path.exists() and path.read_bytes() == content:
        return
    path.write_bytes(content)


def prepare(root, build, rev_files, routine, name):
    """REV's sources and the copy's line where the copy's build reads them; the cache values."""
    tree = build / "ab-input" / "tree"
    keep = set()
    for relative, content in rev_files.items():
        target = tree / relative
        target.parent.mkdir(parents=True, exist_ok=True)
        write_if_changed(target, content)  # unchanged files keep their times: no rebuild
        keep.add(target)
    for path in list(tree.rglob("*")):
        if path.is_file() and path not in keep:
            path.unlink()
    rows = build / "ab-input"
    write_if_changed(rows / "ab_rows.def", copy_line(routine, name).encode())
    return {"LAMPS_AB_KIND": "cpp" if routine.kind == "cpp" else "asm",
            "LAMPS_AB_SOURCE": str(tree / routine.source),
            "LAMPS_AB_TREE": str(tree),
            "LAMPS_AB_ROWS": str(rows)}


def cached(build, values):
    cache = build / "CMakeCache.txt"
    if not cache.exists():
        return False
    text = cache.read_text(errors="replace")
    return all(re.search(rf"^{key}:[A-Z]+={re.escape(value)}$", text, re.MULTILINE)
               for key, value in values.items())


def first_error(output, rev_tree):
    """The line of a build's output that says what went wrong, and whose side it is."""
    lines = output.splitlines()
    for pattern in (r"(^|: )(fatal )?error[: ]", r"Error:", r"CMake Error"):
        for index, line in enumerate(lines):
            if re.search(pattern, line) and "gmake" not in line and "make[" not in line:
                text = line.strip()
                if text.startswith("CMake Error") and index + 1 < len(lines):
                    text = lines[index + 1].strip() or text
                side = "REV" if str(rev_tree) in line or "ab-input" in line else "working tree"
                return text, side
    tail = [line.strip() for line in lines if line.strip()]
    return (tail[-1] if tail else "no output"), "working tree"


def build_program(root, build, values, rev):
    build.mkdir(parents=True, exist_ok=True)
    if not cached(build, values):
        command = ["cmake", "--log-level=WARNING", "-S", str(root), "-B", str(build),
                   f"-DCMAKE_TOOLCHAIN_FILE={root}/cmake/i686-linux.cmake", "-DCMAKE_CXX_COMPILER=g++",
                   "-DCMAKE_BUILD_TYPE=Release"] + [f"-D{key}={value}" for key, value in values.items()]
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode != 0:
            line, _ = first_error(result.stdout + result.stderr, values["LAMPS_AB_TREE"])
            raise Stop(f"ab: the build could not be configured: {line}")
    jobs = str(os.cpu_count() or 2)
    result = subprocess.run(["cmake", "--build", str(build), "--target", "lamps-ab", "-j", jobs],
                            capture_output=True, text=True)
    if result.returncode != 0:
        line, side = first_error(result.stdout + result.stderr, values["LAMPS_AB_TREE"])
        where = f"at {rev}" if side == "REV" else "in the working tree"
        raise Stop(f"ab: the source {where} does not build: {line}")
    return build / "lamps-ab"


def run_pair(program, name, figure, repetitions, cpu, verify_only=False):
    with tempfile.TemporaryDirectory(prefix="lamps-ab-") as folder:
        out = Path(folder) / "run.json"
        command = [str(program), "--pair", f"{name},{name}{COPY_LABEL}", "--format", "json",
                   "--out", str(out)]
        if verify_only:
            command.append("--verify-only")
        else:
            command += ["--figures", figure, "--repetitions", str(repetitions)]
        if cpu is not None:
            command += ["--cpu", str(cpu)]
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode not in (0, 1) or not out.exists():
            message = (result.stderr.strip().splitlines() or ["no message"])[-1]
            raise Stop(f"ab: lamps-ab ended with status {result.returncode}: {message}",
                       2 if result.returncode == 2 else 1)
        return json.loads(out.read_text())


def rows_of(run, name):
    by_name = {row["name"]: row for row in run["rows"]}
    return by_name[name], by_name[name + COPY_LABEL]


def check_rows(new_row, old_row, name, rev):
    for row, side in ((new_row, "in the working tree"), (old_row, f"at {rev}")):
        if row["status"] in ("wrong", "unsupported"):
            raise Stop(f"ab: {name} {side} is {row['status']}: {row['problem']}")


def figures_table(new_row, old_row, name, rev, figure):
    lines = [f"{'':<16} {'bytes':>6} {figure + ' p10':>15} {'median':>8} {'err%':>6} {'LAMPs':>8}"]
    for row, label in ((new_row, "working tree"), (old_row, rev)):
        result = row["figures"][figure]
        score = lamps(row, figure)
        lines.append(f"{label[:16]:<16} {bytes_text(row):>6} {result['p10']:>15.3f} {result['median']:>8.3f} "
                     f"{(result['err_pct'] or 0):>6.1f} {('%.1f' % score) if score is not None else 'n/a':>8}")
    return "\n".join(lines)


def wrapped(text, width=96):
    """A paragraph in lines of width, a number kept with its % sign."""
    kept = re.sub(r"(\d) %", "\\1\u00a0%", text)
    return textwrap.fill(kept, width).replace("\u00a0", " ")


def summary_row(rows, figure):
    """A side's row over the processes: the medians of their headline, median, spread and LAMPs."""
    results = [row["figures"][figure] for row in rows]
    return {"footprint": rows[0].get("footprint"),
            "figures": {figure: {key: statistics.median(result[key] or 0 for result in results)
                                 for key in ("p10", "median", "err_pct")}}}


def compare(name, rev="HEAD", figure="throughput", repetitions=205, cpu=None, root=ROOT, build=None,
            processes=PROCESSES):
    build = Path(build) if build else root / "build-ab"
    # The revision resolved to its commit first, and only the commit handed on: a name that
    # starts with - is never read by git as an option.
    commit = None if rev.startswith("-") else git(root, "rev-parse", "--verify", "--quiet", "--end-of-options",
                                                  f"{rev}^{{commit}}")
    if not commit:
        raise Stop(f"ab: {rev} is no revision of this repository", 2)
    commit = commit.strip()
    working = find_routine(working_tree_files(root), name)
    if working is None:
        raise Stop(f"ab: no routine {name} in the working tree (one of the ten by its name in the report, "
                   f"or a HAND_WRITTEN or WRITTEN_IN_CPP line of contenders/hand_written.def)", 2)
    rev_files = revision_files(root, commit, rev)
    at_rev = find_routine({path: content.decode(errors="replace") for path, content in rev_files.items()}, name)
    if at_rev is None:
        raise Stop(f"ab: {rev} has no routine {name}", 2)
    if at_rev.kind != working.kind and "ten" in (at_rev.kind, working.kind):
        raise Stop(f"ab: {name} is one of the ten on one side and a contender on the other", 2)

    values = prepare(root, build, rev_files, at_rev, name)
    program = build_program(root, build, values, rev)
    checked = run_pair(program, name, figure, repetitions, cpu, verify_only=True)
    new_row, old_row = rows_of(checked, name)
    check_rows(new_row, old_row, name, rev)
    notes = []
    if same_source(root, rev_files, working, at_rev):
        notes.append(f"note: {name}'s source ({working.source}) and the headers it reads are the same in the "
                     f"working tree as at {rev}: it runs against itself, the method's own check")
    processes = max(1, min(processes, repetitions))
    each = -(-repetitions // processes)
    new_runs, old_runs, pinned = [], [], None
    for _ in range(processes):
        run = run_pair(program, name, figure, each, cpu)
        new_row, old_row = rows_of(run, name)
        check_rows(new_row, old_row, name, rev)
        new_runs.append(new_row)
        old_runs.append(old_row)
        pinned = run["context"]["cpu_pinned"]
    verdict = judge([row["figures"][figure]["samples"] for row in new_runs],
                    [row["figures"][figure]["samples"] for row in old_runs])
    new_row, old_row = summary_row(new_runs, figure), summary_row(old_runs, figure)
    spread = ("its 95 % interval from the rounds and the processes drawn again (a bootstrap in two stages)"
              if processes > 1 else "its 95 % interval from the rounds' order")
    lines = [verdict_line(name, rev, verdict, old_row, new_row, figure), *notes, "",
             figures_table(new_row, old_row, name, rev, figure), "",
             wrapped(
                 f"{figure}: ticks per iteration of two calls, the 10th percentile of each process's {each} rounds"
                 + (f", the median of {processes} processes" if processes > 1 else "")
                 + f", pinned to CPU {pinned}; each round measured both, back to back, in turns at going first. "
                 f"The change is the median of the rounds' ratios, working tree over {rev}, with {spread}; within "
                 f"{RESOLUTION * 100:.1f} % it is no clear change. LAMPs = {figure} * sqrt(bytes).")]
    return "\n".join(lines) + "\n"


def main(argv=None):
    parser = argparse.ArgumentParser(prog="ab.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("routine", nargs="?",
                        help="the routine's name (one of the ten as the report names it, or a contender)")
    parser.add_argument("--rev", default="HEAD", help="the git revision to compare with (default HEAD)")
    parser.add_argument("--figure", default="throughput", choices=["throughput", "latency"])
    parser.add_argument("--repetitions", type=int, default=205,
                        help="paired rounds in all, 6 to 1000 (default 205), shared by the processes")
    parser.add_argument("--processes", type=int, default=PROCESSES,
                        help=f"processes of lamps-ab that run them, one after another, 1 to 20 (default {PROCESSES})")
    parser.add_argument("--cpu", type=int, help="the CPU to pin to (default: the one it starts on)")
    parser.add_argument("--build", help="the build folder of the comparison (default build-ab/)")
    parser.add_argument("--from-environment", action="store_true",
                        help="take ROUTINE, REV, FIGURE, REPETITIONS, PROCESSES and CPU from the environment, as AB_ROUTINE and so on (make ab)")
    arguments = parser.parse_args(argv)
    if arguments.from_environment:
        # make ab's variables, as the Makefile hands them over: AB_ROUTINE for ROUTINE.
        environment = {key[3:]: value for key, value in os.environ.items() if key.startswith("AB_")}
        arguments.routine = environment.get("ROUTINE") or None
        arguments.rev = environment.get("REV") or arguments.rev
        arguments.figure = environment.get("FIGURE") or arguments.figure
        for key, field in (("REPETITIONS", "repetitions"), ("CPU", "cpu"), ("PROCESSES", "processes")):
            if environment.get(key):
                if not re.fullmatch(r"[0-9]{1,9}", environment[key]):
                    print(f"make ab: {key}={environment[key]}: not a whole number", file=sys.stderr)
                    return 2
                setattr(arguments, field, int(environment[key]))
        if arguments.figure not in ("throughput", "latency"):
            print(f"make ab: FIGURE={arguments.figure}: must be throughput or latency", file=sys.stderr)
            return 2
        if arguments.routine is None:
            print("make ab: name the routine: make ab ROUTINE=dw2binMine [REV=HEAD~1] [FIGURE=latency]",
                  file=sys.stderr)
            return 2
    elif arguments.routine is None:
        parser.error("the routine's name is missing")
    if not FEWEST_ROUNDS <= arguments.repetitions <= 1000:
        parser.error(f"--repetitions {arguments.repetitions}: must be {FEWEST_ROUNDS} to 1000")
    if not 1 <= arguments.processes <= 20:
        parser.error(f"--processes {arguments.processes}: must be 1 to 20")
    try:
        text = compare(arguments.routine, arguments.rev, arguments.figure, arguments.repetitions,
                       arguments.cpu, ROOT, arguments.build, arguments.processes)
    except Stop as stop:
        print(stop, file=sys.stderr)
        return stop.status
    try:
        sys.stdout.write(text)
        sys.stdout.flush()
    except BrokenPipeError:
        return 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
