#!/usr/bin/python3
"""Records this machine's run for the table of every machine (docs/machines.md): one default
lamps-stats run of every row, pinned to the quietest CPU this process may use, saved under
docs/runs/ with a name made from the machine's CPUID signature and hypervisor.

    scripts/record.py --stats PROGRAM [--runs FOLDER] [--replace]
                      [--pilot-repetitions N] [--pilot-passes N]

The CPU: each CPU this process may run on (its affinity: taskset -c 3-6 scripts/record.py ...
chooses among 3 to 6) runs a short pilot, lamps-stats --cpu K --repetitions 5 of three of the
ten (BIN$, Tessivane, dw2binstr), one CPU after another, in two passes. A CPU's score is the sum
of the three rows' median throughput in the worse of its passes: other work on a CPU, or on the
core it shares, raises the figures, and a CPU disturbed in either pass is not quiet. The lowest
score wins (the lower-numbered CPU where two are level). With one CPU allowed there is no pilot.

The name: vendor, family and model, and the hypervisor, "amd-26-2-kvm.json",
"intel-6-143-hyperv.json", "amd-23-1.json" on a bare machine (the stepping is left out: it is
the same kind of machine). The hypervisor is named from its own vendor string (KVMKVMKVM: kvm),
"vm" where the run has the hypervisor bit but no name.

The replacement rule: a run of the same kind of machine replaces the one in the folder only
where the build changed: another lamps-stats version or commit, a routine whose digest differs,
a routine added or dropped, or an old run that names no commit or digests to compare. A run of
the same build keeps the old file (it stays the record of that build; figures of another hour
are no news); --replace replaces it all the same. A file of that name that is not a run, or is
another machine's, is kept unless --replace is given.

Before the pilots, lamps-stats --verify-only (a fraction of a second) gives the machine, the build
and every routine's digest: a run that would be kept is not made at all, and a row that fails
verification ends the script before anything is timed.

Prints one line on what it did to the file. Exit status 0 (written, replaced or kept); 1 when
lamps-stats fails or a row fails verification, before or while timed (nothing is saved: the
table holds only runs whose every row verified); 2 for a bad command line, a folder or file that cannot be used, or a
run that cannot be named. Nothing is left behind on failure.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lamps_run  # noqa: E402

PROGRAM = "record.py"
# The pilot's rows: three of the ten, cheap, middling and dear, so that no one row's noise picks
# the CPU.
PILOT_ROWS = ("BIN$", "Tessivane", "dw2binstr")
PILOT_FILTER = "^(" + "|".join(re.escape(name) for name in PILOT_ROWS) + ")$"
PILOT_REPETITIONS = 5
PILOT_PASSES = 2

VENDORS = {"AuthenticAMD": "amd", "GenuineIntel": "intel", "HygonGenuine": "hygon", "CentaurHauls": "centaur",
           "Shanghai": "zhaoxin", "CyrixInstead": "cyrix", "GenuineTMx86": "transmeta", "Vortex86 SoC": "vortex"}
# Leaf 0x40000000's vendor strings, as cpu_names.cpp trims them.
HYPERVISORS = {"KVMKVMKVM": "kvm", "Microsoft Hv": "hyperv", "VMwareVMware": "vmware", "XenVMMXenVMM": "xen",
               "TCGTCGTCGTCG": "tcg", "VBoxVBoxVBox": "virtualbox", "bhyve bhyve": "bhyve",
               " lrpepyh  vr": "parallels", "ACRNACRNACRN": "acrn", "QNXQVMBSQG": "qnx", "Jailhouse": "jailhouse"}


class RecordError(Exception):
    """Ends the script with one line and the status given."""

    def __init__(self, message, status=2):
        super().__init__(message)
        self.status = status


def _word(text):
    """Lower case letters and digits only: a vendor string as part of a file name."""
    return re.sub(r"[^a-z0-9]", "", text.lower())


def machine_name(run):
    """The file name's stem for a run's machine, from its context: "amd-26-2-kvm". Raises
    RecordError where the run does not give its CPUID signature."""
    context = run.context
    cpuid = context.fields.get("cpuid")
    cpuid = cpuid if isinstance(cpuid, dict) else {}
    vendor, family, model = cpuid.get("vendor"), cpuid.get("family"), cpuid.get("model")
    if (not isinstance(vendor, str) or not all(isinstance(v, int) and not isinstance(v, bool) and v >= 0
                                               for v in (family, model))):
        raise RecordError(f"{run.path}: the run gives no CPUID vendor, family and model to name its machine by")
    parts = [VENDORS.get(vendor.strip()) or _word(vendor) or "unknown", str(family), str(model)]
    if context.hypervisor:
        named = context.hypervisor_vendor
        parts.append(HYPERVISORS.get(named) or _word(named or "") or "vm")
    return "-".join(parts)


def _digests(run):
    return {row.name: row.digest for row in run.rows}


def build_change(old, new):
    """Why new's build is not old's, in words ("commit 95a9faf to 1c2d3e4; 2 routines' bytes: BIN$,
    pbin2"), or None where both are one build: the same version and commit, and every routine
    there in both with the same digest."""
    reasons = []
    if old.context.version != new.context.version:
        reasons.append(f"lamps-stats {old.context.version or 'of no version'} to {new.context.version}")
    if old.context.commit is None:
        reasons.append("the old run names no commit")
    elif old.context.commit != new.context.commit:
        reasons.append(f"commit {old.context.commit} to {new.context.commit}")
    before, after = _digests(old), _digests(new)
    if any(digest is None for digest in before.values()):
        reasons.append("the old run has no digests")
    else:
        changed = [name for name in after if name in before and before[name] != after[name]]
        added = [name for name in after if name not in before]
        dropped = [name for name in before if name not in after]
        for words, names in (("bytes", changed), ("added", added), ("dropped", dropped)):
            if names:
                count = f"{len(names)} routine" + ("s" if len(names) != 1 else "")
                reasons.append(f"{count} {words}: " + ", ".join(names))
    return "; ".join(reasons) or None


def decide(target, new, replace):
    """What to do with the file at target given the new run: ("written", why), ("replaced", why)
    or ("kept", why). Raises RecordError where the file there must not be replaced unasked."""
    if not os.path.lexists(target):
        return "written", "a machine not recorded before"
    if replace:
        return "replaced", "--replace"
    try:
        old = lamps_run.load(target)
    except lamps_run.RunError as e:
        raise RecordError(f"{e}; not replaced (--replace replaces it)") from None
    old_name, new_name = machine_name(old), machine_name(new)
    if old_name != new_name:
        raise RecordError(f"{target}: a run of {old_name}, not {new_name}; not replaced (--replace replaces it)")
    change = build_change(old, new)
    if change:
        return "replaced", "the build changed: " + change
    commit = new.context.commit
    return "kept", (f"the same build (lamps-stats {new.context.version} {commit}, every routine's bytes the same) "
                    "is recorded there; --replace replaces it")


def run_stats(command, quiet):
    """Runs lamps-stats; (status, standard output, the last line of its standard error where
    quiet, which keeps that to itself; otherwise it goes where ours does, and the line is "")."""
    try:
        proc = subprocess.run(command, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                              stderr=subprocess.PIPE if quiet else None)
    except OSError as e:
        raise RecordError(f"{command[0]}: cannot run: {e.strerror or e}") from None
    lines = proc.stderr.decode("utf-8", "replace").strip().splitlines() if quiet else []
    return proc.returncode, proc.stdout, lines[-1] if lines else ""


def pilot_score(stats, cpu, repetitions):
    """The sum of the pilot rows' median throughput on that CPU, in ticks."""
    status, output, said = run_stats([stats, "--cpu", str(cpu), "--repetitions", str(repetitions),
                                      "--filter", PILOT_FILTER, "--format", "json"], quiet=True)
    if status != 0:
        raise RecordError(f"the pilot on CPU {cpu} failed: lamps-stats ended with status {status}" +
                          (f" ({said})" if said else ""), 1)
    try:
        rows = {row["name"]: row for row in json.loads(output)["rows"]}
        return sum(rows[name]["figures"]["throughput"]["median"] for name in PILOT_ROWS)
    except (ValueError, KeyError, TypeError) as e:
        raise RecordError(f"the pilot on CPU {cpu} gave no median throughput of {', '.join(PILOT_ROWS)} ({e})", 1) \
            from None


def pick_cpu(stats, cpus, repetitions, passes, log):
    """The CPU whose worse pass scores lowest, of those given (in order); with one, that one."""
    if len(cpus) == 1:
        log(f"CPU {cpus[0]}, the one this process may use")
        return cpus[0]
    scores = {cpu: [] for cpu in cpus}
    for _ in range(passes):
        for cpu in cpus:
            scores[cpu].append(pilot_score(stats, cpu, repetitions))
    worst = {cpu: max(values) for cpu, values in scores.items()}
    chosen = min(cpus, key=lambda cpu: (worst[cpu], cpu))
    log(f"pilots ({' + '.join(PILOT_ROWS)}, median throughput of {repetitions} rounds, in ticks, "
        f"the worse of {passes} passes): " + ", ".join(f"CPU {cpu} {worst[cpu]:.1f}" for cpu in cpus))
    log(f"CPU {chosen}, the quietest")
    return chosen


def not_verified(run):
    """What a run in which lamps-stats found a row wrong (status 1) says: "not recorded: pbin2
    failed verification (lamps-stats ended with status 1)"."""
    wrong = [row.name for row in run.rows if row.status == "wrong"] if run else []
    return ("not recorded: " + (", ".join(wrong) if wrong else "a row") +
            " failed verification (lamps-stats ended with status 1)")


def record(stats, folder, replace, repetitions, passes, log):
    """Runs, names and saves; (the file, what was done, why)."""
    if not os.path.isdir(folder):
        raise RecordError(f"{folder}: no such folder")
    if not os.access(folder, os.W_OK | os.X_OK):
        raise RecordError(f"{folder}: cannot write there")
    # First what the run will be of: every row verified (a fraction of a second), the machine and
    # the build. A run of a build already recorded is not made at all.
    status, output, said = run_stats([stats, "--verify-only", "--format", "json"], quiet=True)
    try:
        probe = lamps_run.Run("lamps-stats --verify-only", json.loads(output)) if status in (0, 1) else None
    except (ValueError, TypeError, KeyError, lamps_run.RunError):
        probe = None
    if status == 1:
        raise RecordError(not_verified(probe), 1)
    if status != 0 or probe is None:
        raise RecordError(f"not recorded: lamps-stats --verify-only ended with status {status}" +
                          (f" ({said})" if said else ""), 1)
    action, why = decide(os.path.join(folder, machine_name(probe) + ".json"), probe, replace)
    if action == "kept":
        return os.path.join(folder, machine_name(probe) + ".json"), action, why
    cpus = sorted(os.sched_getaffinity(0))
    cpu = pick_cpu(stats, cpus, repetitions, passes, log)
    # Into a file beside the runs, so that the last step is a rename within one file system.
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".record-", suffix=".json")
    os.close(handle)
    try:
        status, _, _ = run_stats([stats, "--cpu", str(cpu), "--format", "json", "--out", temporary], quiet=False)
        if status == 1:
            try:
                failed = lamps_run.load(temporary)
            except lamps_run.RunError:
                failed = None
            raise RecordError(not_verified(failed), 1)
        if status != 0:
            raise RecordError(f"not recorded: lamps-stats ended with status {status}", 1)
        try:
            new = lamps_run.load(temporary)
        except lamps_run.RunError as e:
            raise RecordError(f"not recorded: lamps-stats wrote no run ({e})", 1) from None
        target = os.path.join(folder, machine_name(new) + ".json")
        action, why = decide(target, new, replace)
        if action != "kept":
            # Readable as any new file is, not private as the temporary one was.
            try:
                os.chmod(temporary, lamps_run.new_file_mode())
                os.replace(temporary, target)
            except OSError as e:
                raise RecordError(f"{target}: cannot write: {e.strerror or e}") from None
        return target, action, why
    finally:
        if os.path.lexists(temporary):
            os.unlink(temporary)


