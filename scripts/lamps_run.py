"""Reading a saved lamps-stats run (the statistics program's JSON output) for the scripts that
look at runs.

A file is a run when it is an object with "program": "lamps-stats", a "context" object and a
"rows" list of objects, each with a name of its own. The fields a script uses of a row are
checked as the file is read, so that a malformed file ends in one line that says what is
wrong, never in a traceback.

A run holds figures: throughput, latency (both by difference of loops, each with whether it
adds up) and the report's own, as many as lamps-stats measured (--figures), each row's under
"figures". A run of version 1.0 holds the report's figure alone, at the row's top level, and
its headline is the minimum of the rounds where a later run's is the 10th percentile (p10).
A script reads one figure of every run it is given (choose_figure): --figure, or by default
the first run's scored one.
"""

import argparse
import errno
import json
import math
import os
import re
import sys
import tempfile
from datetime import datetime, timezone


class RunError(Exception):
    """A file that cannot be read as a lamps-stats run; the message is one line naming it."""


FIGURES = ("throughput", "latency", "report")
# What each figure is, as lamps-stats' console tells it.
FIGURE_TEXTS = {
    "throughput": "ticks per iteration of two calls, each free to overlap the others",
    "latency": "ticks per iteration of two calls, each call's value made from the text the call before it wrote",
    "report": "ticks per iteration of two calls, the report's own figure: a loop of them less an empty loop",
}
# A figure's headline, the one to rank on, in words by its key: a 1.0 run's min, a later one's p10.
HEADLINES = {"p10": "10th percentile", "min": "minimum"}


def fail(program, message):
    """Ends a script the way every bad input ends: one line on stderr, status 2."""
    print(f"{os.path.basename(program)}: {message}", file=sys.stderr)
    sys.exit(2)


class Arguments(argparse.ArgumentParser):
    """The scripts' option parser: bad input ends as every bad input does (fail), in one line."""

    def error(self, message):
        fail(self.prog, message)


def new_file_mode():
    """The mode a file created here gets: 0666 less the umask."""
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask


def write_whole(path, write, binary=False):
    """Writes path through a file beside it, which write(file) fills, renamed over path when
    complete and given a new file's mode (the temporary one is private): a failure leaves path
    as it was, and nothing beside it."""
    directory = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(dir=directory, prefix="." + os.path.basename(path) + "-")
    try:
        with os.fdopen(handle, "wb" if binary else "w", **({} if binary else {"encoding": "utf-8"})) as f:
            write(f)
        os.chmod(temporary, new_file_mode())
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def write_out(program, text, what):
    """Writes text and a line end to standard output. A reader that has gone away (| head) ends
    the output quietly; any other failure (a full disc, a closed standard output) ends the
    script with one line on stderr, "cannot write <what>", and status 1."""
    try:
        if sys.stdout is None:  # started with standard output closed
            raise OSError(errno.EBADF, os.strerror(errno.EBADF))
        sys.stdout.write(text + "\n")
        sys.stdout.flush()
    except OSError as e:
        if sys.stdout is not None:
            # What could not be written stays buffered; Python would try it again on the way
            # out and complain a second time.
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        if isinstance(e, BrokenPipeError):
            return
        print(f"{os.path.basename(program)}: cannot write {what}: {e.strerror or e}", file=sys.stderr)
        sys.exit(1)


def _no_constant(name):
    # NaN and Infinity are not JSON, though Python's reader accepts them by default.
    raise ValueError(f"{name} is not a JSON number")


