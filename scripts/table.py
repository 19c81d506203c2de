#!/usr/bin/python3
"""One table of many saved lamps-stats runs: a row per routine, a column per run (one per
machine, or per build), each column headed by its machine.

    scripts/table.py RUN.json... [--figure throughput|latency|report|bytes] [--unit ticks|core|lamps]
                                 [--relative-to ROUTINE] [--format markdown|csv]

--figure chooses the figure: throughput, latency or the report's own, as lamps-stats measured
them (--figures); by default the first run's scored figure (the first it measured; report for
a run of lamps-stats 1.0, which holds no other). Every run must hold it. --figure bytes gives
each routine's footprint in that run instead, measured or not (it takes no --unit and no
--relative-to). A cell holds the
figure's headline in its run: the 10th percentile of the rounds, or the minimum in a run of
lamps-stats 1.0. --unit chooses how: ticks, TSC ticks per loop iteration of two calls (the
default); core, in the run's estimated core cycles; lamps, its LAMPs. --relative-to ROUTINE
divides each column by that routine's figure in the same run: a column's clock and load then
cancel out, which is how machines are best compared (each run must have the routine
measured). --format markdown (the default) writes a table to paste where results are posted,
with a line per run below it that says all its file tells of the machine; csv a header line
and a line per routine, the figures in full precision.

Routines come in the order of the first run, then those of later runs that it lacks. A cell is
empty (Markdown: -) where the run has no such row, names the status where the row was not
measured (unsupported, wrong; in Markdown a row the processor could not run reads as the run
says why, "not supported: needs AVX512VBMI"), and reads n/a where the row has no such figure (a
library call has no LAMPs, nor bytes). A figure by difference that did not add up in its run (its loops of 4 and 8
copies and of 8 and 16 told it otherwise) is marked *, as lamps-stats' console marks it; the
CSV says so in a column "adds_up", "yes" or "no" (or - where there is nothing to tell) per
run, empty where every run's figure adds up. Where the digests of a routine's bytes differ
between runs, its builds differ: the cells are marked [A], [B], ... by build, and a line below
the table names those routines, so that different code is not read as one. The CSV holds those
marks in a last column, "builds", one letter (or - where unknown) per run.

Exit status 0; 2 for a bad command line, a file that is missing, not JSON or not a
lamps-stats run, or a figure one of the runs does not hold; 1 when the table cannot be written.
"""

import csv
import io
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lamps_run  # noqa: E402

PROGRAM = "table.py"
# Not a figure of the rounds but of the build: each routine's footprint.
BYTES = "bytes"
UNITS = {
    "ticks": "in TSC ticks",
    "core": "in the run's estimated core cycles",
    "lamps": "as LAMPs (ticks × √bytes)",
}


def value_of(row, context, figure, unit):
    """The row's figure in the unit chosen, or None where it has none."""
    measure = row.figure(figure)
    if measure is None:
        return None
    if unit == "ticks":
        return measure.value
    if unit == "core":
        if measure.core_cycles is not None:
            return measure.core_cycles
        clock = context.core_cycles_per_tick
        return measure.value * clock if clock is not None else None
    return measure.lamps


class Column:
    """One run: its heading, each routine's cell value (a number, a status or None), and whether
    each routine's figure adds up there (True, False, None where there is nothing to tell)."""

    def __init__(self, run, figure, unit, relative_to):
        self.run = run
        self.values = {}
        self.adds_up = {}
        # Why a row was not run, where the run says: "not supported: needs GFNI".
        self.unsupported = {row.name: row.problem for row in run.rows
                            if row.status == "unsupported" and (row.problem or "").startswith("not supported")}
        if figure == BYTES:
            self.values = {row.name: row.footprint for row in run.rows}
            return
        divisor = None
        if relative_to is not None:
            row = run.row(relative_to)
            divisor = value_of(row, run.context, figure, unit) if row is not None and row.measured else None
            if not divisor:
                raise lamps_run.RunError(f"{run.path}: no measured {relative_to} with a figure to divide by")
        for row in run.rows:
            if not row.measured:
                self.values[row.name] = row.status
                continue
            value = value_of(row, run.context, figure, unit)
            self.values[row.name] = None if value is None else value / divisor if divisor else value
            self.adds_up[row.name] = row.figure(figure).adds_up if row.figure(figure) else None


