#!/usr/bin/env python3
"""The µops of the routines in assembly as LLVM's machine models count them, processor by
processor: the counts a hand-tuner weighs a variant by before a machine that has the
instructions is at hand. Not a measurement: llvm-mca models each processor's ports and
decoders, not this machine.

    scripts/uops.py [BINARY] [--cpus MODEL,...] [--filter REGEX]

BINARY is a linked program with the routines (build/lamps-stats by default, which holds the
ten, the contenders in assembly and the floor). A routine is the code from its symbol to its
end marker (NAME_end, which ROUTINE_END places); its last instruction, the ret, is left out,
and what remains is read as one block. A routine with a jump inside is a loop, which llvm-mca
does not follow: it is listed, not counted. Each count is "µops/cycles": the µops of one call
and the block's reciprocal throughput, the cycles the model needs for one call where calls
follow each other without depending on each other.

Needs llvm-mca-19 and llvm-objdump-19 (Debian's llvm-19: make uops installs it).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

CPUS = ["skylake-avx512", "icelake-server", "sapphirerapids", "znver3", "znver4"]
MCA = "llvm-mca-19"
OBJDUMP = "llvm-objdump-19"
DEFAULT_BINARY = os.path.join(os.path.dirname(__file__), "..", "build", "lamps-stats")
JUMP = re.compile(r"^(j[a-z]+|loop\w*|call)\b")


class Problem(Exception):
    """A one-line reason to stop, with exit status 2."""


def run(command, stdin=None):
    proc = subprocess.run(command, input=stdin, capture_output=True, text=True)
    if proc.returncode != 0:
        raise Problem("%s: %s" % (os.path.basename(command[0]), (proc.stderr.strip().splitlines() or ["failed"])[-1]))
    return proc.stdout


def routines(binary):
    """(name, address) of every routine with an end marker, in address order."""
    listing = run(["nm", "--defined-only", binary]).splitlines()
    symbols = {}
    for line in listing:
        fields = line.split()
        if len(fields) == 3:
            symbols[fields[2]] = int(fields[0], 16)
    found = [(name, address) for name, address in symbols.items()
             if name + "_end" in symbols and symbols[name + "_end"] > address]
    return sorted(found, key=lambda routine: routine[1])


def instructions(binary, name):
    """The routine's instructions in LLVM's Intel syntax, which llvm-mca reads."""
    listing = run([OBJDUMP, "-d", "--no-show-raw-insn", "--no-leading-addr", "-M", "intel",
                   "--disassemble-symbols=" + name, binary])
    body = []
    inside = False
    for line in listing.splitlines():
        if line.startswith("<"):
            inside = line.startswith("<%s>:" % name)
        elif inside and line.strip():
            body.append(" ".join(line.split()))
    return body


def count(body, cpu):
    """(µops, reciprocal throughput) of the block on the model."""
    report = run([MCA, "-mtriple=i686", "-mcpu=" + cpu, "-x86-asm-syntax=intel", "-iterations=100"],
                 stdin="\n".join(body) + "\n")
    uops = re.search(r"^Total uOps:\s+(\d+)", report, re.M)
    throughput = re.search(r"^Block RThroughput:\s+([\d.]+)", report, re.M)
    if not uops or not throughput:
        raise Problem("llvm-mca-19 printed no counts for -mcpu=%s" % cpu)
    return int(uops[1]) / 100, float(throughput[1])


def table(binary, cpus, expression):
    rows = []
    for name, _ in routines(binary):
        if expression and not expression.search(name):
            continue
        body = instructions(binary, name)
        if body and body[-1].startswith("ret"):
            body = body[:-1]
        if any(JUMP.match(instruction) for instruction in body):
            rows.append((name, "loop", ["-"] * len(cpus)))
            continue
        cells = []
        for cpu in cpus if body else []:
            uops, throughput = count(body, cpu)
            cells.append("%g/%g" % (uops, throughput))
        rows.append((name, str(len(body)), cells or ["0/0"] * len(cpus)))
    if not rows:
        raise Problem("no routine with an end marker in %s%s" % (
            binary, " matches the filter" if expression else ""))
    head = ["routine", "instructions"] + cpus
    widths = [max(len(head[0]), *(len(row[0]) for row in rows)), len(head[1])] + \
             [max(len(cpu), *(len(row[2][n]) for row in rows)) for n, cpu in enumerate(cpus)]
    lines = ["µops/cycles of one call, ret left out, as llvm-mca-19 models each processor (not a measurement)",
             ""]
    for cells in [head] + [[row[0], row[1]] + row[2] for row in rows]:
        lines.append("  ".join([cells[0].ljust(widths[0])] +
                               [cell.rjust(width) for cell, width in zip(cells[1:], widths[1:])]).rstrip())
    if any(row[1] == "loop" for row in rows):
        lines += ["", "loop: a jump inside, which llvm-mca does not follow; not counted"]
    return "\n".join(lines)


def main(argv):
    parser = argparse.ArgumentParser(prog="uops.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("binary", nargs="?", default=DEFAULT_BINARY,
                        help="a linked program with the routines (default build/lamps-stats)")
    parser.add_argument("--cpus", default=",".join(CPUS),
                        help="llvm-mca's models, joined with commas (default %(default)s)")
    parser.add_argument("--filter", help="the routines whose symbol the regular expression matches")
    args = parser.parse_args(argv)
    try:
        for tool in (MCA, OBJDUMP):
            if shutil.which(tool) is None:
                raise Problem("%s is not installed: scripts/setup.sh uops installs it (Debian's llvm-19)" % tool)
        if not os.path.isfile(args.binary):
            raise Problem("%s: no such file (make builds build/lamps-stats)" % args.binary)
        cpus = [cpu for cpu in args.cpus.split(",") if cpu]
        if not cpus:
            raise Problem("--cpus names no model")
        # The list of models, which llvm-mca prints and then fails for want of input.
        proc = subprocess.run([MCA, "-mtriple=i686", "-mcpu=help"], input="", capture_output=True, text=True)
        known = proc.stdout + proc.stderr
        for cpu in cpus:
            if not re.search(r"^\s+%s\s+-" % re.escape(cpu), known, re.M):
                raise Problem("--cpus: llvm-mca-19 has no model %s (llvm-mca-19 -mtriple=i686 -mcpu=help lists them)" % cpu)
        try:
            expression = re.compile(args.filter) if args.filter else None
        except re.error as error:
            raise Problem("--filter %s: %s" % (args.filter, error))
        print(table(args.binary, cpus, expression))
    except Problem as problem:
        print("uops.py: %s" % problem, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
