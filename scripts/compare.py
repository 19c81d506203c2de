#!/usr/bin/python3
"""Compares two saved lamps-stats runs: which routines changed, and did the change make them
faster or slower, once the machine's own drift between the runs is taken out?

    scripts/compare.py BASE.json NEW.json [--figure throughput|latency|report]

--figure chooses the figure compared: throughput, latency or the report's own, as lamps-stats
measured them (--figures). By default it is the base run's scored figure (the first it
measured; report for a run of lamps-stats 1.0, which holds no other); both runs must hold it.
Each run's headline of the figure is read: the 10th percentile of its rounds (p10), or the
minimum in a run of lamps-stats 1.0.

The routines are paired by name and split by the digest of their bytes, which lamps-stats
writes for every row. Those whose bytes are the same in both runs are the controls: whatever
moved their figures moved the machine, not the code (a shared machine's clock moves a whole run
by a few per cent). Their headlines give the run's shift, the median of the ratios new / base,
and their spread after the shift is divided out gives the noise: three robust standard
deviations, at least 1 %. Each row whose bytes changed is judged by its headline with the shift
divided out: "faster" or "slower" where it moved by more than the noise (and by more than 0.1
tick), "no clear change" where it did not. At least three controls are needed; without them no
row is judged (keep the ten in both runs: they are the controls). A row's samples within one run
share that run's clock, so no test that takes them as independent of the run is used.

Beside the cycles (TSC ticks per iteration) each row shows its footprint in bytes and its LAMPs
(from the headline) in both runs, and their change, the LAMPs' with the shift divided out: a
faster but bigger routine can score worse, and the line says so, as it says where a routine
grew or shrank with no clear change of its cycles. A figure by difference that did not add up
in a run (its loops of 4 and 8 copies and of 8 and 16 told it otherwise) is marked * and listed
under the tables with both pairs' figures, as lamps-stats' console lists it.

Exit status 0; 2 for a file that is missing, not JSON or not a lamps-stats run, or a figure one
of the runs does not hold; 1 when the comparison cannot be written (a reader that has gone
away, as with | head, is no failure).
"""

import math
import os
import statistics
import sys
import textwrap

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lamps_run  # noqa: E402

FEWEST_CONTROLS = 3   # fewer, and neither the shift nor the noise can be told
NOISE_FLOOR_PCT = 1.0  # the least a change must exceed, however steady the controls
SIGMAS = 3.0           # the noise: this many robust standard deviations of the controls
MAD_TO_SIGMA = 1.4826  # a normal distribution's standard deviation over its median absolute deviation
LEAST_TICKS = 0.1      # and a change must move the minimum by more than this many ticks
# Above this noise two runs are not comparable: a changed row gets no number (make ab pairs the
# two versions round by round in one run instead).
NOT_COMPARABLE_PCT = 10.0


def median(values):
    return statistics.median(values)


class Controls:
    """The rows whose bytes did not change, and what they say of the machine; pairs are of one
    figure of a row in each run (lamps_run.Figure)."""

    def __init__(self, pairs):
        self.pairs = pairs
        ratios = [new.value / base.value for base, new in pairs]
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
            return f"The machine took the same time in both runs (from {rows})."
        direction = "more" if change > 0 else "less"
        return f"The machine took {abs(change):.1f} % {direction} time in the new run (from {rows})."

    @property
    def comparable(self):
        return self.enough and self.noise_pct <= NOT_COMPARABLE_PCT


def judge(base, new, controls):
    """(change of the headline in percent after the shift, change of the LAMPs likewise or None,
    verdict), for a Compared pair."""
    change = (new.value / controls.shift / base.value - 1) * 100
    lamps = None
    if base.lamps and new.lamps:
        lamps = (new.lamps / controls.shift / base.lamps - 1) * 100
    threshold = max(controls.noise_pct, LEAST_TICKS / base.value * 100)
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


class Compared:
    """A row's figure in one run, with what the comparison shows beside it: the row's name and
    footprint."""

    def __init__(self, row, figure):
        self.name, self.footprint, self.row = row.name, row.footprint, row
        self.figure = row.figure(figure)
        self.value, self.lamps = self.figure.value, self.figure.lamps

    @property
    def adds_up(self):
        return self.figure.adds_up is not False


