#!/usr/bin/env python3
"""How well make ab tells a change (a benchmark of the method: figures, no test).

    scripts/ab_check.py [--cpu K] [--runs N]

In a copy of the repository with the template's routine added as dw2binMine and committed, it
runs scripts/ab.py (what make ab runs):
  1. on the unchanged routine N times: each should read "no clear change";
  2. with two dependent instructions on the routine's critical path (rol eax, 7 and ror eax, 7
     after the value's load), N times: each should read "slower", its interval covering the
     change that one long run (1000 paired rounds in 20 processes) measures;
  3. both again with another process spinning on the same CPU: no verdict should be false;
  4. one whole comparison after an edit of the routine, the build's first done, timed (the goal:
     15 s at most): the copy's build, the working tree's and the run.
It prints each run's line and a summary of the four goals.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CHANGE = ("        mov     eax, [esp+VALUE]\n",
          "        mov     eax, [esp+VALUE]\n        rol     eax, 7\n        ror     eax, 7\n")
LINE = re.compile(r"^dw2binMine(: (?P<none>no clear change)| at the working tree is (?P<size>[0-9.]+) % "
                  r"(?P<word>faster|slower) than)[^(]*\(95 % interval (?P<low>\S+) to (?P<high>\S+) %")


def copy_repository(target):
    listed = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-co", "--exclude-standard", "-z"],
                            capture_output=True, text=True, check=True).stdout
    for relative in filter(None, listed.split("\0")):
        source = ROOT / relative
        if source.is_file():
            (target / relative).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, target / relative)
    template = (target / "contenders/template.S").read_text()
    (target / "contenders/mine.S").write_text(template.replace("myDw2Bin", "dw2binMine"))
    with open(target / "contenders/hand_written.def", "a") as f:
        f.write("HAND_WRITTEN(dw2binMine, 64, 0)\n")
    for command in (["init", "-q"], ["add", "-A"],
                    ["-c", "user.name=ab", "-c", "user.email=ab@check", "commit", "-qm", "base"]):
        subprocess.run(["git", "-C", str(target), *command], check=True, capture_output=True)


def ab(repo, cpu, repetitions=None, processes=None):
    command = [sys.executable, str(repo / "scripts/ab.py"), "dw2binMine", "--cpu", str(cpu)]
    if repetitions:
        command += ["--repetitions", str(repetitions)]
    if processes:
        command += ["--processes", str(processes)]
    started = time.monotonic()
    result = subprocess.run(command, capture_output=True, text=True)
    elapsed = time.monotonic() - started
    if result.returncode != 0:
        sys.exit(f"ab_check: ab.py failed: {result.stderr.strip()}")
    line = result.stdout.splitlines()[0]
    return line, LINE.match(line), elapsed


def fraction(text):
    return float(text.replace("\u2212", "-")) / 100


def verdict(match):
    return "no clear change" if match.group("none") else match.group("word")


def interval(match):
    if match.group("none"):
        return fraction(match.group("low")), fraction(match.group("high"))
    low, high = float(match.group("low")) / 100, float(match.group("high")) / 100
    return (-high, -low) if match.group("word") == "faster" else (low, high)


def change_of(match):
    if match.group("none"):
        low, high = interval(match)
        return (low + high) / 2
    size = float(match.group("size")) / 100
    return -size if match.group("word") == "faster" else size


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    allowed = sorted(os.sched_getaffinity(0))
    parser.add_argument("--cpu", type=int, default=allowed[-1], help="the CPU to run on (default: the last allowed)")
    parser.add_argument("--runs", type=int, default=5, help="runs of each case (default 5)")
    parser.add_argument("--processes", type=int, help="processes of each comparison (default: ab.py's)")
    arguments = parser.parse_args()
    cpu = arguments.cpu
    with tempfile.TemporaryDirectory(prefix="lamps-ab-check-") as folder:
        repo = Path(folder) / "repo"
        copy_repository(repo)
        print(f"building the comparison in {repo} ...", flush=True)
        ab(repo, cpu, 6)

        results = {}

        def series(label, busy=False):
            spinner = None
            if busy:
                spinner = subprocess.Popen(["taskset", "-c", str(cpu), "sh", "-c", "while :; do :; done"])
            try:
                found = []
                for _ in range(arguments.runs):
                    line, match, _ = ab(repo, cpu, processes=arguments.processes)
                    print(f"  {label}: {line}")
                    found.append(match)
                return found
            finally:
                if spinner:
                    spinner.kill()
                    spinner.wait()

        results["same"] = series("unchanged")
        mine = repo / "contenders/mine.S"
        text = mine.read_text()
        mine.write_text(text.replace(*CHANGE, 1))
        line, match, elapsed = ab(repo, cpu, processes=arguments.processes)
        print(f"  a whole comparison after the edit: {elapsed:.1f} s: {line}")
        results["time"] = elapsed
        line, match, _ = ab(repo, cpu, 1000, 20)
        print(f"  the long run: {line}")
        reference = change_of(match)
        results["changed"] = series("changed")
        results["changed_busy"] = series("changed, CPU busy", busy=True)
        mine.write_text(text)
        results["same_busy"] = series("unchanged, CPU busy", busy=True)

    print()
    print(f"unchanged, no clear change: {sum(verdict(m) == 'no clear change' for m in results['same'])} "
          f"of {arguments.runs}")
    print(f"changed (long run {reference * 100:+.1f} %), slower: "
          f"{sum(verdict(m) == 'slower' for m in results['changed'])} of {arguments.runs}; interval covers "
          f"the long run's change: {sum(interval(m)[0] <= reference <= interval(m)[1] for m in results['changed'])} "
          f"of {arguments.runs}")
    false_busy = sum(verdict(m) != "no clear change" for m in results["same_busy"]) + \
        sum(verdict(m) == "faster" for m in results["changed_busy"])
    print(f"CPU busy: false verdicts {false_busy} of {2 * arguments.runs} "
          f"(unchanged read a change, or the slower change read faster); the changed one read slower "
          f"{sum(verdict(m) == 'slower' for m in results['changed_busy'])} of {arguments.runs}")
    print(f"a whole make ab after an edit, the first build done: {results['time']:.1f} s (goal: at most 15 s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
