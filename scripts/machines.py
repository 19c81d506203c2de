#!/usr/bin/python3
"""Writes the page of every machine's run (docs/machines.md) and its picture (docs/machines.png)
from every run in a folder (docs/runs/, which scripts/record.py fills): a table of the machines,
then one table per figure, throughput, latency, bytes and LAMPs, a row per routine and a column
per machine, made by table.py; and plot.py's picture, a panel per machine on one scale.

    scripts/machines.py [--runs FOLDER] [--page FILE.md] [--picture FILE.png|.svg]

Defaults: docs/runs, docs/machines.md, docs/machines.png. Columns come in the order of the files'
names. Each column is headed by the machine's brand string, its file's name and the commit its
run was built from. The latest build is that of the run made last; a run of another build made
before it is marked "older build" (its figures stand, but were measured on other code: its
routines whose bytes differ are marked [A], [B], ... by build, as table.py marks them).

Exit status 0; 2 for a bad command line, a folder without runs, a file there that is not a run,
or a page or picture that cannot be written (nothing is written then).
"""

import datetime
import glob
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lamps_run  # noqa: E402
import plot  # noqa: E402
import table  # noqa: E402

PROGRAM = "machines.py"
# Each section: its title, the figure, the unit, what it says of its cells.
# Each section: its title, the figure and the unit (table.py's lines under each table say what
# its cells hold).
SECTIONS = [("Throughput", "throughput", "ticks"), ("Latency", "latency", "ticks"), ("Bytes", table.BYTES, "ticks"),
            ("LAMPs", "throughput", "lamps")]


def load_runs(folder):
    """Every run in the folder, in the order of the files' names. Raises RunError."""
    if not os.path.isdir(folder):
        raise lamps_run.RunError(f"{folder}: no such folder")
    # Hidden files are record.py's own, on their way in.
    paths = sorted(glob.glob(os.path.join(folder, "*.json")))
    if not paths:
        raise lamps_run.RunError(f"{folder}: no runs (*.json) to make the page of")
    return [lamps_run.load(path) for path in paths]


def _moment(run):
    text = run.context.fields.get("date")
    try:
        moment = datetime.datetime.fromisoformat(text.replace("Z", "+00:00"))
    except (AttributeError, ValueError):
        return None
    return moment if moment.tzinfo else moment.replace(tzinfo=datetime.timezone.utc)


def build_of(run):
    return run.context.version, run.context.commit


def older_builds(runs):
    """For each run, whether it is of an older build: another build than the latest run's (the
    one of the latest date; where none has a date, none is marked)."""
    dated = [(moment, run) for run, moment in ((run, _moment(run)) for run in runs) if moment is not None]
    if not dated:
        return [False] * len(runs)
    latest_moment, latest = max(dated, key=lambda item: item[0])
    return [build_of(run) != build_of(latest) and (_moment(run) is None or _moment(run) < latest_moment)
            for run in runs]


def stem(run):
    return os.path.splitext(os.path.basename(run.path))[0]


def headings(runs, older):
    """"AMD EPYC (amd-26-2-kvm, 95a9faf)", with ", older build" where it is."""
    heads = []
    for run, old in zip(runs, older):
        words = [stem(run), run.context.commit or "commit unknown"] + (["older build"] if old else [])
        heads.append(f"{run.context.cpu or 'unknown CPU'} ({', '.join(words)})")
    return heads


def _cell(text):
    return text.replace("|", "\\|")


def machines_table(runs, older, page_folder):
    lines = ["| machine | file | CPUID | hypervisor | extensions | build | run |",
             "|:--|:--|:--|:--|:--|:--|:--|"]
    for run, old in zip(runs, older):
        context = run.context
        hypervisor = (context.hypervisor_vendor or "yes, unnamed") if context.hypervisor else \
            "none" if context.hypervisor is False else "not recorded"
        extensions = context.extensions
        extensions = (", ".join(extensions) or "none") if extensions is not None else "not recorded"
        build = context.build or "not recorded"
        if old:
            build += " (older build)"
        details = [context.date or "date unknown"]
        if context.system:
            details.append(context.system)
        if context.logical_cpus:
            details.append(f"{context.logical_cpus} logical CPUs")
        pinned = context.fields.get("cpu_pinned")
        if isinstance(pinned, int) and not isinstance(pinned, bool):
            details.append(f"pinned to CPU {pinned}")
        cycles = context.core_cycles_text()
        if cycles:
            details.append(f"{cycles} core cycles per tick")
        loops = context.loops_text()
        if loops:
            details.append(loops)
        link = os.path.relpath(os.path.abspath(run.path), page_folder).replace(os.sep, "/")
        cells = [context.cpu or "unknown CPU", f"[{os.path.basename(run.path)}]({link})",
                 context.signature or "not recorded", hypervisor, extensions, build, "; ".join(details)]
        lines.append("| " + " | ".join(_cell(c) for c in cells) + " |")
    return lines