def percent(value):
    return "n/a" if value is None else "0.0 %" if round(value, 1) == 0 else f"{value:+.1f} %"


def number(value, decimals=2):
    return "n/a" if value is None else f"{value:.{decimals}f}"


def marked(text, entry):
    """A figure's cell of one run, * where that run's figure did not add up."""
    return text + ("" if entry.adds_up else "*")


def table(entries, with_verdict, headline):
    """Aligned lines: routine, bytes, headline and LAMPs of both runs with their changes, and
    the verdict where there is one. A figure that did not add up in its run is marked *; the
    other cells of its column keep their figures' decimals in line."""
    rows = [[base.name, number(base.footprint, 0), number(new.footprint, 0), marked(number(base.value), base),
             marked(number(new.value), new), percent(change), number(base.lamps, 1), number(new.lamps, 1),
             percent(lamps)]
            for base, new, change, lamps, _ in entries]
    for column, side in ((3, 0), (4, 1)):
        if any(not entry[side].adds_up for entry in entries):
            for cells in rows:
                if not cells[column].endswith("*"):
                    cells[column] += " "
    names = ["routine", "base", "new", "base", "new", "change", "base", "new", "change"]
    widths = [max(len(cells[i]) for cells in rows + [names]) for i in range(len(names))]
    # The columns of each group, and the space before each column.
    groups = [("bytes", 1, 3), (headline, 3, 6), ("LAMPs", 6, 9)]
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


def figure_line(figure, base_run, new_run):
    """Which figure is compared: "figure: throughput, the 10th percentile of each run's rounds",
    or of runs that differ in their headline, each run's."""
    if base_run.headline == new_run.headline:
        return f"figure: {figure}, the {lamps_run.HEADLINES[base_run.headline]} of each run's rounds"
    return f"figure: {figure}, " + ", ".join(
        f"the {lamps_run.HEADLINES[run.headline]} of the {label} run's rounds"
        + (" (lamps-stats 1.0)" if run.major_version < 2 else "")
        for label, run in (("base", base_run), ("new", new_run)))


def headline_title(base_run, new_run):
    """The heading of the figure's columns: "p10", "min", or "min/p10" where the runs differ."""
    if base_run.headline == new_run.headline:
        return base_run.headline
    return f"{base_run.headline}/{new_run.headline}"


def explanation(figure, base_run, new_run):
    """The lines under the comparison: the figure, its headline, and how a change is judged."""
    words = {"min": "the least cycles per iteration (TSC ticks) of each run",
             "p10": "the 10th percentile of each run's rounds, in TSC ticks"}
    if base_run.headline == new_run.headline:
        text = f"{base_run.headline}: {words[base_run.headline]}; LAMPs from it."
    else:
        text = (f"{headline_title(base_run, new_run)}: {words[base_run.headline].replace('each run', 'the base run')}"
                f" and {words[new_run.headline].replace('each run', 'the new run')}; LAMPs from them.")
    text += (" change: new against base with the machine's shift divided out. The noise is learned from the rows "
             "whose bytes did not change; a change within it, or within 0.1 tick, is no clear change.")
    return textwrap.wrap(f"{figure}: {lamps_run.FIGURE_TEXTS[figure]}.", 92) + textwrap.wrap(text, 92)


def not_adding_up(entries, base_run, new_run):
    """The lines that list each figure marked *: both pairs' figures in the run where it did not
    add up."""
    lines = []
    for base, new in entries:
        for label, run, side in (("base", base_run, base), ("new", new_run, new)):
            if side.adds_up:
                continue
            small, middle, large = run.unrolls() or (4, 8, 16)
            lines.append(f"  {side.name} in {label}: {number(side.figure.smaller_pair)} from loops of {small} and "
                         f"{middle}, {number(side.figure.larger_pair)} from {middle} and {large}")
    if not lines:
        return []
    tolerances = list(dict.fromkeys(run.adds_up_tolerance_text() for run in (base_run, new_run)))
    by = f" by {tolerances[0]}" if len(tolerances) == 1 and tolerances[0] else ""
    return textwrap.wrap("*: does not add up in that run: the figure from its two smaller loops and that from its two "
                         f"larger differ{by}:", 92) + lines