def load(path):
    """The run in the file at path, as a Run; raises RunError."""
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        raise RunError(f"{path}: cannot read: {e.strerror or e}") from None
    except UnicodeDecodeError:
        raise RunError(f"{path}: not JSON (not UTF-8 text)") from None
    try:
        data = json.loads(text, parse_constant=_no_constant)
    except json.JSONDecodeError as e:
        raise RunError(f"{path}: not JSON ({e.msg} at line {e.lineno} column {e.colno})") from None
    except (ValueError, RecursionError) as e:
        raise RunError(f"{path}: not JSON ({e})") from None
    if (not isinstance(data, dict) or data.get("program") != "lamps-stats"
            or not isinstance(data.get("context"), dict) or not isinstance(data.get("rows"), list)):
        raise RunError(f'{path}: not a lamps-stats run (an object with "program": "lamps-stats", '
                       f'a "context" object and a "rows" list)')
    return Run(path, data)


def _major_version(path, data):
    """The run's major version: 1 for a run of lamps-stats 1.0 or of one older, which wrote none."""
    version = data.get("version")
    if version is None:
        return 1
    match = re.fullmatch(r"(\d+)(\.\d+)*", version) if isinstance(version, str) else None
    if match is None:
        raise RunError(f'{path}: "version" is not a version such as "2.0"')
    return int(match.group(1))


def choose_figure(runs, asked=None):
    """The figure to read of every run: the one asked for, else the first run's scored figure
    (a 1.0 run's is report; where no run measured anything, throughput, lamps-stats' first).
    Raises RunError naming the first run that measured rows but holds no such figure."""
    figure = asked or next((run.scored_by for run in runs if run.scored_by), FIGURES[0])
    for run in runs:
        if not run.holds(figure):
            held = ", ".join(run.figures) if run.figures else "none"
            older = " (a run of lamps-stats 1.0)" if run.major_version < 2 else ""
            raise RunError(f"{run.path}: no {figure} figure, the run holds {held}{older}; "
                           f"--figure chooses one that every run given holds")
    return figure


class Run:
    def __init__(self, path, data):
        self.path = path
        self.major_version = _major_version(path, data)
        self.context = Context(data["context"], self.major_version)
        self.figures, self.scored_by = self._figures(data["context"])
        self.headline = "p10" if self.major_version >= 2 else "min"
        self.rows = []
        seen = set()
        for number, row in enumerate(data["rows"], 1):
            if not isinstance(row, dict):
                raise RunError(f"{path}: row {number} is not an object")
            name = row.get("name")
            if not isinstance(name, str) or not name.strip():
                raise RunError(f"{path}: row {number} has no name")
            if name in seen:
                raise RunError(f'{path}: two rows are named "{name}"')
            seen.add(name)
            self.rows.append(Row(path, row, self.figures if self.major_version >= 2 else None))

    def _figures(self, context):
        """(the figures the run holds, in its order, the one it is scored by); a run that only
        verified holds none, and is scored by None."""
        if self.major_version < 2:
            return ["report"], "report"
        figures = context.get("figures")
        if figures is None:
            return [], None
        if (not isinstance(figures, list) or not all(isinstance(f, str) and f for f in figures)
                or len(set(figures)) != len(figures)):
            raise RunError(f'{self.path}: "figures" of the context is not a list of distinct names or null')
        scored = context.get("scored_by")
        return figures, scored if scored in figures else figures[0] if figures else None

    def holds(self, figure):
        """Whether every measured row has this figure (true of a run with no measured row)."""
        return figure in self.figures or not any(row.measured for row in self.rows)

    def row(self, name):
        return next((row for row in self.rows if row.name == name), None)

    def adds_up_tolerance_text(self):
        """"more than 5 % of the figure and more than 0.1 tick", the run's, or None."""
        difference = self.context.fields.get("difference")
        tolerance = difference.get("adds_up_tolerance") if isinstance(difference, dict) else None
        if not isinstance(tolerance, dict) or not all(_is_number(tolerance.get(k)) for k in ("pct", "ticks")):
            return None
        return f"more than {tolerance['pct']:g} % of the figure and more than {tolerance['ticks']:g} tick"

    def unrolls(self):
        """The copies of the iteration in each loop of the figures by difference, [4, 8, 16], or
        None where the run does not say."""
        difference = self.context.fields.get("difference")
        unrolls = difference.get("unrolls") if isinstance(difference, dict) else None
        if isinstance(unrolls, list) and len(unrolls) == 3 and all(isinstance(u, int) for u in unrolls):
            return unrolls
        return None


