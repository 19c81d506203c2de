#!/usr/bin/python3
"""Compares two saved lamps-stats runs: which routines changed, and did the change make them
faster or slower, once the machine's own drift between the runs is taken out?

    scripts/compare.py BASE.json NEW.json

The routines are paired by name and split by the digest of their bytes, which lamps-stats
writes for every row. Those whose bytes are the same in both runs are the controls: whatever
moved their figures moved the machine, not the code (a shared machine's clock moves a whole run
by a few per cent). Their minima give the run's shift, the median of the ratios new / base, and
their spread after the shift is divided out gives the noise: three robust standard deviations,
at least 1 %. Each row whose bytes changed is judged by its minimum with the shift divided out:
"faster" or "slower" where it moved by more than the noise (and by more than 0.1 tick), "no
clear change" where it did not. At least three controls are needed; without them no row is
judged (keep the ten in both runs: they are the controls). A row's samples within one run share
that run's clock, so no test that takes them as independent of the run is used.

Beside the cycles (TSC ticks per iteration) each row shows its footprint in bytes and its LAMPs
(from the minimum) in both runs, and their change, the LAMPs' with the shift divided out: a
faster but bigger routine can score worse, and the line says so, as it says where a routine
grew or shrank with no clear change of its cycles.

Exit status 0; 2 for a file that is missing, not JSON or not a lamps-stats run; 1 when the
comparison cannot be written (a reader that has gone away, as with | head, is no failure).
"""

import math
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lamps_run  # noqa: E402

FEWEST_CONTROLS = 3   # fewer, and neither the shift nor the noise can be told
NOISE_FLOOR_PCT = 1.0  # the least a change must exceed, however steady the controls
SIGMAS = 3.0           # the noise: this many robust standard deviations of the controls
MAD_TO_SIGMA = 1.4826  # a normal distribution's standard deviation over its median absolute deviation
LEAST_TICKS = 0.1      # and a change must move the minimum by more than this many ticks


def median(values):
    return statistics.median(values)


class Controls:
    """The rows whose bytes did not change, and what they say of the machine."""

    def __init__(self, pairs):
        self.pairs = pairs
        ratios = [new.min / base.min for base, new in pairs]
        self.shift = median(ratios) if ratios else None
        self.residuals = [(ratio / self.shift - 1) * 100 for ratio in ratios] if ratios else []
        if len(pairs) >= FEWEST_CONTROLS:
            deviation = median([abs(r - median(self.residuals)) for r in self.residuals])
            self.noise_pct = max(NOISE_FLOOR_PCT, SIGMAS * MAD_TO_SIGMA * deviation)
        else:
            self.noise_pct = None

    @property
    def enough(self):
        return self.noise_pct is not None

    def shift_line(self):
        count = len(self.pairs)
        rows = f"{count} unchanged row" + ("" if count == 1 else "s")
        change = (self.shift - 1) * 100
        if abs(change) < 0.05:
            return f"The machine ran at the same speed in both runs (from {rows})."
        direction = "slower" if change > 0 else "faster"
        return f"The machine ran {abs(change):.1f} % {direction} in the new run (from {rows})."


def judge(base, new, controls):
    """(change of the minimum in percent after the shift, change of the LAMPs likewise or None,
    verdict)."""
    change = (new.min / controls.shift / base.min - 1) * 100
    lamps = None
    if base.lamps_min and new.lamps_min:
        lamps = (new.lamps_min / controls.shift / base.lamps_min - 1) * 100
    threshold = max(controls.noise_pct, LEAST_TICKS / base.min * 100)
    if abs(change) <= threshold:
        verdict = "no clear change"
        # The bytes are exact: what they alone do to the score holds whatever the noise of the
        # cycles.
        if base.footprint and new.footprint and new.footprint != base.footprint:
            by_bytes = (math.sqrt(new.footprint / base.footprint) - 1) * 100
            verdict += f"; its bytes alone make LAMPs {by_bytes:+.1f} %"
    elif change < 0:
        verdict = "faster, but LAMPs worse" if lamps is not None and lamps > 0 else "faster"
    else:
        verdict = "slower, but LAMPs better" if lamps is not None and lamps < 0 else "slower"
    return change, lamps, verdict


def percent(value):
    return "n/a" if value is None else "0.0 %" if round(value, 1) == 0 else f"{value:+.1f} %"


def number(value, decimals=2):
    return "n/a" if value is None else f"{value:.{decimals}f}"


def table(entries, with_verdict):
    """Aligned lines: routine, bytes, minimum and LAMPs of both runs with their changes, and the
    verdict where there is one."""
    rows = [[base.name, number(base.footprint, 0), number(new.footprint, 0), number(base.min), number(new.min),
             percent(change), number(base.lamps_min, 1), number(new.lamps_min, 1), percent(lamps)]
            for base, new, change, lamps, _ in entries]
    names = ["routine", "base", "new", "base", "new", "change", "base", "new", "change"]
    widths = [max(len(cells[i]) for cells in rows + [names]) for i in range(len(names))]
    # The columns of each group, and the space before each column.
    groups = [("bytes", 1, 3), ("min", 3, 6), ("LAMPs", 6, 9)]
    gaps = ["", "  ", " ", "  ", " ", " ", "  ", " ", " "]

    def render(cells, verdict=""):
        text = cells[0].ljust(widths[0])
        for i in range(1, len(cells)):
            text += gaps[i] + cells[i].rjust(widths[i])
        return (text + ("  " + verdict if verdict else "")).rstrip()

    top = " " * widths[0]
    for title, first, end in groups:
        span = sum(widths[first:end]) + len(gaps[first + 1:end]) * 1
        top += gaps[first] + title.center(span)
    lines = [top.rstrip(), render(names, "verdict" if with_verdict else "")]
    for cells, (_, _, _, _, verdict) in zip(rows, entries):
        lines.append(render(cells, verdict if with_verdict else ""))
    return lines