def report(base_run, new_run, figure=None):
    """The comparison of one figure (by default the base run's scored one) as lines of text;
    raises lamps_run.RunError where a run does not hold it."""
    figure = lamps_run.choose_figure([base_run, new_run], figure)
    lines = [f"base  {base_run.path}", f"      {base_run.context.summary()}",
             f"new   {new_run.path}", f"      {new_run.context.summary()}",
             figure_line(figure, base_run, new_run)]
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
    headline = lamps_run.HEADLINES[base_run.headline] if base_run.headline == new_run.headline else "figure"
    for base_row in base_run.rows:
        new_row = new_run.row(base_row.name)
        if new_row is None:
            continue
        if not (base_row.measured and new_row.measured):
            if (base_row.status, base_row.problem) == (new_row.status, new_row.problem):
                not_compared.append(f"{base_row.name}: {_status(base_row)} in both")
            else:
                not_compared.append(f"{base_row.name}: {_status(base_row)} in base, {_status(new_row)} in new")
            continue
        base, new = Compared(base_row, figure), Compared(new_row, figure)
        if base.value <= 0 or new.value <= 0:
            not_compared.append(f"{base.name}: a {headline} at or below 0, which no ratio can use")
        else:
            measured_in_both.append((base, new))
            if base_row.digest is None or new_row.digest is None:
                without_digest.append(base.name)
            elif base_row.digest == new_row.digest:
                control_pairs.append((base, new))
            else:
                changed.append((base, new))
    only_base = [row.name for row in base_run.rows if row.name not in new_names]
    base_names = {row.name for row in base_run.rows}
    only_new = [row.name for row in new_run.rows if row.name not in base_names]

    title = headline_title(base_run, new_run)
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

    if controls.enough and not controls.comparable:
        lines.append(f"The runs are not comparable: their unchanged rows moved apart by more than "
                     f"{NOT_COMPARABLE_PCT:.0f} %, and no")
        lines.append("changed row is given a number. Measure both versions in one run, paired round by "
                     "round:")
        lines.append("make ab ROUTINE=name (docs/comparing.md).")
        lines.append("")

    if controls.enough:
        if changed and not controls.comparable:
            lines.append("Changed code, not judged:")
            lines += table([(base, new, None, None, "runs not comparable") for base, new in changed], True,
                           title)
        elif changed:
            lines.append("Changed code:")
            entries = [(base, new) + judge(base, new, controls) for base, new in changed]
            lines += table(entries, True, title)
        else:
            lines.append("No row's code changed: nothing to judge.")
        lines.append("")
        lines.append("Unchanged code (the controls), the shift divided out:")
        lines += table([(base, new) + judge(base, new, controls)[:2] + ("",) for base, new in control_pairs], False,
                       title)
        shown = changed + control_pairs
    elif measured_in_both:
        lines.append("Measured in both, not judged:")
        lines += table([(base, new, None, None, "") for base, new in measured_in_both], False, title)
        shown = measured_in_both
    else:
        shown = []

    marks = not_adding_up(shown, base_run, new_run)
    if only_base or only_new or not_compared or without_digest or marks:
        lines.append("")
    lines += marks
    if marks and (only_base or only_new or not_compared or (without_digest and controls.enough)):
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
    lines += explanation(figure, base_run, new_run)
    return lines


def _status(row):
    return row.status + (f" ({row.problem})" if row.problem and not row.measured else "")


def write_out(program, text):
    lamps_run.write_out(program, text, "the comparison")


class _Arguments(lamps_run.Arguments):
    def print_help(self, file=None):
        write_out(self.prog, __doc__.strip())


def main():
    parser = _Arguments(prog="compare.py", usage="compare.py BASE.json NEW.json [--figure FIGURE]")
    parser.add_argument("runs", metavar="RUN.json", nargs="*")
    parser.add_argument("--figure", choices=lamps_run.FIGURES, help="the figure compared")
    arguments = parser.parse_args()
    if len(arguments.runs) != 2:
        lamps_run.fail(parser.prog, "usage: compare.py BASE.json NEW.json [--figure throughput|latency|report]")
    try:
        base_run, new_run = (lamps_run.load(path) for path in arguments.runs)
        lines = report(base_run, new_run, arguments.figure)
    except lamps_run.RunError as e:
        lamps_run.fail(parser.prog, str(e))
    write_out(parser.prog, "\n".join(lines))


if __name__ == "__main__":
    main()