def _is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


class Figure:
    """One figure of a measured row, checked when the run is read: samples (at least one), the
    headline (p10, or a 1.0 run's min), minimum and median; a maximum, core cycles and LAMPs of
    the headline where the run has them; for a figure by difference whether it adds up and the
    medians of its two pairs of loops (smaller_pair, larger_pair), None for the report's."""

    def __init__(self, row, name, fields, headline, prefix):
        self.name = name
        self._row, self._fields, self._prefix = row, fields, prefix
        self.samples = self._samples()
        self.value = self._number(headline)
        self.min = self._number("min")
        self.median = self._number("median")
        self.max = self._optional_number("max")
        self.core_cycles = self._optional_number("core_cycles_" + headline)
        self.lamps = self._optional_number("lamps_" + headline)
        adds_up = fields.get("adds_up")
        if adds_up is not None and not isinstance(adds_up, bool):
            raise self._error('"adds_up" is not true, false or null')
        self.adds_up = adds_up
        self.smaller_pair = self._optional_number("smaller_pair")
        self.larger_pair = self._optional_number("larger_pair")

    def _error(self, message):
        return self._row._error(self._prefix + message)

    def _number(self, key):
        value = self._fields.get(key)
        if not _is_number(value):
            raise self._error(f'"{key}" is not a number')
        return float(value)

    def _optional_number(self, key):
        value = self._fields.get(key)
        if value is None:
            return None
        if not _is_number(value):
            raise self._error(f'"{key}" is not a number or null')
        return float(value)

    def _samples(self):
        """Cycles per iteration, one per round."""
        value = self._fields.get("samples")
        if not isinstance(value, list) or not all(_is_number(v) for v in value):
            raise self._error('"samples" is not a list of numbers')
        if not value:
            raise self._error('"samples" is empty though the row is measured')
        return [float(v) for v in value]


class Row:
    """One routine of a run, checked when the run is read: a status; where measured, each
    figure of the run (Figure); a footprint that is a positive number or null (or none given: a
    library call); the digest of its bytes where the run has it (runs of an older lamps-stats
    have none). figures is the run's list of figures, or None for a 1.0 run, whose row holds the
    report's figure at its top level."""

    def __init__(self, path, fields, figures):
        self.path = path
        self.fields = fields
        self.name = fields["name"]
        self.status = self._text("status")
        self.kind = self._text("kind", "contender")
        self.family = self._text("family", "report" if self.kind == "report" else "other")
        problem = fields.get("problem")
        self.problem = problem if isinstance(problem, str) and problem else None
        self.footprint = self._footprint()
        self.figures = self._figures(figures) if self.measured else {}
        digest = fields.get("digest")
        if digest is not None and (not isinstance(digest, str) or not digest):
            raise self._error('"digest" is not a string or null')
        self.digest = digest

    def figure(self, name):
        """The row's figure of that name, or None where it was not measured."""
        return self.figures.get(name)

    @property
    def floor(self):
        """One of the floor's reference rows: it converts nothing and is not verified."""
        return self.kind == "floor"

    @property
    def measured(self):
        return self.status == "measured"

    def _error(self, message):
        return RunError(f'{self.path}: row "{self.name}": {message}')

    def _text(self, key, default=None):
        value = self.fields.get(key, default)
        if not isinstance(value, str):
            raise self._error(f'"{key}" is not a string')
        return value

    def _footprint(self):
        """Bytes, or None where the run has none for the row (a library call)."""
        value = self.fields.get("footprint")
        if value is None:
            return None
        if not _is_number(value) or value <= 0:
            raise self._error('"footprint" is not a positive number or null')
        return float(value)

    def _figures(self, names):
        """name -> Figure, for a measured row."""
        if names is None:
            return {"report": Figure(self, "report", self.fields, "min", "")}
        held = self.fields.get("figures")
        if not isinstance(held, dict):
            raise self._error('"figures" is not an object though the row is measured')
        figures = {}
        for name in names:
            if not isinstance(held.get(name), dict):
                raise self._error(f'no {name} figure though the row is measured')
            figures[name] = Figure(self, name, held[name], "p10", f"{name}: ")
        return figures