def page(runs, folder, page_folder, picture_name):
    """The page's text, to stand in page_folder: the runs from folder, the picture's link."""
    older = older_builds(runs)
    heads = headings(runs, older)
    # The figures of make record's runs, which every run must hold.
    for figure in ("throughput", "latency"):
        lamps_run.choose_figure(runs, figure)
    names = table.routine_order(runs)
    runs_link = os.path.relpath(os.path.abspath(folder), page_folder).replace(os.sep, "/") + "/"
    lines = [
        "# Every machine's run",
        "",
        f"Written by `make record` (scripts/machines.py) from every run in [{runs_link}]({runs_link}): do not edit "
        "it by hand. "
        "How a machine's run is made and when it replaces an earlier one: "
        "[many-machines.md](many-machines.md#recording-a-machine).",
        "",
        f"Each run is one default lamps-stats run of every row, pinned to the quietest CPU its machine offered. "
        f"Ticks are TSC ticks, whose rate differs from machine to machine: compare the routines' order and "
        f"ratios within a column first. A run of another build than the latest (made before it) is marked "
        f"\"older build\"; a routine whose bytes differ between runs is marked [A], [B], ... by build.",
        "",
        "## The machines",
        "",
    ]
    lines += machines_table(runs, older, page_folder)
    for title, figure, unit in SECTIONS:
        columns = [table.Column(run, figure, unit, None) for run in runs]
        lines += ["", f"## {title}", "",
                  table.markdown(runs, columns, names, figure, unit, None, heads=heads, machines=False)]
    lines += ["", "## The picture", "",
              "Cycles against bytes, throughput, a panel per machine on one scale (plot.py):", "",
              f"![Cycles against bytes, a panel per machine]({picture_name})", ""]
    return "\n".join(lines)


def picture(runs):
    """plot.py's picture of the runs' throughput, a panel per run. Raises RunError."""
    figure_name = lamps_run.choose_figure(runs, "throughput")
    panels = []
    for run in runs:
        points, floor, left_out = plot.collect(run, figure_name)
        if not points:
            raise lamps_run.RunError(f"{run.path}: no measured row with a footprint to draw")
        panels.append((run, points, floor, left_out))
    figure, _ = plot.draw_runs(panels, figure_name)
    return figure


def write_page(path, text):
    """Through a file beside it, so that a failure leaves the page as it was."""
    lamps_run.write_whole(path, lambda f: f.write(text))


def main():
    parser = lamps_run.Arguments(prog=PROGRAM, description="Write the page of every machine's run.")
    parser.add_argument("--runs", default="docs/runs", metavar="FOLDER", help="the runs (docs/runs)")
    parser.add_argument("--page", default="docs/machines.md", metavar="FILE", help="docs/machines.md")
    parser.add_argument("--picture", default="docs/machines.png", metavar="FILE", help="docs/machines.png")
    arguments = parser.parse_args()
    kind = os.path.splitext(arguments.picture)[1].lower().lstrip(".")
    if kind not in plot.FORMATS:
        lamps_run.fail(PROGRAM, f"{arguments.picture}: the picture's name must end in .svg, .png or .pdf")
    for path in (arguments.page, arguments.picture):
        if not os.path.isdir(os.path.dirname(os.path.abspath(path))):
            lamps_run.fail(PROGRAM, f"{path}: no folder {os.path.dirname(os.path.abspath(path))}")
    try:
        runs = load_runs(arguments.runs)
        # The picture's name as the page links it: relative to the page's folder.
        page_folder = os.path.dirname(os.path.abspath(arguments.page))
        link = os.path.relpath(os.path.abspath(arguments.picture), page_folder)
        text = page(runs, arguments.runs, page_folder, link.replace(os.sep, "/"))
        drawn = picture(runs)
    except lamps_run.RunError as e:
        lamps_run.fail(PROGRAM, str(e))
    try:
        plot.save(drawn, arguments.picture, kind)
        write_page(arguments.page, text)
    except OSError as e:
        lamps_run.fail(PROGRAM, f"cannot write: {e.strerror or e}: {e.filename or ''}".rstrip(": "))


if __name__ == "__main__":
    main()