def _count(text):
    if not re.fullmatch(r"[1-9][0-9]{0,2}", text):
        raise argparse.ArgumentTypeError(f"{text!r}: a whole number from 1 to 999")
    return int(text)


def main():
    parser = lamps_run.Arguments(prog=PROGRAM, description="Record this machine's run under docs/runs/.")
    parser.add_argument("--stats", required=True, metavar="PROGRAM", help="lamps-stats")
    parser.add_argument("--runs", default="docs/runs", metavar="FOLDER", help="where runs are kept (docs/runs)")
    parser.add_argument("--replace", action="store_true", help="replace a run of the same build too")
    parser.add_argument("--pilot-repetitions", type=_count, default=PILOT_REPETITIONS, metavar="N",
                        help=f"rounds of each pilot (default {PILOT_REPETITIONS})")
    parser.add_argument("--pilot-passes", type=_count, default=PILOT_PASSES, metavar="N",
                        help=f"pilots of each CPU (default {PILOT_PASSES})")
    arguments = parser.parse_args()

    def log(line):
        print(f"{PROGRAM}: {line}", file=sys.stderr, flush=True)

    try:
        target, action, why = record(arguments.stats, arguments.runs, arguments.replace,
                                     arguments.pilot_repetitions, arguments.pilot_passes, log)
    except RecordError as e:
        print(f"{PROGRAM}: {e}", file=sys.stderr)
        sys.exit(e.status)
    except KeyboardInterrupt:
        sys.exit(130)
    lamps_run.write_out(PROGRAM, f"{target}: {action}, {why}", "what was done")


if __name__ == "__main__":
    main()