class Context:
    """Where and when the run was made; any field may be missing, which reads as unknown (runs
    of an older lamps-stats have no signature, system, CPU count or build)."""

    def __init__(self, fields, major_version=1):
        self.fields = fields
        self.major_version = major_version

    def _text(self, key):
        value = self.fields.get(key)
        return value.strip() if isinstance(value, str) and value.strip() else None

    @property
    def cpu(self):
        return self._text("cpu")

    @property
    def core_cycles_per_tick(self):
        """The median of the rounds' estimates, or None."""
        return self._clock("median")

    def _object(self, key):
        value = self.fields.get(key)
        return value if isinstance(value, dict) else {}

    @property
    def signature(self):
        """"AuthenticAMD family 23 model 1 stepping 2", as much of it as the run has; None."""
        cpuid = self._object("cpuid")
        vendor = cpuid.get("vendor") if isinstance(cpuid.get("vendor"), str) else None
        parts = [vendor] if vendor else []
        for key in ("family", "model", "stepping"):
            value = cpuid.get(key)
            if isinstance(value, int) and not isinstance(value, bool):
                parts.append(f"{key} {value}")
        return " ".join(parts) or None

    @property
    def hypervisor(self):
        """True, False, or None where the run does not say."""
        value = self.fields.get("hypervisor")
        return value if isinstance(value, bool) else None

    @property
    def hypervisor_vendor(self):
        """The hypervisor's own name for itself ("KVMKVMKVM"), or None where the run does not say."""
        return self._text("hypervisor_vendor")

    @property
    def extensions(self):
        """The extensions the machine offers, as lamps-stats names them (["SSE2", ..., "GFNI"]), or
        None where the run does not say (runs of an older lamps-stats)."""
        value = self.fields.get("extensions")
        if isinstance(value, list) and all(isinstance(name, str) for name in value):
            return value
        return None

    @property
    def commit(self):
        """The commit lamps-stats was built from ("cdc0587", "cdc0587-dirty"), or None where the
        run does not say or names none ("unknown")."""
        commit = self._object("build").get("commit")
        return commit if isinstance(commit, str) and commit and commit != "unknown" else None

    @property
    def version(self):
        """lamps-stats' version as the run names it in its build ("2.0"), or None."""
        version = self._object("build").get("version")
        return version if isinstance(version, str) and version else None

    @property
    def system(self):
        """"Linux 6.1.0-18-amd64", "Windows 10.0.19045 under Wine 8.0 on Linux 6.1.0"; None."""
        system = self._object("os")
        words = [system.get(key) for key in ("name", "version") if isinstance(system.get(key), str)]
        if not words:
            return None
        wine = system.get("wine")
        return " ".join(words) + (f" under Wine {wine}" if isinstance(wine, str) and wine else "")

    @property
    def logical_cpus(self):
        return self._count("logical_cpus")

    @property
    def build(self):
        """"lamps-stats 1.0 cdc0587", or None where the run does not say."""
        build = self._object("build")
        words = [build.get(key) for key in ("version", "commit") if isinstance(build.get(key), str)]
        return "lamps-stats " + " ".join(words) if words else None

    def machine(self):
        """Everything the run tells of its machine and build, in one line, brand string first."""
        return "; ".join([self.cpu or "unknown CPU"] + self.machine_details())

    def machine_details(self):
        """What the run tells of its machine and build beyond the brand string, as parts."""
        parts = []
        under = "under a hypervisor" + (f" ({self.hypervisor_vendor})" if self.hypervisor_vendor else "")
        if self.signature:
            parts.append(self.signature + (", " + under if self.hypervisor else ""))
        elif self.hypervisor:
            parts.append(under)
        if self.system:
            parts.append(self.system)
        if self.logical_cpus:
            parts.append(f"{self.logical_cpus} logical CPU" + ("s" if self.logical_cpus != 1 else ""))
        if self.build:
            parts.append(self.build)
        if self.date:
            parts.append(self.date)
        return parts

    @property
    def date(self):
        """The start of the run as "2026-12-18 17:40 UTC" where it parses, else as written."""
        text = self._text("date")
        if text is None:
            return None
        try:
            moment = datetime.fromisoformat(text.replace("Z", "+00:00"))
        except ValueError:
            return text
        if moment.tzinfo is not None:
            moment = moment.astimezone(timezone.utc)
            return moment.strftime("%Y-%m-%d %H:%M UTC")
        return moment.strftime("%Y-%m-%d %H:%M")

    def _count(self, key):
        value = self.fields.get(key)
        return value if isinstance(value, int) and not isinstance(value, bool) and value > 0 else None

    @property
    def repetitions(self):
        return self._count("repetitions")

    @property
    def iterations(self):
        """The iterations every row's loops of the report's figure ran, or None: sized per row
        ("auto"), unknown, or a run without the report's figure."""
        return self._count("iterations")

    @property
    def sized_per_row(self):
        """Whether the run sized each row's loops: the report figure's with "auto"; the loops of
        the figures by difference always are."""
        if self.major_version >= 2:
            return isinstance(self.fields.get("figures"), list) and self.iterations is None
        return self.fields.get("iterations") == "auto"

    def loops_text(self, between=" × "):
        """"41 repetitions, loops sized per row", "41 repetitions × 10,000 iterations" (a 1.0 run;
        between joins its two parts), "41 repetitions, loops sized per row, the report's of
        200,000 iterations"; None where unknown."""
        if not self.repetitions:
            return None
        if self.major_version >= 2:
            if not isinstance(self.fields.get("figures"), list):
                return None
            text = f"{self.repetitions} repetitions"
            if self.fields.get("figures") != ["report"] or self.sized_per_row:
                text += ", loops sized per row"
            if self.iterations:
                text += (", the report's of " if text.endswith("row") else between) + f"{self.iterations:,} iterations"
            return text
        if self.iterations:
            return f"{self.repetitions} repetitions{between}{self.iterations:,} iterations"
        if self.sized_per_row:
            return f"{self.repetitions} repetitions, loops sized per row"
        return None

    def _clock(self, key):
        value = self.fields.get("core_cycles_per_tick")
        return float(value[key]) if isinstance(value, dict) and _is_number(value.get(key)) else None

    @property
    def clock_changed(self):
        return self.fields.get("clock_changed") is True

    def core_cycles_text(self):
        """The run's core cycles per tick: "1.378 (spread 0.4 %)", the median of its rounds; in a
        run of an older lamps-stats, its start and end, "1.013" or "1.013 to 0.950"; None if
        unknown."""
        median = self._clock("median")
        if median is not None:
            spread = self._clock("spread_pct")
            return f"{median:.3f}" + (f" (spread {spread:.1f} %)" if spread is not None else "")
        known = [f"{v:.3f}" for v in (self._clock("start"), self._clock("end")) if v is not None]
        if not known:
            return None
        return known[0] if len(set(known)) == 1 else " to ".join(known)

    def summary(self):
        """One line: CPU, date, core cycles per tick, repetitions and iterations, as known."""
        parts = [self.cpu or "unknown CPU"]
        if self.date:
            parts.append(self.date)
        cycles = self.core_cycles_text()
        if cycles:
            parts.append(f"{cycles} core cycles per tick")
        loops = self.loops_text()
        if loops:
            parts.append(loops)
        return " · ".join(parts)