def routine_order(runs):
    names = []
    seen = set()
    for run in runs:
        for row in run.rows:
            if row.name not in seen:
                seen.add(row.name)
                names.append(row.name)
    return names


def build_marks(runs, name):
    """For a routine whose digests differ between runs: a letter per run by digest, in order of
    first appearance ("A", "B", ...; None where the run has no such row or no digest). None
    where every run that has the routine has one build."""
    digests = [run.row(name).digest if run.row(name) is not None else None for run in runs]
    distinct = list(dict.fromkeys(d for d in digests if d is not None))
    if len(distinct) < 2:
        return None
    return [chr(ord("A") + distinct.index(d)) if d is not None else None for d in digests]


def headings(runs):
    """Each column's machine: the CPU's brand string, with the file's name where two columns
    would otherwise read the same."""
    brands = [run.context.cpu or "unknown CPU" for run in runs]
    return [brand if brands.count(brand) == 1 else f"{brand} ({os.path.splitext(os.path.basename(run.path))[0]})"
            for brand, run in zip(brands, runs)]


def cell_text(value, relative, mark, missing, adds_up=None, whole=False):
    if value is None and mark is None and missing:
        return missing
    if isinstance(value, str):
        text = value
    elif value is None:
        text = "n/a"
    elif whole:
        text = f"{value:g}"
    else:
        text = (f"{value:.2f}" if relative else f"{value:.1f}") + ("*" if adds_up is False else "")
    return text + (f" [{mark}]" if mark else "")


def figure_lines(runs, figure, unit, relative_to):
    """What each cell holds, under the table: the figure, its headline in each run, the unit."""
    if figure == BYTES:
        return ["Each cell: bytes, the routine's footprint in that run's build (its code, the tables it reads and "
                "an allowance), whether the machine ran it or not."]
    headlines = {}
    for run in runs:
        headlines.setdefault(run.headline, []).append(os.path.basename(run.path))
    first = runs[0].headline
    text = f"Each cell: {figure}, the {lamps_run.HEADLINES[first]} of the run's rounds"
    if len(headlines) > 1:
        others = [f"the {lamps_run.HEADLINES[key]} in {', '.join(files)}" for key, files in headlines.items()
                  if key != first]
        text += " (" + "; ".join(others) + ")"
    text += f", {UNITS[unit]}"
    text += f", divided by {relative_to}'s in the same run." if relative_to else "."
    return [text, f"{figure}: {lamps_run.FIGURE_TEXTS[figure]}."]


def markdown(runs, columns, names, figure, unit, relative_to, heads=None, machines=True):
    """The Markdown table and the lines under it: heads the columns' headings (by default each
    run's machine, headings()); machines, whether a line per run follows with all its file tells
    of the machine."""
    heads = heads or headings(runs)
    marks = {name: build_marks(runs, name) for name in names}
    table = [["routine"] + heads]
    for name in names:
        cells = [name.replace("|", "\\|")]
        for i, column in enumerate(columns):
            present = name in column.values
            mark = marks[name][i] if marks[name] and present else None
            value = column.values.get(name)
            if value == "unsupported" and name in column.unsupported:
                value = column.unsupported[name]
            cells.append(cell_text(value, relative_to is not None, mark, None if present else "-",
                                   column.adds_up.get(name), whole=figure == BYTES))
        table.append(cells)
    widths = [max(len(row[i]) for row in table) for i in range(len(table[0]))]

    def line(cells):
        return "| " + " | ".join(c.ljust(w) if i == 0 else c.rjust(w) for i, (c, w) in enumerate(zip(cells, widths))) + " |"

    lines = [line(table[0]), "|" + "|".join(("-" * (w + 1) + ":") if i else ":" + "-" * (w + 1)
                                            for i, w in enumerate(widths)) + "|"]
    lines += [line(cells) for cells in table[1:]]
    lines.append("")
    lines += figure_lines(runs, figure, unit, relative_to)
    if any(added is False for column in columns for added in column.adds_up.values()):
        tolerances = list(dict.fromkeys(run.adds_up_tolerance_text() for run in runs
                                        if run.adds_up_tolerance_text()))
        by = f" by {tolerances[0]}" if len(tolerances) == 1 else ""
        lines.append("*: does not add up in that run: the figure from its two smaller loops and that from its two "
                     f"larger differ{by}.")
    lines.append("- : no such row in that run; not supported (with what the machine lacks), unsupported, wrong: "
                 "not measured there.")
    differing = [name for name in names if marks[name]]
    if differing:
        lines.append("Different builds, [A], [B], ... by the digest of the routine's bytes: " + ", ".join(differing) + ".")
    if not machines:
        return "\n".join(lines)
    lines.append("")
    for heading, run in zip(heads, runs):
        extensions = run.context.extensions
        details = run.context.machine_details()
        if extensions is not None:
            details.append("extensions " + (", ".join(extensions) or "none"))
        lines.append(f"- **{heading}**: " + "; ".join(details + [os.path.basename(run.path)]))
    return "\n".join(lines)