def report(base_run, new_run):
    """The comparison as lines of text."""
    lines = [f"base  {base_run.path}", f"      {base_run.context.summary()}",
             f"new   {new_run.path}", f"      {new_run.context.summary()}"]
    if base_run.context.cpu and new_run.context.cpu and base_run.context.cpu != new_run.context.cpu:
        lines.append("note: the runs are from different CPUs")
    for label, run in (("base", base_run), ("new", new_run)):
        if run.context.clock_changed:
            lines.append(f"note: the core clock changed during the {label} run "
                         f"({run.context.core_cycles_text()} core cycles per tick)")
    lines.append("")

    control_pairs, changed, not_compared, without_digest = [], [], [], []
    measured_in_both = []
    new_names = {row.name for row in new_run.rows}
    for base in base_run.rows:
        new = new_run.row(base.name)
        if new is None:
            continue
        if not (base.measured and new.measured):
            if (base.status, base.problem) == (new.status, new.problem):
                not_compared.append(f"{base.name}: {_status(base)} in both")
            else:
                not_compared.append(f"{base.name}: {_status(base)} in base, {_status(new)} in new")
        elif base.min <= 0 or new.min <= 0:
            not_compared.append(f"{base.name}: a minimum at or below 0, which no ratio can use")
        else:
            measured_in_both.append((base, new))
            if base.digest is None or new.digest is None:
                without_digest.append(base.name)
            elif base.digest == new.digest:
                control_pairs.append((base, new))
            else:
                changed.append((base, new))
    only_base = [row.name for row in base_run.rows if row.name not in new_names]
    base_names = {row.name for row in base_run.rows}
    only_new = [row.name for row in new_run.rows if row.name not in base_names]

    controls = Controls(control_pairs)
    if controls.enough:
        lines.append(controls.shift_line())
        lines.append(f"Noise after the shift: {controls.noise_pct:.1f} % (the least change a row must show).")
    elif without_digest and not control_pairs:
        lines.append("No row carries the digest of its bytes (runs of an older lamps-stats): there are no")
        lines.append("controls to tell the machine's drift from a change, and no row is judged.")
    else:
        lines.append(f"Too few rows kept their bytes ({len(control_pairs)}; {FEWEST_CONTROLS} are needed) to tell the "
                     "machine's drift from a")
        lines.append("change, and no row is judged. Keep the ten in both runs: they are the controls.")
        if without_digest:
            lines.append(f"({len(without_digest)} rows have no digest in one of the runs.)")
    lines.append("")

    if controls.enough:
        if changed:
            lines.append("Changed code:")
            entries = [(base, new) + judge(base, new, controls) for base, new in changed]
            lines += table(entries, True)
        else:
            lines.append("No row's code changed: nothing to judge.")
        lines.append("")
        lines.append("Unchanged code (the controls), the shift divided out:")
        lines += table([(base, new) + judge(base, new, controls)[:2] + ("",) for base, new in control_pairs], False)
    elif measured_in_both:
        lines.append("Measured in both, not judged:")
        lines += table([(base, new, None, None, "") for base, new in measured_in_both], False)

    if only_base or only_new or not_compared or without_digest:
        lines.append("")
    if only_base:
        lines.append("Only in base: " + ", ".join(only_base))
    if only_new:
        lines.append("Only in new:  " + ", ".join(only_new))
    if without_digest and controls.enough:
        lines.append("No digest in one run, not judged: " + ", ".join(without_digest))
    if not_compared:
        lines.append("Not measured in both:")
        lines += ["  " + entry for entry in not_compared]

    lines.append("")
    lines.append("min: the least cycles per iteration (TSC ticks) of each run; LAMPs from it. change: new")
    lines.append("against base with the machine's shift divided out. The noise is learned from the rows whose")
    lines.append("bytes did not change; a change within it, or within 0.1 tick, is no clear change.")
    return lines


def _status(row):
    return row.status + (f" ({row.problem})" if row.problem and not row.measured else "")


def write_out(program, text):
    lamps_run.write_out(program, text, "the comparison")


def main():
    program = "compare.py"
    arguments = sys.argv[1:]
    if any(a in ("-h", "--help") for a in arguments):
        write_out(program, __doc__.strip())
        return
    if len(arguments) != 2:
        lamps_run.fail(program, "usage: compare.py BASE.json NEW.json")
    try:
        base_run, new_run = (lamps_run.load(path) for path in arguments)
    except lamps_run.RunError as e:
        lamps_run.fail(program, str(e))
    write_out(program, "\n".join(report(base_run, new_run)))


if __name__ == "__main__":
    main()
