"""Reading a saved lamps-stats run (the statistics program's JSON output) for the scripts that
look at runs.

A file is a run when it is an object with "program": "lamps-stats", a "context" object and a
"rows" list of objects, each with a name of its own. The fields a script uses of a row are
checked as the file is read, so that a malformed file ends in one line that says what is
wrong, never in a traceback.
"""

import errno
import json
import math
import os
import sys
from datetime import datetime, timezone


class RunError(Exception):
    """A file that cannot be read as a lamps-stats run; the message is one line naming it."""


def fail(program, message):
    """Ends a script the way every bad input ends: one line on stderr, status 2."""
    print(f"{os.path.basename(program)}: {message}", file=sys.stderr)
    sys.exit(2)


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


class Run:
    def __init__(self, path, data):
        self.path = path
        self.context = Context(data["context"])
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
            self.rows.append(Row(path, row))

    def row(self, name):
        return next((row for row in self.rows if row.name == name), None)


def _is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


class Row:
    """One routine of a run, checked when the run is read: a status; where measured, samples
    (at least one), a minimum and a median; a footprint that is a positive number or null (or
    none given: a library call); a LAMPs minimum where it has one; the digest of its
    bytes where the run has it (runs of an older lamps-stats have none)."""

    def __init__(self, path, fields):
        self.path = path
        self.fields = fields
        self.name = fields["name"]
        self.status = self._text("status")
        self.kind = self._text("kind", "contender")
        self.family = self._text("family", "report" if self.kind == "report" else "other")
        problem = fields.get("problem")
        self.problem = problem if isinstance(problem, str) and problem else None
        self.footprint = self._footprint()
        self.samples = self._samples()
        self.min = self._number("min") if self.measured else None
        self.median = self._number("median") if self.measured else None
        self.lamps_min = self._optional_number("lamps_min") if self.measured else None
        self.core_cycles_min = self._optional_number("core_cycles_min") if self.measured else None
        digest = fields.get("digest")
        if digest is not None and (not isinstance(digest, str) or not digest):
            raise self._error('"digest" is not a string or null')
        self.digest = digest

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

    def _number(self, key):
        value = self.fields.get(key)
        if not _is_number(value):
            raise self._error(f'"{key}" is not a number')
        return float(value)

    def _optional_number(self, key):
        value = self.fields.get(key)
        if value is None:
            return None
        if not _is_number(value):
            raise self._error(f'"{key}" is not a number or null')
        return float(value)

    def _footprint(self):
        """Bytes, or None where the run has none for the row (a library call)."""
        value = self.fields.get("footprint")
        if value is None:
            return None
        if not _is_number(value) or value <= 0:
            raise self._error('"footprint" is not a positive number or null')
        return float(value)

    def _samples(self):
        """Cycles per iteration, one per repetition; at least one where the row is measured."""
        value = self.fields.get("samples", None if self.measured else [])
        if not isinstance(value, list) or not all(_is_number(v) for v in value):
            raise self._error('"samples" is not a list of numbers')
        if self.measured and not value:
            raise self._error('"samples" is empty though the row is measured')
        return [float(v) for v in value]


class Context:
    """Where and when the run was made; any field may be missing, which reads as unknown (runs
    of an older lamps-stats have no signature, system, CPU count or build)."""

    def __init__(self, fields):
        self.fields = fields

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
        if self.signature:
            parts.append(self.signature + (", under a hypervisor" if self.hypervisor else ""))
        elif self.hypervisor:
            parts.append("under a hypervisor")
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
        """The iterations every row's loops ran, or None: sized per row ("auto") or unknown."""
        return self._count("iterations")

    @property
    def sized_per_row(self):
        return self.fields.get("iterations") == "auto"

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
        if self.repetitions and self.iterations:
            parts.append(f"{self.repetitions} repetitions × {self.iterations:,} iterations")
        elif self.repetitions and self.sized_per_row:
            parts.append(f"{self.repetitions} repetitions, loops sized per row")
        return " · ".join(parts)