def csv_text(runs, columns, names):
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(["routine"] + headings(runs) + ["adds_up", "builds"])
    for name in names:
        cells = [name]
        for column in columns:
            value = column.values.get(name)
            if name not in column.values:
                cells.append("")
            elif isinstance(value, str):
                cells.append(value)
            else:
                cells.append("n/a" if value is None else repr(value))
        added = [column.adds_up.get(name) for column in columns]
        words = {True: "yes", False: "no", None: "-"}
        cells.append(" ".join(words[a] for a in added) if False in added else "")
        marks = build_marks(runs, name)
        cells.append(" ".join(m or "-" for m in marks) if marks else "")
        writer.writerow(cells)
    return out.getvalue().rstrip("\n")


def main():
    parser = lamps_run.Arguments(prog=PROGRAM, description="One table of many saved lamps-stats runs.")
    parser.add_argument("runs", metavar="RUN.json", nargs="+", help="runs saved by lamps-stats --format json")
    parser.add_argument("--figure", help="throughput, latency, report (default: the first run's scored figure), "
                                         "or bytes")
    parser.add_argument("--unit", choices=sorted(UNITS), default="ticks", help="what a cell holds (default ticks)")
    parser.add_argument("--relative-to", metavar="ROUTINE", help="divide each column by this routine's figure")
    parser.add_argument("--format", choices=("markdown", "csv"), default="markdown", help="default markdown")
    arguments = parser.parse_args()
    if arguments.figure in ("min", "core", "lamps"):
        # What --figure chose before the runs held several figures.
        lamps_run.fail(PROGRAM, f"--figure chooses throughput, latency or report; --unit "
                                f"{'ticks' if arguments.figure == 'min' else arguments.figure} chooses what a cell holds")
    if arguments.figure is not None and arguments.figure not in lamps_run.FIGURES + (BYTES,):
        parser.error(f"argument --figure: invalid choice: '{arguments.figure}' "
                     f"(choose from {', '.join(lamps_run.FIGURES + (BYTES,))})")
    if arguments.figure == BYTES and (arguments.unit != "ticks" or arguments.relative_to):
        parser.error("--figure bytes takes no --unit and no --relative-to: a footprint is in bytes")
    try:
        runs = [lamps_run.load(path) for path in arguments.runs]
        figure = BYTES if arguments.figure == BYTES else lamps_run.choose_figure(runs, arguments.figure)
        columns = [Column(run, figure, arguments.unit, arguments.relative_to) for run in runs]
    except lamps_run.RunError as e:
        lamps_run.fail(PROGRAM, str(e))
    names = routine_order(runs)
    if arguments.format == "csv":
        text = csv_text(runs, columns, names)
    else:
        text = markdown(runs, columns, names, figure, arguments.unit, arguments.relative_to)
    lamps_run.write_out(PROGRAM, text, "the table")


if __name__ == "__main__":
    main()
