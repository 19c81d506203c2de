#!/usr/bin/env python3
"""The µops of the routines in assembly as LLVM's machine models count them, processor by
processor: the counts a hand-tuner weighs a variant by before a machine that has the
instructions is at hand. Not a measurement: llvm-mca models each processor's ports and
decoders, not this machine.

    scripts/uops.py [BINARY] [--cpus MODEL,...] [--filter REGEX] [--stats PROGRAM]

BINARY is a linked program with the routines (build/lamps-stats by default, which holds the
ten, the contenders in assembly and the floor). A routine is the code from its symbol to its
end marker (NAME_end, which ROUTINE_END places); its last instruction, the ret, is left out,
and what remains is read as one block. A routine with a jump inside (a loop, or a branch) is
listed, not counted: llvm-mca does not follow jumps. Each count is "µops/cycles": the µops of one call
and the block's reciprocal throughput, the cycles the model needs for one call where calls
follow each other without depending on each other.

A routine that needs an extension the model's processor lacks reads "n/a" there (llvm-mca
would count it all the same): what each routine needs is what its record says, as lamps-stats
writes it (`--verify-only --format json`: each row's symbol and needs; PROGRAM, by default
BINARY where that is a lamps-stats, else build/lamps-stats), the processors' extensions are
the table MODELS below. A model outside it is counted for every routine, and the table says
so; so is a routine that no row of PROGRAM names (a floor row whose store this processor
lacks is left out there).

Needs llvm-mca-19 and llvm-objdump-19 (Debian's llvm-19: make uops installs it). Reads ELF
programs, the Linux build's.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys

CPUS = ["skylake-avx512", "icelake-server", "sapphirerapids", "znver3", "znver4"]
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")

# The extensions that each model's processor has, as its maker lists them, by the names
# lamps-stats gives them (platform/cpu's).
NEHALEM = {"SSE2", "SSE3", "SSSE3", "SSE4.1", "SSE4.2", "POPCNT"}
HASWELL = NEHALEM | {"MOVBE", "BMI1", "BMI2", "AVX", "AVX2"}
SKYLAKE_SERVER = HASWELL | {"AVX512F", "AVX512DQ", "AVX512BW", "AVX512VL"}
ICELAKE = SKYLAKE_SERVER | {"AVX512VBMI", "AVX512VBMI2", "AVX512BITALG", "GFNI"}
MODELS = {
    "nehalem": NEHALEM, "sandybridge": NEHALEM | {"AVX"}, "haswell": HASWELL, "skylake": HASWELL,
    "skylake-avx512": SKYLAKE_SERVER, "icelake-client": ICELAKE, "icelake-server": ICELAKE,
    "tigerlake": ICELAKE, "sapphirerapids": ICELAKE, "alderlake": HASWELL | {"GFNI"},
    "znver1": HASWELL, "znver2": HASWELL, "znver3": HASWELL, "znver4": ICELAKE,
}
MCA = "llvm-mca-19"
OBJDUMP = "llvm-objdump-19"
DEFAULT_BINARY = os.path.join(os.path.dirname(__file__), "..", "build", "lamps-stats")
JUMP = re.compile(r"^(j[a-z]+|loop\w*|call)\b")


class Problem(Exception):
    """A one-line reason to stop, with exit status 2."""


def run(command, stdin=None):
    proc = subprocess.run(command, input=stdin, capture_output=True, text=True)
    if proc.returncode != 0:
        message = (proc.stderr.strip().splitlines() or ["failed"])[-1]
        tool = os.path.basename(command[0])
        raise Problem(message if message.startswith(tool + ":") else "%s: %s" % (tool, message))
    return proc.stdout


def needs(stats):
    """Symbol -> the extensions it needs, for every row of lamps-stats that names its symbol."""
    if not os.path.isfile(stats):
        raise Problem("%s: no such file (make builds build/lamps-stats)" % stats)
    command = [os.path.abspath(stats), "--verify-only", "--format", "json"]
    try:
        # A row found wrong makes the status 1; the rows are written all the same.
        proc = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120)
        document = json.loads(proc.stdout)
        return {row["symbol"]: set(row["needs"]) for row in document["rows"] if row.get("symbol")}
    except (OSError, subprocess.TimeoutExpired, ValueError, KeyError, TypeError, AttributeError) as error:
        raise Problem("%s --verify-only --format json gave no rows of lamps-stats (%s)" % (stats, error))


def default_stats(binary):
    """The lamps-stats to read the needs from: the binary itself where it is one."""
    if os.path.basename(binary).startswith("lamps-stats"):
        return binary
    return os.path.join(ROOT, "build", "lamps-stats")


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
    """(µops, reciprocal throughput) of the block on the model; None where llvm-mca refuses the
    code for it (an instruction the model does not have)."""
    proc = subprocess.run([MCA, "-mtriple=i686", "-mcpu=" + cpu, "-x86-asm-syntax=intel", "-iterations=100"],
                          input="\n".join(body) + "\n", capture_output=True, text=True)
    if proc.returncode != 0:
        return None
    report = proc.stdout
    uops = re.search(r"^Total uOps:\s+(\d+)", report, re.M)
    throughput = re.search(r"^Block RThroughput:\s+([\d.]+)", report, re.M)
    if not uops or not throughput:
        raise Problem("llvm-mca-19 printed no counts for -mcpu=%s" % cpu)
    return int(uops[1]) / 100, float(throughput[1])


def table(binary, cpus, expression, stats):
    rows = []
    found = routines(binary)
    needed = needs(stats)
    unknown_needs = False
    for name, _ in found:
        if expression and not expression.search(name):
            continue
        body = instructions(binary, name)
        if body and body[-1].startswith("ret"):
            body = body[:-1]
        if any(JUMP.match(instruction) for instruction in body):
            rows.append((name, "jumps", ["-"] * len(cpus)))
            continue
        cells = []
        unknown_needs |= name not in needed
        for cpu in cpus:
            if cpu in MODELS and needed.get(name, set()) - MODELS[cpu]:
                cells.append("n/a")
            elif not body:
                cells.append("0/0")
            else:
                counted = count(body, cpu)
                cells.append("%g/%g" % counted if counted else "n/a")
        rows.append((name, str(len(body)), cells))
    if not rows:
        raise Problem("no routine with an end marker in %s%s" % (
            binary, " matches the filter" if expression else " (an ELF program of the Linux build?)"))
    head = ["routine", "instructions"] + cpus
    widths = [max(len(head[0]), *(len(row[0]) for row in rows)), len(head[1])] + \
             [max(len(cpu), *(len(row[2][n]) for row in rows)) for n, cpu in enumerate(cpus)]
    lines = ["µops/cycles of one call, ret left out, as llvm-mca-19 models each processor (not a measurement)",
             ""]
    for cells in [head] + [[row[0], row[1]] + row[2] for row in rows]:
        lines.append("  ".join([cells[0].ljust(widths[0])] +
                               [cell.rjust(width) for cell, width in zip(cells[1:], widths[1:])]).rstrip())
    notes = []
    if any(row[1] == "jumps" for row in rows):
        notes.append("jumps: a jump inside (a loop, or a branch), which llvm-mca does not follow; not counted")
    if any("n/a" in row[2] for row in rows):
        notes.append("n/a: the processor lacks an extension the routine needs (or llvm-mca refuses its code there)")
    if unknown_needs:
        notes.append("%s names no row of some routines here: they are counted wherever llvm-mca takes their code"
                     % os.path.basename(stats))
    unknown = [cpu for cpu in cpus if cpu not in MODELS]
    if unknown:
        notes.append("%s: extensions not known here; a routine is counted wherever llvm-mca takes its code"
                     % ", ".join(unknown))
    return "\n".join(lines + ([""] + notes if notes else []))


def main(argv):
    parser = argparse.ArgumentParser(prog="uops.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("binary", nargs="?", default=DEFAULT_BINARY,
                        help="a linked program with the routines (default build/lamps-stats)")
    parser.add_argument("--cpus", default=",".join(CPUS),
                        help="llvm-mca's models, joined with commas (default %(default)s)")
    parser.add_argument("--filter", help="the routines whose symbol the regular expression matches")
    parser.add_argument("--stats", help="the lamps-stats whose rows say what each routine needs "
                                        "(default BINARY where it is one, else build/lamps-stats)")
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
        print(table(args.binary, cpus, expression, args.stats or default_stats(args.binary)))
    except Problem as problem:
        print("uops.py: %s" % problem, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
