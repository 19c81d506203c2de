"""lamps-stats as a user runs it, and the test program that links planted contenders into it.

STATS names lamps-stats, STATS_PLANTED the planted program, STATS_OWN lamps-stats as built with
a copy of each template added (a routine in assembly and one in C++), CONTENDER_TABLE the program
that lists the hand-written rows and whether each runs here, LAMPS the report program (its
measurement code is compared with lamps-stats's). STATS_RUNNER, a ;-separated command, runs
them where they do not run natively (the .exe builds under Wine); for those, STATS_LINUX and
STATS_OWN_LINUX name the Linux builds, whose data the C++ routines' table bytes are read from
(PE records no sizes of data). STATS_OBJECTS and STATS_OWN_OBJECTS name the libraries (joined by
the path separator) the two programs link their contenders from, whose relocations show what
data each routine reads; STATS_TEN_OBJECTS those of the ten and the floor; STATS_OBJECTS_LINUX and
STATS_OWN_OBJECTS_LINUX the Linux builds'. Runs use --repetitions 1 or 2 and a --filter where
the figures do not matter (5 where the planted rows' digits need a spread), and independent
runs go concurrently.
"""

import concurrent.futures
import contextlib
import csv
import datetime
import errno
import io
import json
import math
import os
import pty
import re
import resource
import select
import shutil
import signal
import stat
import statistics
import subprocess
import tempfile
import time
import unittest

from planted import feature_names, pattern, planted
from readings import (FILLER, INSTRUCTION, built_commit, code_bytes_read, code_contents, code_span, code_symbols,
                      disassemble, relocated_fields, run, symbols, table_bytes_read, table_rows)
from report import ROWS

HERE = os.path.dirname(__file__)
BUILD = os.path.join(HERE, "..", "..", "build")
STATS = os.environ.get("STATS", os.path.join(BUILD, "lamps-stats"))
PLANTED = os.environ.get("STATS_PLANTED", os.path.join(BUILD, "tests", "stats", "lamps-stats-planted"))
OWN = os.environ.get("STATS_OWN", os.path.join(BUILD, "tests", "stats", "lamps-stats-own"))
CONTENDER_TABLE = os.environ.get("CONTENDER_TABLE", os.path.join(BUILD, "tests", "contenders", "contender_table"))
STATS_LINUX = os.environ.get("STATS_LINUX")
OWN_LINUX = os.environ.get("STATS_OWN_LINUX")


def libraries(variable, *default):
    """The libraries the environment variable names, joined by the path separator."""
    value = os.environ.get(variable)
    return value.split(os.pathsep) if value else [os.path.join(BUILD, *path) for path in default]


STATS_OBJECTS = libraries("STATS_OBJECTS", ("contenders", "libcontenders.a"),
                          ("contenders", "renditions", "librenditions.a"))
OWN_OBJECTS = libraries("STATS_OWN_OBJECTS", ("tests", "contenders", "libown_contenders.a"),
                        ("contenders", "renditions", "librenditions.a"))
TEN_OBJECTS = libraries("STATS_TEN_OBJECTS", ("convert", "libconvert.a"), ("stats", "libfloor.a"))
STATS_OBJECTS_LINUX = libraries("STATS_OBJECTS_LINUX")
OWN_OBJECTS_LINUX = libraries("STATS_OWN_OBJECTS_LINUX")
LAMPS = os.environ.get("LAMPS", os.path.join(BUILD, "lamps"))
RUNNER = [part for part in os.environ.get("STATS_RUNNER", "").split(";") if part]
WINDOWS = STATS.lower().endswith(".exe")
UMASK = os.umask(0)
os.umask(UMASK)

TEN = ["BIN$", "pbin2", "tsDw2Bin", "tsDw2BinKR", "Tessivane", "BinTolvo", "b2aHarnuAt", "QwordMmx",
       "dw2binstr", "dw2bin_ex"]
ITERATIONS = 10_000_000


# What the planted program hides: plantedUnsupported needs AVX2, and faults when called.
HIDING_AVX2 = {"LAMPS_HIDE_CPU_FEATURES": "AVX2"}


def stats(*arguments, program=None, env=None, **options):
    environment = dict(os.environ, **env) if env else None
    return subprocess.run(RUNNER + [program or STATS] + list(arguments), capture_output=True, timeout=300,
                          stdin=subprocess.DEVNULL, env=environment, **options)


def kernel_cpuinfo():
    """The fields of the first processor in /proc/cpuinfo."""
    fields = {}
    with open("/proc/cpuinfo", encoding="utf-8") as f:
        for line in f:
            if not line.strip():
                break
            key, _, value = line.partition(":")
            fields[key.strip()] = value.strip()
    return fields


# The floor's rows in their order, each with the feature its store needs (stats/floor.cpp), as
# the kernel's flags and LAMPS_HIDE_CPU_FEATURES name it: a row whose store the processor lacks
# is left out.
FLOOR_ROWS = [("floorCall", None), ("floorStore/ymm", "AVX"), ("floorStore/xmm", "SSE2"), ("floorStore/dword", None),
              ("floorChain", None)]
FLOOR_SYMBOLS = {"floorCall": "floorCall", "floorStore/ymm": "floorStoreYmm", "floorStore/xmm": "floorStoreXmm",
                 "floorStore/dword": "floorStoreDword", "floorChain": "floorChain"}
CPU_FLAGS = {flag.upper() for flag in kernel_cpuinfo().get("flags", "").split()}
FLOOR = [name for name, needs in FLOOR_ROWS if needs is None or needs in CPU_FLAGS]


def allowed_cpus(fewest):
    """The CPUs this process may run on, in order; the test is skipped where they are fewer."""
    allowed = sorted(os.sched_getaffinity(0))
    if len(allowed) < fewest:
        raise unittest.SkipTest(f"this process may use {len(allowed)} CPU{'s' if len(allowed) != 1 else ''}, "
                                f"the test needs {fewest}")
    return allowed


def concurrently(function, items):
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        return list(pool.map(function, items))


def json_run(*arguments, program=None, env=None):
    proc = stats("--format", "json", *arguments, program=program, env=env)
    return proc, json.loads(proc.stdout) if proc.stdout else None


# The figures of a run by default, and what each holds in JSON and CSV (docs/formats.md): the
# aggregates, then a figure by difference its loops' trips and pairs, the report's its
# iterations.
DEFAULT_FIGURES = ["throughput", "latency"]
AGGREGATES = ["p10", "min", "median", "max", "err_pct", "core_cycles_p10", "lamps_p10", "lamps_median"]
BY_DIFFERENCE = ["trips", "smaller_pair", "larger_pair", "adds_up"]
FIGURE_KEYS = {"throughput": AGGREGATES + ["spread"] + BY_DIFFERENCE + ["samples"],
               "latency": AGGREGATES + ["spread"] + BY_DIFFERENCE + ["samples"],
               "report": AGGREGATES + ["spread", "iterations", "samples"]}
ROW_KEYS = ["name", "kind", "family", "status", "verified", "footprint", "digest", "symbol", "needs", "traits",
            "figures", "problem"]


def csv_header(figures):
    """The CSV columns of a run of these figures."""
    columns = ["name", "kind", "family", "status", "footprint"]
    for figure in figures:
        columns += [figure + "_" + c for c in AGGREGATES + (["iterations"] if figure == "report" else BY_DIFFERENCE)]
    return columns + ["digest", "clock_changed", "problem"]


def sampled(row, rounds):
    """Whether the row was measured, each of its figures over the rounds given."""
    figures = row["figures"] or {}
    return (row["status"] == "measured" and bool(figures)
            and all(f is not None and len(f["samples"]) == rounds for f in figures.values()))


class BadInput(unittest.TestCase):
    """Every bad command line: one line on stderr naming the problem and pointing to --help,
    status 2, nothing on stdout, no file; and nothing is measured (no progress, no wait)."""

    def test_each_is_refused_before_anything_runs(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(lambda: os.rmdir(folder))
        out = os.path.join(folder, "results.json")
        cases = [
            (["--bogus"], "unknown option --bogus"),
            (["results.json"], "unexpected argument results.json"),
            # Named in the order given: the first word that is no option, the unknown options.
            (["one", "two"], "unexpected argument one ("),
            (["-r", "3"], ": unknown option -r ("),
            (["--fast", "--quiet"], ": unknown options --fast --quiet ("),
            (["--repetitions"], "--repetitions needs a value"),
            (["--filter"], "--filter needs a value"),
            (["--out"], "--out needs a value"),
            (["--cpu"], "--cpu needs a value"),
            (["--format"], "--format needs a value"),
            (["--filter", "--cpu", "3"], "--filter needs a value"),
            (["--repetitions", "0"], "--repetitions 0: must be 1 to 1000"),
            (["--repetitions", "-3"], "--repetitions -3: must not be negative"),
            (["--repetitions=-3"], "--repetitions -3: must not be negative"),
            (["--repetitions", "many"], "--repetitions 'many': not a whole number"),
            (["--repetitions", "1.5"], "--repetitions '1.5': not a whole number"),
            (["--repetitions", "1001"], "--repetitions 1001: must be 1 to 1000"),
            (["--repetitions", "99999999999"], "--repetitions 99999999999: too large"),
            (["--repetitions", "2", "--repetitions", "3"], "--repetitions given more than once"),
            (["--filter", "("], "--filter (: not a valid regular expression"),
            (["--filter", "[a"], "--filter [a: not a valid regular expression"),
            (["--filter", "nothing_by_this_name"], "--filter nothing_by_this_name: matches no row"),
            (["--filter", "BIN$"], "--filter BIN$: matches no row ($ anchors the end of the name: BIN$ is "
                                   "'BIN\\$')"),
            (["--filter", "^bin"], "--filter ^bin: matches no row (names are matched case-sensitively; in "
                                   "another case it would match BIN$)"),
            # The compiler's own words would say "Mismatched '(' and ')'" for each of these.
            (["--filter", "*"], "--filter *: not a valid regular expression (*, +, ? or {} with nothing before it "
                                "to repeat)"),
            (["--filter", "a|+"], "(*, +, ? or {} with nothing before it to repeat)"),
            (["--filter", "a)"], "--filter a): not a valid regular expression (a ) without its ()"),
            (["--filter", "[(]("], "--filter [(](: not a valid regular expression (a ( without its ))"),
            # Beyond what the compiler's recursion takes.
            (["--filter", "x" * 20000], "--filter: too long (20000 characters; at most 1000)"),
            # A value's control characters are shown escaped: the message stays one line.
            (["--filter", "x\ny"], "--filter x\\ny: matches no row"),
            (["--format", ""], "--format '': must be console, json or csv"),
            (["--", "--help"], "unexpected argument --help (lamps-stats takes options only)"),
            (["--format", "xml"], "--format xml: must be console, json or csv"),
            (["--out", os.path.join(folder, "missing", "results.json")], "does not exist"),
            (["--out", folder], "is a folder, not a file"),
            (["--cpu", "4096"], "--cpu 4096: no such CPU: this machine has CPUs 0 to"),
            (["--cpu", "-1"], "--cpu -1: must not be negative"),
            (["--cpu", "first"], "--cpu 'first': not a whole number"),
            (["--iterations"], "--iterations needs a value"),
            (["--figures", "report", "--iterations", "999"], "--iterations 999: must be 1000 to 100000000, or auto"),
            (["--figures", "report", "--iterations", "100000001"],
             "--iterations 100000001: must be 1000 to 100000000, or auto"),
            (["--figures", "report", "--iterations", "-5"], "--iterations -5: must not be negative"),
            (["--figures", "report", "--iterations", "automatic"], "--iterations 'automatic': not a whole number"),
            # --iterations counts the report figure's loops alone: a run without it has none.
            (["--iterations", "25000"], "--iterations sizes the report figure's loops, which this run does not "
                                        "measure: add report to --figures"),
            (["--iterations", "auto", "--figures", "throughput,latency"], "--iterations sizes the report figure's "
                                                                          "loops, which this run does not measure"),
            # The figures: names joined by commas, each once, none left empty.
            (["--figures"], "--figures needs a value"),
            (["--figures", "--repetitions", "3"], "--figures needs a value"),
            (["--figures", "speed"], "--figures speed: speed is no figure (throughput, latency or report, joined by "
                                     "commas)"),
            (["--figures", "Latency"], "--figures Latency: Latency is no figure"),
            (["--figures", "throughput latency"], "--figures throughput latency: throughput latency is no figure"),
            (["--figures", ""], "--figures '': '' is no figure"),
            (["--figures", "throughput,"], "--figures throughput,: '' is no figure"),
            (["--figures", ",latency"], "--figures ,latency: '' is no figure"),
            (["--figures", "throughput,,latency"], "--figures throughput,,latency: '' is no figure"),
            (["--figures", "latency,report,latency"], "--figures latency,report,latency: latency given twice"),
            (["--figures", "latency", "--figures", "report"], "--figures given more than once"),
            # A run that only verifies takes no count of rounds, figures or iterations, in either
            # order.
            (["--verify-only", "--repetitions", "3"], "--repetitions and --verify-only: a run that only verifies "
                                                      "times nothing"),
            (["--iterations", "25000", "--verify-only"], "--iterations and --verify-only: a run that only verifies "
                                                         "times nothing"),
            (["--verify-only", "--iterations", "auto"], "--iterations and --verify-only"),
            (["--verify-only", "--figures", "latency"], "--figures and --verify-only: a run that only verifies "
                                                        "times nothing"),
            (["--figures", "report", "--verify-only"], "--figures and --verify-only"),
            (["--filter", "--verify-only"], "--filter needs a value"),
            (["--verify-only", "--filter", "nothing_by_this_name"], "--filter nothing_by_this_name: matches no row"),
            (["--verify-only", "--format", "xml"], "--format xml: must be console, json or csv"),
            # A pair: two names, each a row's whole name, and not with a filter.
            (["--pair"], "--pair needs a value"),
            (["--pair", "BIN$"], "--pair BIN$: must be two row names joined by a comma"),
            (["--pair", "BIN$,pbin2,tsDw2Bin"], "--pair BIN$,pbin2,tsDw2Bin: must be two row names joined by a comma"),
            (["--pair", ",pbin2"], "--pair ,pbin2: must be two row names joined by a comma"),
            (["--pair", "BIN$,BIN$"], "--pair BIN$,BIN$: names BIN$ twice"),
            (["--pair", "BIN$,pbin"], "--pair pbin: names no row"),
            (["--pair", "BIN,pbin2"], "--pair BIN: names no row"),
            (["--pair", "BIN$,pbin2", "--filter", "BIN"], "--pair and --filter: give one of them"),
            (["--verify-only", "--pair", "BIN$,nothing"], "--pair nothing: names no row"),
        ]
        if not WINDOWS:
            # A folder nobody may create files in, root included.
            cases.append((["--out", "/sys/results.json"], "cannot write in the folder /sys"))
        # Each case again with a good --out: a refused run leaves no file there either.
        runs = [(arguments, expected) for arguments, expected in cases]
        runs += [(["--out", out] + arguments, expected) for arguments, expected in cases
                 if "--out" not in arguments and "--out=" not in "".join(arguments)]
        results = concurrently(lambda case: stats(*case[0]), runs)
        for (arguments, expected), proc in zip(runs, results):
            with self.subTest(arguments=arguments):
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertEqual(proc.stdout, b"")
                lines = proc.stderr.decode().splitlines()
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].startswith("lamps-stats: "), lines[0])
                self.assertIn(expected, lines[0])
                self.assertTrue(lines[0].endswith("(see lamps-stats --help)"), lines[0])
        self.assertEqual(os.listdir(folder), [])

    @unittest.skipIf(WINDOWS, "taskset is Linux's")
    def test_a_cpu_the_process_may_not_use(self):
        allowed = allowed_cpus(2)
        held, other = allowed[0], allowed[-1]
        proc = subprocess.run(["taskset", "-c", str(held), STATS, "--cpu", str(other)], capture_output=True,
                              timeout=60)
        self.assertEqual(proc.returncode, 2)
        self.assertEqual(proc.stdout, b"")
        self.assertEqual(proc.stderr.decode(), f"lamps-stats: --cpu {other}: not allowed for this process (allowed: "
                                               f"{held}) (see lamps-stats --help)\n")

    def test_help(self):
        proc = stats("--help")
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(proc.stderr, b"")
        text = proc.stdout.decode()
        self.assertTrue(text.startswith("Usage: lamps-stats"))
        for option in ["--repetitions N", "--figures LIST", "--iterations N", "--filter REGEX", "--format FORMAT",
                       "--out FILE", "--cpu K", "--verify-only"]:
            self.assertIn(option, text)
        self.assertIn("(default throughput,latency)", text)
        self.assertIn("the ten and the floor run with them", text)  # the filter rule
        self.assertIn("first call", text)                                 # BIN$ and pbin2's tables


class Output(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Two rounds of every row, with the program's defaults but for the count.
        cls.started = datetime.datetime.now(datetime.timezone.utc)
        cls.proc, cls.document = json_run("--repetitions", "2")
        cls.ended = datetime.datetime.now(datetime.timezone.utc)

    def test_json_has_the_context_and_every_sample(self):
        self.assertEqual(self.proc.returncode, 0, self.proc.stderr)
        self.assertEqual(self.proc.stderr, b"")  # not a terminal: no progress either
        document = self.document
        self.assertEqual(document["program"], "lamps-stats")
        self.assertEqual(document["version"], "2.0")
        context = document["context"]
        self.assertEqual(context["repetitions"], 2)
        # The figures that add up, the first scoring the rows; no report figure, so no count of
        # its iterations.
        self.assertEqual((context["figures"], context["scored_by"]), (["throughput", "latency"], "throughput"))
        self.assertEqual(context["difference"], {"unrolls": [4, 8, 16], "runs_per_round": 2,
                                                 "adds_up_tolerance": {"pct": 5.0, "ticks": 0.1}})
        self.assertIsNone(context["iterations"])
        self.assertRegex(context["date"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertIsInstance(context["cpu_pinned"], int)
        # One estimate of the core clock per round; the run's is their median.
        ticks = context["core_cycles_per_tick"]
        self.assertEqual(len(ticks["rounds"]), 2)
        self.assertTrue(all(r > 0 for r in ticks["rounds"]))
        self.assertAlmostEqual(ticks["median"], statistics.median(ticks["rounds"]))
        low, high = sorted(ticks["rounds"])
        self.assertAlmostEqual(ticks["spread_pct"], 0.8 * (high - low) / ticks["median"] * 100)
        self.assertEqual(context["clock_changed"], ticks["spread_pct"] > 3)
        ratio = ticks["median"]

        rows = document["rows"]
        self.assertEqual([row["name"] for row in rows[:10]], TEN)
        kinds = [row["kind"] for row in rows[10:]]
        self.assertEqual(kinds, sorted(kinds, key=["contender", "floor"].index))
        self.assertEqual([row["name"] for row in rows if row["kind"] == "floor"], FLOOR)
        rules = {row["name"]: (symbol, rule) for row, (symbol, _, rule) in zip(rows, ROWS)}
        every_sample = []
        for row in rows:
            # Nothing of a row's figures at its top level: they are under figures, by name.
            self.assertEqual(list(row), ROW_KEYS, row["name"])
            if row["status"] == "unsupported":
                self.assertEqual(row["figures"], {"throughput": None, "latency": None}, row["name"])
                continue  # a processor without a contender's features; the Contenders tests read it
            with self.subTest(row["name"]):
                if row["kind"] == "report":
                    self.assertEqual((row["family"], row["status"]), ("report", "measured"))
                    symbol, rule = rules[row["name"]]
                    footprint = rule.get("fixed") or code_span(symbol, STATS_SYMBOLS, STATS) + rule["added"]
                    self.assertEqual(row["footprint"], footprint)
                footprint = row["footprint"]
                self.assertEqual(row["status"], "measured")
                self.assertIsNone(row["problem"])
                # Verified but for the floor; a digest of its bytes.
                self.assertIs(row["verified"], row["kind"] != "floor")
                self.assertRegex(row["digest"], r"^[0-9a-f]{64}$")
                self.assertEqual(list(row["figures"]), ["throughput", "latency"])
                for name, figure in row["figures"].items():
                    with self.subTest(figure=name):
                        self.assertEqual(list(figure), FIGURE_KEYS[name])
                        # Its loops sized by its pilot, within the bounds of a run's trips.
                        self.assertTrue(100 <= figure["trips"] <= 1_000_000, figure["trips"])
                        samples = figure["samples"]
                        self.assertEqual(len(samples), 2)
                        self.assertTrue(all(isinstance(s, float) for s in samples))
                        every_sample += samples
                        self.assertEqual((figure["min"], figure["max"]), (min(samples), max(samples)))
                        self.assertAlmostEqual(figure["median"], statistics.median(samples))
                        # The 10th percentile and the 25th, interpolated between the rounds.
                        p10 = statistics.quantiles(samples, n=10, method="inclusive")[0]
                        p25 = statistics.quantiles(samples, n=4, method="inclusive")[0]
                        self.assertAlmostEqual(figure["p10"], p10)
                        self.assertAlmostEqual(figure["spread"], p25 - p10)
                        deviation = statistics.median(abs(s - figure["median"]) for s in samples)
                        self.assertAlmostEqual(figure["err_pct"], deviation / abs(figure["median"]) * 100)
                        self.assertAlmostEqual(figure["core_cycles_p10"], figure["p10"] * ratio)
                        if footprint is None or row["kind"] == "floor":  # a library call, or converting nothing
                            self.assertEqual((figure["lamps_p10"], figure["lamps_median"]), (None, None))
                        else:
                            self.assertAlmostEqual(figure["lamps_p10"], figure["p10"] * math.sqrt(footprint))
                            self.assertAlmostEqual(figure["lamps_median"], figure["median"] * math.sqrt(footprint))
                        # Whole ticks between the largest loop and the smallest, over the trips of
                        # the 12 copies between them.
                        for sample in samples:
                            ticks = sample * figure["trips"] * 12
                            self.assertAlmostEqual(ticks, round(ticks), delta=1e-6 * abs(ticks) + 1e-6)
                        # Adds up where the pairs agree within the tolerance the context states
                        # (the planted rows of Figures try its edges).
                        stated = context["difference"]["adds_up_tolerance"]
                        tolerance = max(abs(figure["median"]) * stated["pct"] / 100, stated["ticks"])
                        self.assertIsInstance(figure["adds_up"], bool)
                        self.assertEqual(figure["adds_up"],
                                         abs(figure["larger_pair"] - figure["smaller_pair"]) <= tolerance)
        # The quotient before rounding: whole figures throughout would be rounded ones.
        self.assertTrue(any(s != round(s) for s in every_sample), every_sample)

    def test_json_tells_where_the_run_came_from(self):
        # The processor as the kernel reads it, the system, the CPUs online and the build: what
        # a table of runs from many machines heads its columns with.
        context = self.document["context"]
        cpuinfo = kernel_cpuinfo()
        self.assertEqual(context["cpuid"], {"vendor": cpuinfo["vendor_id"], "family": int(cpuinfo["cpu family"]),
                                            "model": int(cpuinfo["model"]), "stepping": int(cpuinfo["stepping"])})
        self.assertIs(context["hypervisor"], "hypervisor" in cpuinfo["flags"].split())
        self.assertEqual(context["logical_cpus"], os.cpu_count())
        system = context["os"]
        if WINDOWS:
            # Wine says it is Windows; the program says it is Wine, and on which system.
            self.assertEqual(system["name"], "Windows")
            self.assertRegex(system["version"], r"^\d+\.\d+\.\d+$")
            self.assertRegex(system["wine"], r"^\d+\.\S+ on Linux " + re.escape(os.uname().release) + "$")
        else:
            self.assertEqual(system, {"name": "Linux", "version": os.uname().release, "wine": None})
        self.assertEqual(context["build"], {"version": self.document["version"], "commit": built_commit()})
        # The hypervisor names itself where it sets the bit (its vendor string, which the kernel
        # does not show), and only there.
        if context["hypervisor"]:
            self.assertRegex(context["hypervisor_vendor"] or "", r"^[ -~]*$")
        else:
            self.assertIsNone(context["hypervisor_vendor"])

    def test_json_names_the_extensions_the_rows_are_gated_on(self):
        # As the kernel's flags name them (its names in brackets where they differ), in the
        # order rows name what they need; the AVX-512 ones with AVX512F, AVX2 with AVX, as a row
        # needs them.
        kernel = {"SSE3": "PNI", "SSE4.1": "SSE4_1", "SSE4.2": "SSE4_2", "AVX512VBMI2": "AVX512_VBMI2",
                  "AVX512BITALG": "AVX512_BITALG"}
        order = ["SSE2", "SSE3", "SSSE3", "SSE4.1", "SSE4.2", "POPCNT", "MOVBE", "BMI1", "BMI2", "AVX", "AVX2",
                 "AVX512F", "AVX512DQ", "AVX512BW", "AVX512VL", "AVX512VBMI", "AVX512VBMI2", "AVX512BITALG", "GFNI"]
        present = [name for name in order if kernel.get(name, name) in CPU_FLAGS
                   and (not name.startswith("AVX") or "AVX" in CPU_FLAGS)
                   and (not name.startswith("AVX512") or "AVX512F" in CPU_FLAGS)]
        self.assertEqual(self.document["context"]["extensions"], present)
        # What the planted program is told to hide reads as absent, as on a processor without it.
        hidden = {"GFNI", "AVX2"}
        proc, document = json_run("--verify-only", "--filter", "^plantedRight$", program=PLANTED,
                                  env={"LAMPS_HIDE_CPU_FEATURES": ", ".join(sorted(hidden))})
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(document["context"]["extensions"], [name for name in present if name not in hidden])

    def test_the_brand_is_the_kernels_model_name(self):
        # The kernel reads the same CPUID brand string and trims its spaces as the program does.
        # Without a brand string it names the processor from a table of its own, or "unknown".
        name = kernel_cpuinfo().get("model name")
        if not name:
            self.skipTest("/proc/cpuinfo gives no model name")
        if name == "unknown" or re.fullmatch(r"[0-9a-f]{2}/[0-9a-f]{2}", name):
            self.skipTest(f"the processor has no brand string (the kernel calls it {name!r})")
        self.assertEqual(self.document["context"]["cpu"], name)

    def test_the_date_is_when_the_run_began(self):
        # In UTC, to the second, and the same clock as this test's: between the moments before
        # and after the run, a minute either side for a clock stepped meanwhile.
        text = self.document["context"]["date"]
        try:
            date = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc)
        except ValueError as e:
            self.fail(f"{text}: {e}")
        slack = datetime.timedelta(minutes=1)
        self.assertTrue(self.started - slack <= date <= self.ended + slack,
                        f"{date} for a run from {self.started} to {self.ended}")

    def test_version_names_the_build(self):
        proc = stats("--version")
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        self.assertEqual(proc.stdout.decode(), f"lamps-stats 2.0 {built_commit()}\n")
        self.assertIn("--version", stats("--help").stdout.decode())

    def test_console_table(self):
        proc = stats("--repetitions", "1", "--filter", r"BIN\$|^dw2bin(str|_ex)$")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stderr, b"")
        lines = proc.stdout.decode().splitlines()
        self.assertRegex(lines[0], r"^lamps-stats 2\.0 on .+, pinned to CPU \d+$")
        self.assertRegex(lines[1], r"^1 round; by difference: loops of 4, 8 and 16 iterations, 2 runs of each a "
                                   r"round, \d+ to \d+ trips; core cycles per TSC tick: \d+\.\d{3} \(1 round, "
                                   r"spread \d+\.\d %\)$")
        header = lines[3]
        self.assertEqual(header.split(), ["routine", "family", "bytes", "throughput", "median", "err%", "latency",
                                          "median", "err%", "core", "LAMPs", "LAMPs", "median"])
        rows = lines[4:7]
        self.assertEqual([line.split()[0] for line in rows], ["BIN$", "dw2binstr", "dw2bin_ex"])
        # The headings, one of two words, stand two spaces or more apart.
        headings = [(m.start(), m.end()) for m in re.finditer(r"\S+(?: \S+)*", header)]
        self.assertEqual(len(headings), 12)
        for line in rows:
            # Aligned: names and families start where their headings do, every figure ends where
            # its heading does; one round tells no spread, so one decimal; a figure's first
            # column may carry the mark of one that does not add up.
            self.assertEqual(len(line), len(header), line)
            fields = [(m.start(), m.end(), m[0]) for m in re.finditer(r"\S+", line)]
            self.assertEqual(len(fields), 12, line)
            self.assertEqual([start for start, _, _ in fields[:2]], [start for start, _ in headings[:2]], line)
            self.assertEqual([end for _, end, _ in fields[2:]], [end for _, end in headings[2:]], line)
            for column, (_, _, figure) in enumerate(fields[3:], 3):
                self.assertRegex(figure, r"^-?\d+\.\d\*?$" if column in (3, 6) else r"^-?\d+\.\d$")
        self.assertEqual(lines[7], "")
        self.assertEqual(lines[8], "throughput: ticks per iteration of two calls, each free to overlap the others.")

    # The figures a run is asked for, and the order every format gives them in: --figures as
    # given, and what the run's files and table hold.
    FIGURE_CASES = [
        ([], ["throughput", "latency"]),
        (["--figures", "latency"], ["latency"]),
        (["--figures", "report"], ["report"]),
        # In the formats' order whatever the order given; the first of them scores the rows.
        (["--figures", "report,throughput"], ["throughput", "report"]),
        (["--figures=report,latency,throughput"], ["throughput", "latency", "report"]),
    ]

    def test_each_format_holds_exactly_the_figures_of_the_run(self):
        runs = concurrently(lambda case: [stats("--format", format, "--repetitions", "1", "--filter", "^pbin2$",
                                                *case[0]) for format in ("json", "csv", "console")],
                            self.FIGURE_CASES)
        for (arguments, figures), (as_json, as_csv, console) in zip(self.FIGURE_CASES, runs):
            with self.subTest(arguments=arguments):
                for proc in (as_json, as_csv, console):
                    self.assertEqual((proc.returncode, proc.stderr), (0, b""))
                document = json.loads(as_json.stdout)
                context = document["context"]
                self.assertEqual((context["figures"], context["scored_by"]), (figures, figures[0]))
                self.assertEqual(context["iterations"], "auto" if "report" in figures else None)
                [row] = document["rows"]
                self.assertEqual(list(row["figures"]), figures)
                for name, figure in row["figures"].items():
                    self.assertEqual(list(figure), FIGURE_KEYS[name], name)
                    self.assertEqual(len(figure["samples"]), 1, name)
                    if name == "report":
                        self.assertTrue(100_000 <= figure["iterations"] <= 10_000_000, figure["iterations"])

                lines = as_csv.stdout.decode().splitlines()
                self.assertEqual(lines[0].split(","), csv_header(figures))
                [record] = list(csv.DictReader(io.StringIO(as_csv.stdout.decode(), newline="")))
                self.assertNotIn(None, record, "more fields than columns")
                self.assertEqual(record["name"], "pbin2")
                for name in figures:
                    self.assertRegex(record[name + ("_iterations" if name == "report" else "_trips")], r"^\d+$")
                    self.assertEqual(float(record[name + "_p10"]), float(record[name + "_min"]))  # one round

                text = console.stdout.decode()
                lines = text.splitlines()
                self.assertEqual(lines[3].split(), ["routine", "family", "bytes"]
                                 + [cell for name in figures for cell in (name, "median", "err%")]
                                 + ["core", "LAMPs", "LAMPs", "median"])
                self.assertEqual("; by difference: loops of 4, 8 and 16 iterations" in lines[1],
                                 figures != ["report"])
                if "report" in figures:
                    self.assertRegex(lines[1], r"; report: loops sized per row \((\d+) to \1 iterations\); core cycles")
                else:
                    self.assertNotIn("report", lines[1])
                self.assertIn(f"core: {figures[0]} in estimated core cycles", " ".join(lines))

    def test_iterations_given_are_every_rows_report_loops(self):
        # --iterations sizes the report figure's loops alone: the others are sized by their pilot.
        proc, document = json_run("--repetitions", "1", "--figures", "throughput,report", "--iterations", "25000",
                                  "--filter", r"^tsDw2Bin$|^BIN\$")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(document["context"]["iterations"], 25000)
        self.assertEqual([(row["name"], row["figures"]["report"]["iterations"]) for row in document["rows"]],
                         [("BIN$", 25000), ("tsDw2Bin", 25000)])
        for row in document["rows"]:
            self.assertNotIn("iterations", row["figures"]["throughput"])
            self.assertTrue(100 <= row["figures"]["throughput"]["trips"] <= 1_000_000)
        proc = stats("--repetitions", "1", "--figures", "report", "--iterations", "25000", "--filter", "^pbin2$")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertRegex(proc.stdout.decode().splitlines()[1], r"^1 round; report: loops of 25000 iterations; core "
                                                               r"cycles per TSC tick: ")

    def test_csv_has_one_line_per_selected_row(self):
        proc = stats("--format", "csv", "--repetitions", "1", "--filter", r"BIN\$|dw2bin(str|_ex)")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stdout.decode().splitlines()[0].split(","), csv_header(DEFAULT_FIGURES))
        records = list(csv.DictReader(io.StringIO(proc.stdout.decode(), newline="")))
        self.assertEqual([r["name"] for r in records], ["BIN$", "dw2binstr", "dw2bin_ex"])
        for record in records:
            self.assertEqual((record["kind"], record["family"], record["status"]), ("report", "report", "measured"))
            for figure in DEFAULT_FIGURES:
                with self.subTest(record=record["name"], figure=figure):
                    self.assertTrue(float(record[figure + "_min"]) <= float(record[figure + "_median"])
                                    <= float(record[figure + "_max"]))
                    self.assertIn(record[figure + "_adds_up"], ("true", "false"))
                    self.assertRegex(record[figure + "_trips"], r"^\d+$")
                    for pair in ("_smaller_pair", "_larger_pair"):
                        self.assertGreater(float(record[figure + pair]), 0)
            self.assertIn(record["clock_changed"], ("true", "false"))
            self.assertEqual(record["problem"], "")
        self.assertEqual(records[2]["footprint"], "2140")

    # What --out finds and what it leaves: each case names what its folder holds before (a file
    # with its text and permissions, a named pipe, or a link to a name), the name given, the
    # status and message, what the folder holds after, and the file the results land in with
    # the permissions it must have (None: not read from the folder; NEW: those of any new file,
    # 0666 less the umask; Windows has none to read). A file replaced keeps its own
    # permissions, as the shell's > keeps them; a link is followed and stays a link; a pipe is
    # written in place; no temporary file is left.
    NEW = 0o666 & ~UMASK
    OUT_CASES = [
        # (what, before, --out, status, message, after, results, permissions, on Windows too)
        ("a new file", {}, "run.json", 0, "", {"run.json": "file"}, "run.json", NEW, True),
        ("a private file replaced", {"run.json": ("file", 0o600)}, "run.json", 0, "", {"run.json": "file"},
         "run.json", 0o600, True),
        ("a file all may write replaced", {"run.csv": ("file", 0o666)}, "run.csv", 0, "", {"run.csv": "file"},
         "run.csv", 0o666, True),
        # The temporary file beside it is named within the same 255 bytes.
        ("the longest name a folder holds", {}, "r" * 250 + ".json", 0, "", {"r" * 250 + ".json": "file"},
         "r" * 250 + ".json", NEW, True),
        # Not a regular file (nor are /dev/null and /dev/stdout): a new file renamed over it
        # would replace the pipe or the device itself.
        ("a named pipe", {"pipe": ("fifo",)}, "pipe", 0, "", {"pipe": "fifo"}, "pipe", None, False),
        ("a link", {"target.csv": ("file", 0o640), "link.csv": ("link", "target.csv")}, "link.csv", 0, "",
         {"link.csv": "link", "target.csv": "file"}, "target.csv", 0o640, False),
        ("a link to a file not there yet", {"dangling.csv": ("link", "made.csv")}, "dangling.csv", 0, "",
         {"dangling.csv": "link", "made.csv": "file"}, "made.csv", NEW, False),
        ("a loop of links", {"loop.csv": ("link", "loop.csv")}, "loop.csv", 2,
         "lamps-stats: --out {path}: %s (a loop of links?) (see lamps-stats --help)\n" % os.strerror(errno.ELOOP),
         {"loop.csv": "link"}, None, None, False),
    ]

    def test_out_puts_the_results_where_it_names(self):
        cases = [case for case in self.OUT_CASES if case[-1] or not WINDOWS]
        folders, readers = [], {}
        for case in cases:
            folder = tempfile.mkdtemp()
            self.addCleanup(shutil.rmtree, folder)
            folders.append(folder)
            for name, (kind, *detail) in case[1].items():
                path = os.path.join(folder, name)
                if kind == "file":
                    with open(path, "w") as old:
                        old.write("an older run")
                    os.chmod(path, detail[0])
                elif kind == "fifo":
                    os.mkfifo(path)
                    # Opened before any writer, so that the run does not wait for a reader.
                    readers[path] = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
                    self.addCleanup(os.close, readers[path])
                else:
                    os.symlink(detail[0], path)

        def out(case, folder):
            name = case[2]
            return stats("--format", "json" if name.endswith(".json") else "csv", "--repetitions", "1",
                         "--filter", "^pbin2$", "--out", os.path.join(folder, name))

        runs = concurrently(lambda pair: out(*pair), list(zip(cases, folders)))
        for (what, before, name, status, message, after, results, permissions, _), folder, proc in zip(
                cases, folders, runs):
            with self.subTest(what):
                self.assertEqual((proc.returncode, proc.stdout, proc.stderr.decode()),
                                 (status, b"", message.format(path=os.path.join(folder, name))))
                kinds = {}
                for entry in os.listdir(folder):
                    mode = os.lstat(os.path.join(folder, entry)).st_mode
                    kinds[entry] = "link" if stat.S_ISLNK(mode) else "fifo" if stat.S_ISFIFO(mode) else "file"
                self.assertEqual(kinds, after)
                if results is None:
                    continue
                reader = readers.get(os.path.join(folder, results))
                if reader is not None:
                    text = b""
                    while select.select([reader], [], [], 0)[0]:
                        chunk = os.read(reader, 4096)
                        if not chunk:
                            break
                        text += chunk
                    text = text.decode()
                else:
                    with open(os.path.join(folder, results)) as saved:
                        text = saved.read()
                if results.endswith(".json"):
                    self.assertEqual([row["name"] for row in json.loads(text)["rows"]], ["pbin2"])
                else:
                    self.assertEqual([line.split(",")[0] for line in text.splitlines()], ["name", "pbin2"])
                if permissions is not None and not WINDOWS:
                    self.assertEqual(oct(os.stat(os.path.join(folder, results)).st_mode & 0o777), oct(permissions))

    def test_a_write_that_fails_is_no_success_and_leaves_no_file(self):
        # Standard output or --out that cannot take the results: one line on stderr, status 3,
        # no file left (the temporary one goes too). Under a file size limit the program does not
        # die of SIGXFSZ, which it gets at its default action here. A reader that has gone away
        # (| head -3, | true) is no failure: the run completes quietly, with status 0.
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        path = os.path.join(folder, "run.json")
        too_large = os.strerror(errno.EFBIG)
        cases = [
            # (what, standard output, under a file size limit, --out, status, stderr, on Windows too)
            ("a full disc", "/dev/full", False, None, 3,
             "lamps-stats: cannot write to standard output: No space left on device\n", False),
            ("a reader that has gone away", "pipe", False, None, 0, "", True),
            ("--out beyond the file size limit", "captured", True, path, 3,
             f"lamps-stats: cannot write {path}: {too_large}\n", False),
            ("standard output beyond the file size limit", "file", True, None, 3,
             f"lamps-stats: cannot write to standard output: {too_large}\n", False),
        ]

        def small_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (256, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)

        for what, output, limited, out, status, message, on_windows in cases:
            with self.subTest(what):
                if WINDOWS and not on_windows:
                    self.skipTest("/dev/full and the file size limit are Linux's")
                options = {"preexec_fn": small_files} if limited else {}
                with contextlib.ExitStack() as stack:
                    if output == "/dev/full":
                        options["stdout"] = stack.enter_context(open("/dev/full", "wb"))
                    elif output == "pipe":
                        read_end, write_end = os.pipe()
                        os.close(read_end)
                        stack.callback(os.close, write_end)
                        options["stdout"] = write_end
                    elif output == "file":
                        options["stdout"] = stack.enter_context(tempfile.TemporaryFile())
                    else:
                        options["stdout"] = subprocess.PIPE
                    arguments = ["--format", "json", "--repetitions", "1", "--filter", "^pbin2$"]
                    proc = subprocess.run(RUNNER + [STATS] + arguments + (["--out", out] if out else []),
                                          stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=120, **options)
                self.assertEqual((proc.returncode, proc.stderr.decode()), (status, message))
                if output == "captured":
                    self.assertEqual(proc.stdout, b"")
                self.assertEqual(os.listdir(folder), [])

    @unittest.skipUnless(WINDOWS, "NUL is Windows' device")
    def test_out_writes_the_null_device_in_place(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(lambda: shutil.rmtree(folder))
        proc = stats("--repetitions", "1", "--filter", "^pbin2$", "--out", "NUL", cwd=folder)
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (0, b"", b""))
        self.assertEqual(os.listdir(folder), [])

    def test_cpu_pins_the_rounds(self):
        # The last CPU this process may use: not the one a run picks by itself where it may
        # use more than one.
        cpu = allowed_cpus(1)[-1]
        if WINDOWS:
            proc, document = json_run("--repetitions", "1", "--filter", "^pbin2$", "--cpu", str(cpu))
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertEqual(document["context"]["cpu_pinned"], cpu)
            return
        # The process is really held to that CPU while it runs, as the system tells it.
        proc = subprocess.Popen([STATS, "--format", "json", "--repetitions", "2", "--filter", "^pbin2$",
                                 "--cpu", str(cpu)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                stdin=subprocess.DEVNULL)
        allowed = set()
        while proc.poll() is None:
            try:
                with open("/proc/%d/status" % proc.pid) as status:
                    allowed |= {line.split()[1] for line in status if line.startswith("Cpus_allowed_list:")}
            except (FileNotFoundError, ProcessLookupError):
                break
            time.sleep(0.005)
        out, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(json.loads(out)["context"]["cpu_pinned"], cpu)
        self.assertIn(str(cpu), allowed)

    @unittest.skipIf(WINDOWS, "gdb and signals are tried on Linux")
    def test_a_signal_before_the_rename_leaves_no_temporary_file(self):
        # Stopped where the whole file is written and about to be renamed, then ended by SIGTERM.
        folder = tempfile.mkdtemp()
        self.addCleanup(lambda: shutil.rmtree(folder))
        proc = subprocess.run(["gdb", "-nx", "-batch", "-ex", "set breakpoint pending on", "-ex", "break rename",
                               "-ex", "handle SIGTERM nostop noprint pass", "-ex", "run", "-ex", "signal SIGTERM",
                               "--args", STATS, "--repetitions", "1",
                               "--filter", "^pbin2$", "--out", os.path.join(folder, "run.txt")],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
        if "ptrace: Operation not permitted" in proc.stderr + proc.stdout:
            self.skipTest("this system does not let gdb trace a program")
        self.assertIn("Breakpoint 1", proc.stdout, proc.stdout + proc.stderr)
        self.assertIn("terminated with signal SIGTERM", proc.stdout, proc.stdout + proc.stderr)
        self.assertEqual(os.listdir(folder), [])

    @unittest.skipIf(WINDOWS, "taskset is Linux's")
    def test_by_default_the_cpu_it_started_on(self):
        # Held to the last CPU this process may use, not the first.
        cpu = allowed_cpus(2)[-1]
        proc = subprocess.run(["taskset", "-c", str(cpu), STATS, "--format", "json", "--repetitions", "1",
                               "--filter", "^pbin2$"], capture_output=True, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(json.loads(proc.stdout)["context"]["cpu_pinned"], cpu)


class Filter(unittest.TestCase):
    def test_the_floor_lists_each_store_the_processor_has(self):
        # The floor by name, with features hidden from the planted program: a store that needs
        # one hidden is left out, as on a processor without it (and one this processor lacks
        # is left out in any case).
        cases = [
            ("", ["floorCall", "floorStore/ymm", "floorStore/xmm", "floorStore/dword", "floorChain"]),
            ("AVX", ["floorCall", "floorStore/xmm", "floorStore/dword", "floorChain"]),
            ("SSE2", ["floorCall", "floorStore/ymm", "floorStore/dword", "floorChain"]),
            ("AVX, SSE2", ["floorCall", "floorStore/dword", "floorChain"]),
        ]
        runs = concurrently(lambda case: json_run("--verify-only", "--filter", "^plantedRight$", program=PLANTED,
                                                  env={"LAMPS_HIDE_CPU_FEATURES": case[0]}), cases)
        for (hidden, expected), (proc, document) in zip(cases, runs):
            with self.subTest(hidden=hidden):
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual([row["name"] for row in document["rows"] if row["kind"] == "floor"],
                                 [name for name in expected if name in FLOOR])

    def test_selects_exactly_the_rows_it_names(self):
        planted_ten = TEN  # the ten stand beside contenders matched alone
        cases = [
            (STATS, r"BIN\$", ["BIN$"]),
            (STATS, "tsDw2Bin", ["tsDw2Bin", "tsDw2BinKR"]),
            (STATS, "^tsDw2Bin$", ["tsDw2Bin"]),
            (STATS, "^(pbin2|dw2bin_ex)$", ["pbin2", "dw2bin_ex"]),
            (PLANTED, "^plantedRight$", planted_ten + ["plantedRight"] + FLOOR),
            (PLANTED, "^plantedRight$|^plantedLibrary$", planted_ten + ["plantedRight", "plantedLibrary"] + FLOOR),
            (PLANTED, "Mmx", ["QwordMmx", "plantedMmx", "plantedMmxDeclared"]),
            # The real contenders: matched alone, the ten and the floor with them; beside one of
            # the ten, exactly the matched rows.
            (STATS, "^dw2binSse2$", TEN + ["dw2binSse2"] + FLOOR),
            (STATS, "^dw2binGfni$|^to_chars$|^byteSwar/gcc-Os$",
             TEN + ["dw2binGfni", "byteSwar/gcc-Os", "to_chars"] + FLOOR),
            (STATS, r"^BIN\$|^dw2binSse2$", ["BIN$", "dw2binSse2"]),
            (STATS, r"^BIN\$|^floorCall$", ["BIN$", "floorCall"]),
        ]
        results = concurrently(lambda c: json_run("--repetitions", "1", "--filter", c[1], program=c[0]), cases)
        for (program, expression, names), (proc, document) in zip(cases, results):
            with self.subTest(expression):
                self.assertIn(proc.returncode, (0, 1), proc.stderr)
                self.assertEqual([row["name"] for row in document["rows"]], names)


# Planted contenders: the verification's message, a regular expression, for each. The planted
# routines' own come from their list (planted.def, which the contract checker's test and the
# bare machine's read too); plantedUnsupported's feature is hidden here. Then the program's own
# rows (planted_main.cpp).
PLANTED_ROWS = [
    (name, "unsupported", r"^not supported: needs AVX2$") if name == "plantedUnsupported"
    else (name, "wrong" if message else "measured", pattern(message) if message else None)
    for name, _, message, _ in planted()
] + [
    ("plantedLibrary", "measured", None),
    ("plantedNumberedA", "measured", None),
    ("plantedNumberedB", "measured", None),
    ("plantedPairsPct", "measured", None),
    ("plantedPairsTick", "measured", None),
    ("plantedDrift", "measured", None),
]


# Planted rows whose mistake needs an extension to make: where the processor lacks it, the row
# is not run and says so instead.
PLANTED_NEEDS = {name: feature_names(needs) for name, needs, _, _ in planted()
                 if needs != "0" and name != "plantedUnsupported"}


def unsupported_here(row):
    """Whether a planted row was not run because this processor lacks what its mistake needs."""
    needs = PLANTED_NEEDS.get(row["name"])
    return needs is not None and row["status"] == "unsupported" and row["problem"] == "not supported: needs " + needs


NOTHING_TIMED = "lamps-stats: nothing timed: every row the filter names failed verification"


def assert_nothing_timed(test, proc, document, named):
    """A run whose filter named only the rows given (each name with the pattern of its problem,
    or None where it is not checked here), none of which could be timed: status 1, nothing
    timed, the other rows verified (the floor's not), each wrong row on stderr, then the line
    that says why nothing was timed."""
    test.assertEqual(proc.returncode, 1, proc.stderr)
    context = document["context"]
    test.assertEqual((context["repetitions"], context["core_cycles_per_tick"]), (None, None))
    wrong = []
    for row in document["rows"]:
        test.assertIsNone(row["figures"], row["name"])
        if row["name"] in named:
            test.assertIn(row["status"], ("wrong", "unsupported"), row["name"])
            if named[row["name"]] is not None:
                test.assertRegex(row["problem"], named[row["name"]])
            if row["status"] == "wrong":
                wrong.append("lamps-stats: %s is wrong: %s" % (row["name"], row["problem"]))
        else:
            test.assertEqual(row["status"], "not_verified" if row["kind"] == "floor" else "verified", row["name"])
    test.assertTrue(wrong)
    test.assertEqual(proc.stderr.decode().splitlines(), wrong + [NOTHING_TIMED])


class Verification(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        (cls.proc, cls.document), cls.csv = concurrently(lambda run: run(), [
            lambda: json_run("--repetitions", "1", "--filter", "^planted", program=PLANTED, env=HIDING_AVX2),
            lambda: stats("--format", "csv", "--repetitions", "1", "--filter", "^planted", program=PLANTED,
                          env=HIDING_AVX2)])

    def test_csv_carries_each_problem_whole(self):
        # The messages hold commas ("before the call, 0x... after"): each is one quoted field.
        self.assertEqual(self.csv.returncode, 1)
        records = list(csv.DictReader(io.StringIO(self.csv.stdout.decode(), newline="")))
        self.assertEqual([r["name"] for r in records], [row["name"] for row in self.document["rows"]])
        for record, row in zip(records, self.document["rows"]):
            with self.subTest(row["name"]):
                self.assertEqual(record["status"], row["status"])
                self.assertEqual(record["problem"], row["problem"] or "")
        self.assertTrue(any("," in r["problem"] for r in records))

    def test_each_mistake_alone_times_nothing(self):
        # The filter names the wrong row alone: the ten and the floor are not timed as a
        # yardstick for nothing, and the run says so (fail fast).
        wrong = [(name, problem) for name, status, problem in PLANTED_ROWS if status == "wrong"]
        runs = concurrently(lambda case: json_run("--repetitions", "1", "--filter", "^%s$" % case[0],
                                                  program=PLANTED), wrong)
        for (name, problem), (proc, document) in zip(wrong, runs):
            with self.subTest(name):
                rows = document["rows"]
                self.assertEqual([row["name"] for row in rows], TEN + [name] + FLOOR)
                if unsupported_here(rows[10]):
                    self.assertEqual(proc.returncode, 0, proc.stderr)
                    self.assertTrue(all(sampled(row, 1) for row in rows[:10] + rows[11:]))
                    continue
                assert_nothing_timed(self, proc, document, {name: problem})

    def test_fail_fast_only_where_no_named_row_is_left_to_time(self):
        # Which rows a filter names decides: one wrong and one not supported here leave nothing
        # to time; a right one beside the wrong one, or one of the ten named, is timed as before.
        cases = [
            ("wrong and not supported", "^planted(WrongDigit|Unsupported)$", False),
            ("wrong and right", "^planted(WrongDigit|Right)$", True),
            ("wrong and one of the ten", "^(plantedWrongDigit|pbin2)$", True),
            ("wrong and a row of the floor", "^(plantedWrongDigit|floorCall)$", True),
        ]
        runs = concurrently(lambda case: json_run("--repetitions", "1", "--filter", case[1], program=PLANTED,
                                                  env=HIDING_AVX2), cases)
        for (what, _, timed), (proc, document) in zip(cases, runs):
            with self.subTest(what):
                self.assertEqual(proc.returncode, 1, proc.stderr)
                rows = {row["name"]: row for row in document["rows"]}
                wrong = rows["plantedWrongDigit"]
                self.assertEqual((wrong["status"], wrong["figures"] is None), ("wrong", not timed))
                if not timed:
                    assert_nothing_timed(self, proc, document, {"plantedWrongDigit": None,
                                                                "plantedUnsupported": r"^not supported: needs AVX2$"})
                    continue
                self.assertTrue(all(sampled(row, 1) for row in document["rows"]
                                    if row["name"] != "plantedWrongDigit"))
                self.assertEqual(proc.stderr.decode().splitlines(),
                                 ["lamps-stats: plantedWrongDigit is wrong: " + wrong["problem"]])

    def test_fail_fast_says_so_in_the_console(self):
        proc = stats("--filter", "^plantedWrongDigit$", program=PLANTED)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        lines = proc.stdout.decode().splitlines()
        self.assertEqual(lines[1], "nothing timed: every row the filter names failed verification")
        self.assertRegex(proc.stdout.decode(), r"\nBIN\$ +report +125 +verified\n")
        self.assertEqual(proc.stderr.decode().splitlines()[-1], NOTHING_TIMED)

    def test_the_row_is_called_where_the_feature_is_not_hidden(self):
        # Without the seam the processor's own features decide: where it has AVX2 the row is
        # verified, and its fault shows that it was called (so the hidden run above did not).
        proc, document = json_run("--repetitions", "1", "--filter", "^plantedUnsupported$", program=PLANTED)
        row = next(row for row in document["rows"] if row["name"] == "plantedUnsupported")
        if row["status"] == "unsupported":
            self.assertEqual(row["problem"], "not supported: needs AVX2")
            self.skipTest("this processor lacks AVX2")
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(row["status"], "wrong")
        self.assertRegex(row["problem"], r"^converting 0xF700FF00: illegal instruction at plantedUnsupported\+0x0")

    def test_each_planted_mistake_is_named_and_not_timed(self):
        self.assertEqual(self.proc.returncode, 1)
        rows = {row["name"]: row for row in self.document["rows"]}
        self.assertEqual(list(rows), TEN + [name for name, _, _ in PLANTED_ROWS] + FLOOR)
        for name, status, problem in PLANTED_ROWS:
            with self.subTest(name):
                row = rows[name]
                if unsupported_here(row):
                    continue
                self.assertEqual((row["kind"], row["status"]), ("contender", status))
                if status == "measured":
                    self.assertIsNone(row["problem"])
                    self.assertTrue(sampled(row, 1), row["figures"])
                else:
                    self.assertRegex(row["problem"], problem)
                    self.assertEqual(row["figures"], {"throughput": None, "latency": None})

    def test_the_others_are_still_verified_and_measured(self):
        for row in self.document["rows"][:10]:
            with self.subTest(row["name"]):
                self.assertTrue(sampled(row, 1), row)

    def test_a_library_call_has_no_footprint_nor_lamps(self):
        row = next(row for row in self.document["rows"] if row["name"] == "plantedLibrary")
        self.assertEqual(row["family"], "library")
        self.assertIsNone(row["footprint"])
        for name, figure in row["figures"].items():
            with self.subTest(name):
                self.assertEqual((figure["lamps_p10"], figure["lamps_median"]), (None, None))
                self.assertIsNotNone(figure["p10"])

    def test_stderr_lists_each_wrong_row_once(self):
        lines = self.proc.stderr.decode().splitlines()
        rows = {row["name"]: row for row in self.document["rows"]}
        wrong = [name for name, status, _ in PLANTED_ROWS if status == "wrong" and not unsupported_here(rows[name])]
        self.assertEqual([re.match(r"lamps-stats: (\S+) is wrong: ", line)[1] for line in lines], wrong)
        problems = {row["name"]: row["problem"] for row in self.document["rows"]}
        for line, name in zip(lines, wrong):
            self.assertEqual(line, "lamps-stats: %s is wrong: %s" % (name, problems[name]))

    # The numbered measurements give the figure n on their nth call, pilots' calls included
    # (planted_main.cpp): the samples and the loops' sizes show the order of the pilots, the
    # rows, the figures and the runs. First every row's pilots, in row order and each row's
    # figures in the run's order: a figure by difference runs its loops 3 times at each of its
    # two lengths, 40 and 200 trips, shorter first; the report's its loop 3 times. Then each
    # round, row by row and figure by figure: a figure by difference runs its loops twice and
    # keeps each loop's least (the first run's, n), the report's its loop once.
    #
    # The loops' sizes, worked out by hand: the pilot of loops by difference first called at n
    # finds 16n ticks a trip at 40 trips and 16(n + 1) at 200 (the 16 - 4 = 12 copies between
    # the smallest loop and the largest, and the 8 - 4 between the smallest and the middle one),
    # so 16n + 20 ticks a trip, and sizes a run of 4,000,000 ticks: 4,000,000 / (16n + 20) to
    # two digits. The report's pilot first called at n finds n ticks an iteration, for loops of
    # 10,000,000 ticks: 10,000,000 / n to two digits.
    ROUND_CASES = [
        ("the figures by default", [], {
            "plantedNumberedA": {"throughput": ([24, 32], "trips", 200_000),   # pilot 0 to 5: 20 a trip
                                 "latency": ([26, 34], "trips", 34_000)},      # 6 to 11: 116
            "plantedNumberedB": {"throughput": ([28, 36], "trips", 19_000),    # 12 to 17: 212
                                 "latency": ([30, 38], "trips", 13_000)}}),    # 18 to 23: 308
        ("the report's figure, its loops given: no pilot", ["--figures", "report", "--iterations", "10000000"], {
            "plantedNumberedA": {"report": ([0, 2], "iterations", 10_000_000)},
            "plantedNumberedB": {"report": ([1, 3], "iterations", 10_000_000)}}),
        ("a figure by difference and the report's, sized", ["--figures", "report,latency"], {
            "plantedNumberedA": {"latency": ([18, 24], "trips", 200_000),       # pilot 0 to 5: 20 a trip
                                 "report": ([20, 26], "iterations", 1_700_000)},  # 6 to 8: 6 an iteration
            "plantedNumberedB": {"latency": ([21, 27], "trips", 24_000),        # 9 to 14: 164 a trip
                                 "report": ([23, 29], "iterations", 670_000)}}),  # 15 to 17: 15
    ]

    def test_rounds_interleave_the_rows(self):
        runs = concurrently(lambda case: json_run("--repetitions", "2", "--filter", "^plantedNumbered", *case[1],
                                                  program=PLANTED), self.ROUND_CASES)
        for (what, _, expected), (proc, document) in zip(self.ROUND_CASES, runs):
            with self.subTest(what):
                self.assertEqual(proc.returncode, 0, proc.stderr)
                rows = {row["name"]: row for row in document["rows"]}
                self.assertEqual(list(rows), TEN + ["plantedNumberedA", "plantedNumberedB"] + FLOOR)
                found = {name: {figure: (values["samples"], loops, values[loops])
                                for figure, values in rows[name]["figures"].items()
                                for loops in ["trips" if "trips" in values else "iterations"]}
                         for name in expected}
                self.assertEqual(found, expected)
                # Every loop n ticks an iteration for each copy beyond the smallest loop's: the
                # pairs agree, and the figure adds up.
                for name in expected:
                    for figure, values in rows[name]["figures"].items():
                        if figure != "report":
                            self.assertEqual((values["smaller_pair"], values["larger_pair"], values["adds_up"]),
                                             (statistics.median(values["samples"]),) * 2 + (True,))

    def test_a_pair_runs_its_two_rows_alone_in_turns(self):
        # The numbered measurements give n on their nth call: with the loops given there is no
        # pilot, and round 1 measures A then B (0, 1), round 2 B then A (2, 3), round 3 A then B
        # (4, 5). Named the other way round, B goes first.
        cases = [("plantedNumberedA,plantedNumberedB", {"plantedNumberedA": [0, 3, 4], "plantedNumberedB": [1, 2, 5]}),
                 ("plantedNumberedB,plantedNumberedA", {"plantedNumberedB": [0, 3, 4], "plantedNumberedA": [1, 2, 5]})]
        runs = concurrently(lambda case: json_run("--repetitions", "3", "--figures", "report", "--iterations",
                                                  "10000000", "--pair", case[0], program=PLANTED), cases)
        for (pair, expected), (proc, document) in zip(cases, runs):
            with self.subTest(pair):
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual([row["name"] for row in document["rows"]], pair.split(","))
                self.assertEqual({row["name"]: row["figures"]["report"]["samples"] for row in document["rows"]},
                                 expected)

    def test_a_pair_of_contenders_has_no_table_of_the_ten(self):
        proc = stats("--verify-only", "--pair", "plantedRight,plantedLibrary", program=PLANTED)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        text = proc.stdout.decode()
        self.assertNotIn("routine ", text)
        self.assertRegex(text, r"\ncontender +family +bytes +status\nplantedRight .*verified\nplantedLibrary .*verified\n")

    def test_verify_only_names_the_same_problems_and_times_nothing(self):
        # The planted rows checked alone: each wrong one as in the timed run above, in every
        # format, with the same lines on stderr and status 1; the others verified (the floor's
        # not), and no figure anywhere.
        runs = concurrently(lambda format: stats("--verify-only", "--format", format, "--filter", "^planted",
                                                 program=PLANTED, env=HIDING_AVX2), ["json", "csv"])
        timed = {row["name"]: row for row in self.document["rows"]}
        for proc in runs:
            self.assertEqual(proc.returncode, 1, proc.stderr)
            self.assertEqual(proc.stderr, self.proc.stderr)
        document = json.loads(runs[0].stdout)
        context = document["context"]
        for key in ("repetitions", "figures", "scored_by", "difference", "iterations", "core_cycles_per_tick",
                    "clock_changed"):
            self.assertIsNone(context[key], key)
        self.assertEqual(context["cpu"], self.document["context"]["cpu"])
        # No figure measured, so no figure's columns: each line's fields under their own names.
        self.assertEqual(runs[1].stdout.decode().splitlines()[0].split(","), csv_header([]))
        records = list(csv.DictReader(io.StringIO(runs[1].stdout.decode(), newline="")))
        self.assertEqual([row["name"] for row in document["rows"]], list(timed))
        self.assertEqual([record["name"] for record in records], list(timed))
        for row, record in zip(document["rows"], records):
            with self.subTest(row["name"]):
                self.assertNotIn(None, record, "more fields than columns")
                before = timed[row["name"]]
                expected = before["status"]
                if expected == "measured":
                    expected = "verified" if row["kind"] != "floor" else "not_verified"
                self.assertEqual((row["status"], record["status"]), (expected, expected))
                self.assertEqual(row["problem"], before["problem"])
                self.assertEqual(record["problem"], before["problem"] or "")
                self.assertEqual(row["verified"], before["verified"])
                self.assertEqual((row["footprint"], row["digest"]), (before["footprint"], before["digest"]))
                self.assertEqual((record["footprint"], record["digest"]),
                                 ("" if before["footprint"] is None else str(before["footprint"]), before["digest"] or ""))
                self.assertIsNone(row["figures"])
                self.assertEqual(record["clock_changed"], "")

    def test_verify_only_shows_each_rows_status_in_the_console(self):
        proc = stats("--verify-only", "--filter", "^planted(Right|NullWrite|Unsupported|Library)$", program=PLANTED,
                     env=HIDING_AVX2)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stderr.decode().splitlines(),
                         [line for line in self.proc.stderr.decode().splitlines() if " plantedNullWrite " in line])
        text = proc.stdout.decode()
        tables = text.split("\n\n")
        head = tables[0].splitlines()
        self.assertRegex(head[0], r"^lamps-stats 2\.0 on .+, pinned to CPU \d+$")
        self.assertEqual(head[1:], ["verification only: nothing timed"])
        expected = {name: "verified" for name in TEN + ["plantedRight", "plantedLibrary"]}
        expected.update({name: "not verified" for name in FLOOR})
        expected["plantedUnsupported"] = "not supported: needs AVX2"
        seen = {}
        for table, first in zip(tables[1:4], ["routine", "contender", "floor"]):
            lines = table.splitlines()
            self.assertEqual(lines[0].split(), [first, "family", "bytes", "status"])
            status_column = lines[0].index("status")
            for line in lines[1:]:
                seen[line.split()[0]] = line[status_column:]
        self.assertRegex(seen.pop("plantedNullWrite"), r"^wrong: converting 0xF700FF00: access violation writing")
        self.assertEqual(seen, expected)
        self.assertEqual(tables[4].splitlines(),
                         ["verified: the reference text for every value tried, and the calling contract kept.",
                          "floor: the call alone, a constant text stored, and the value stored; they convert nothing",
                          "and are not verified."])
        self.assertNotRegex(text[len(head[0]):], r"\d\.\d")  # no figure, no clock (the first line has the version)
        self.assertNotIn("cycles", text)

    def test_the_console_shows_the_contenders_in_their_own_table(self):
        proc = stats("--repetitions", "1", "--filter", "^planted(Right|NullWrite|Unsupported|Library)$",
                     program=PLANTED, env=HIDING_AVX2)
        self.assertEqual(proc.returncode, 1)
        text = proc.stdout.decode()
        tables = text.split("\n\n")
        self.assertEqual([line.split()[0] for line in tables[1].splitlines()[1:]], TEN)
        contenders = tables[2].splitlines()
        self.assertEqual(contenders[0].split()[:3], ["contender", "family", "bytes"])
        lines = {line.split()[0]: line for line in contenders[1:]}
        # Each figure's p10 (marked where it does not add up), median and err%; then core
        # cycles and LAMPs from the first figure's p10 and median.
        figures = r"( +-?\d+\.\d\*?( +-?\d+\.\d){2}){2} +-?\d+\.\d"
        self.assertRegex(lines["plantedRight"], r"^plantedRight +hand-written +113" + figures + r"( +-?\d+\.\d){2}$")
        self.assertRegex(lines["plantedNullWrite"],
                         r"^plantedNullWrite +hand-written +\d+ +wrong: converting 0xF700FF00: access violation")
        self.assertRegex(lines["plantedUnsupported"], r"^plantedUnsupported +hand-written +\d+ +not supported: needs AVX2$")
        self.assertRegex(lines["plantedLibrary"], r"^plantedLibrary +library +n/a" + figures + " +n/a +n/a$")
        # The floor last, in a table of its own, scored by no LAMPs.
        floor = tables[3].splitlines()
        self.assertEqual(floor[0].split()[:3], ["floor", "family", "bytes"])
        self.assertEqual([line.split()[0] for line in floor[1:]], FLOOR)
        for line in floor[1:]:
            self.assertRegex(line, r"^floor\S* +floor +\d+" + figures + " +n/a +n/a$")
        self.assertIn("\nfloor: the call alone, a constant text stored, and the value stored (floorChain, the least\n"
                      "a chained call costs): they convert nothing, are not verified and have no LAMPs.\n", text)


# The planted routines that reach beyond their call (tests/stats/rogue.S), each with what its row
# must read: at verification, where each runs in a process of its own, or while timed, for those
# that go wrong only after their 20,000th call (verification makes fewer). Per system where the
# system makes the difference; None where the mistake has no form there, with the reason. The
# stray stores meet the pages the checker closes around the text, which name the store.
ROGUE_TEXT = "00001111100000111110000011111111"
ROGUE_FILL = r"\?" * 32  # what the buffer holds before a throughput or report sample


def stray_store(name, place):
    """The store past the text, named by its place and its instruction."""
    return r"^converting 0xF700FF00: wrote byte %s past the terminator \(the store at %s\+0x[0-9A-F]+\)$" % (
        place, name)


ROGUE_ROWS = [
    ("rogueExit", {"linux": r"^exited with status 0 from inside the routine$",
                   "windows": r"^exited with status 0 from inside the routine$"}),
    ("rogueUnstoppable", {"linux": r"^killed after 3 s without an answer$",
                          "windows": r"^killed after 3 s without an answer$"}),
    ("rogueMasksAlarm", {"linux": r"^changed the signal mask: blocked SIGALRM \(leave it as it was\)$",
                         "windows": None}),
    # ecx's junk as a count: the store runs on to the closed page after the text's.
    ("rogueStosd", {system: stray_store("rogueStosd", "256, 224") for system in ("linux", "windows")}),
    ("rogueStore320", {system: stray_store("rogueStore320", "320, 288") for system in ("linux", "windows")}),
    ("rogueLateUd2", {system: r"^while timed \(throughput, sizing its loops\): illegal instruction at "
                              r"rogueLateUd2\+0x[0-9A-F]+ \(an instruction this CPU does not have\?\)$"
                      for system in ("linux", "windows")}),
    ("rogueLateLoop", {system: r"^while timed \(throughput, sizing its loops\): did not finish the sample within 3 s "
                               r"\(stopped at rogueLateLoop\+0x[0-9A-F]+\)$" for system in ("linux", "windows")}),
    ("rogueLateIdle", {system: r'^the text after timing is not the reference\'s \(throughput, sizing its loops\): '
                               r'expected "%s" \(0x0F83E0FF\), held "%s"$' % (ROGUE_TEXT, ROGUE_FILL)
                       for system in ("linux", "windows")}),
    ("rogueAbort", {"linux": r"^killed by SIGABRT with no answer$",
                    "windows": r"^exited with status 3 from inside the routine$"}),
]
ROGUE_SKIPPED = {"rogueMasksAlarm": "Windows has no signal mask"}
LATE = ["rogueLateUd2", "rogueLateLoop", "rogueLateIdle"]


class Isolation(unittest.TestCase):
    """The planted routines that end, stop or spoil the process they run in, or go wrong only
    once timed: each row named as what happened, listed as wrong and not timed, while every
    other row is verified and timed and the run ends with status 1."""

    SYSTEM = "windows" if WINDOWS else "linux"

    @classmethod
    def setUpClass(cls):
        (cls.proc, cls.document), (cls.verify_only, cls.verified) = concurrently(lambda run: run(), [
            lambda: json_run("--repetitions", "1", "--filter", "^rogue", program=PLANTED),
            lambda: json_run("--verify-only", "--filter", "^rogue", program=PLANTED)])

    def expected(self, name):
        pattern = dict(ROGUE_ROWS)[name][self.SYSTEM]
        if pattern is None:
            self.skipTest(ROGUE_SKIPPED[name])
        return pattern

    def test_each_is_named_and_the_run_goes_on(self):
        self.assertEqual(self.proc.returncode, 1, self.proc.stderr)
        rows = {row["name"]: row for row in self.document["rows"]}
        self.assertEqual(list(rows), TEN + [name for name, _ in ROGUE_ROWS] + FLOOR)
        for name, _ in ROGUE_ROWS:
            with self.subTest(name):
                row = rows[name]
                pattern = self.expected(name)
                self.assertEqual(row["status"], "wrong")
                self.assertRegex(row["problem"], pattern)
                self.assertEqual(row["figures"], {"throughput": None, "latency": None})
        for name in TEN + FLOOR:
            with self.subTest(name):
                self.assertTrue(sampled(rows[name], 1), rows[name])
        wrong = [name for name, _ in ROGUE_ROWS if rows[name]["status"] == "wrong"]
        self.assertEqual(self.proc.stderr.decode().splitlines(),
                         ["lamps-stats: %s is wrong: %s" % (name, rows[name]["problem"]) for name in wrong])

    def test_verification_alone_passes_those_that_fail_late(self):
        # Verified, as they make fewer than 20,000 calls there; the others as in the timed run.
        self.assertEqual(self.verify_only.returncode, 1, self.verify_only.stderr)
        timed = {row["name"]: row for row in self.document["rows"]}
        for row in self.verified["rows"]:
            name = row["name"]
            with self.subTest(name):
                if name in LATE or name in TEN or (name.startswith("rogue") and timed[name]["status"] != "wrong"):
                    self.assertEqual((row["status"], row["problem"]), ("verified", None))
                elif name.startswith("rogue"):
                    self.assertEqual((row["status"], row["problem"]), ("wrong", timed[name]["problem"]))

    def test_each_alone_gives_status_1_and_is_timed_only_where_it_fails_late(self):
        # Named alone, a row found wrong at verification leaves nothing to time; one that goes
        # wrong only once timed is timed beside the ten and the floor until then.
        runs = concurrently(lambda case: json_run("--repetitions", "1", "--filter", "^%s$" % case[0], program=PLANTED),
                            ROGUE_ROWS)
        for (name, _), (proc, document) in zip(ROGUE_ROWS, runs):
            with self.subTest(name):
                pattern = dict(ROGUE_ROWS)[name][self.SYSTEM]
                rows = document["rows"]
                self.assertEqual([row["name"] for row in rows], TEN + [name] + FLOOR)
                if name not in LATE and pattern is not None:
                    assert_nothing_timed(self, proc, document, {name: pattern})
                    continue
                self.assertTrue(all(sampled(row, 1) for row in rows[:10] + rows[11:]))
                if pattern is None:
                    continue
                self.assertEqual(proc.returncode, 1, proc.stderr)
                self.assertEqual(rows[10]["status"], "wrong")
                self.assertRegex(rows[10]["problem"], pattern)
                self.assertEqual(proc.stderr.decode().splitlines(),
                                 ["lamps-stats: %s is wrong: %s" % (name, rows[10]["problem"])])

    def test_the_round_a_late_mistake_comes_in_is_named(self):
        # The report's loops given 1,000 iterations, two calls each, and no pilot: round r makes
        # calls 2,000 r - 1,998 to 2,000 r + 1, after the row's first call. The 20,000th comes in
        # round 10; the routine that stops converting there leaves the text of call 19,999 (the
        # second value's) in round 10, and nothing of its own in round 11.
        proc, document = json_run("--figures", "report", "--iterations", "1000", "--repetitions", "12",
                                  "--filter", "^rogueLate", program=PLANTED)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        rows = {row["name"]: row for row in document["rows"]}
        expected = {
            "rogueLateUd2": r"^while timed \(report, round 10\): illegal instruction at rogueLateUd2\+0x[0-9A-F]+ ",
            "rogueLateLoop": r"^while timed \(report, round 10\): did not finish the sample within 3 s \(stopped at "
                             r"rogueLateLoop\+0x[0-9A-F]+\)$",
            "rogueLateIdle": r"^the text after timing is not the reference's \(report, round 11\): ",
        }
        for name, pattern in expected.items():
            with self.subTest(name):
                self.assertEqual(rows[name]["status"], "wrong")
                self.assertRegex(rows[name]["problem"], pattern)
        for name in TEN + FLOOR:
            with self.subTest(name):
                self.assertTrue(sampled(rows[name], 12), rows[name])

    def test_a_row_that_leaves_the_mmx_state_in_use_is_sized_from_numbers(self):
        # Each row's first call comes before its pilots, which size the loops on the x87 unit: a
        # routine that leaves the MMX state in use, as QwordMmx may, must not leave it so there,
        # or the pilot reads NaNs and sizes every loop at its bound (1,000,000 trips, 10,000,000
        # iterations), far from what two calls of such a routine take.
        proc, document = json_run("--repetitions", "1", "--figures", "throughput,latency,report",
                                  "--filter", "^plantedMmxDeclared$", program=PLANTED)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        rows = {row["name"]: row for row in document["rows"]}
        for name in ["QwordMmx", "plantedMmxDeclared"]:
            for figure, values in rows[name]["figures"].items():
                with self.subTest(name=name, figure=figure):
                    if figure == "report":
                        self.assertLess(values["iterations"], 10_000_000)
                    else:
                        self.assertLess(values["trips"], 1_000_000)

    def test_the_childs_option_answers_for_its_row_or_is_refused(self):
        # What a child is started with where it is the program started again (Windows), given
        # by hand: its row's answer, whole, on standard output (after the byte that tells the
        # parent it has begun, on Windows), status 0. An index that names no row is refused;
        # beside any other option it is no option at all.
        proc = stats("--verify-row", "0")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stdout, (b"\x06" if WINDOWS else b"") + b"lamps-stats verdict 4 -1\nBIN$\nend of verdict\n")
        for index in ["99999", "-1", "x", "1x"]:
            with self.subTest(index):
                proc = stats("--verify-row", index)
                self.assertEqual(proc.returncode, 2)
                self.assertEqual(proc.stdout, b"")
                self.assertEqual(proc.stderr.decode().splitlines(),
                                 ["lamps-stats: --verify-row %s: no such row (the option is lamps-stats' own)" % index])
        proc = stats("--verify-row", "0", "--verify-only")
        self.assertEqual(proc.returncode, 2)
        self.assertRegex(proc.stderr.decode(), r"^lamps-stats: unknown option --verify-row ")

    def test_a_latency_sample_must_leave_the_text_its_chain_ends_on(self):
        # The latency loops start from the text left before them, and their last value follows
        # from it: a routine that stops converting in the middle of a run leaves an earlier
        # value's text.
        proc, document = json_run("--figures", "latency", "--repetitions", "1", "--filter", "^rogueLateIdle$",
                                  program=PLANTED)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        row = next(row for row in document["rows"] if row["name"] == "rogueLateIdle")
        self.assertRegex(row["problem"], r'^the text after timing is not the reference\'s \(latency, sizing its '
                                         r'loops\): expected "[01]{32}" \(0x[0-9A-F]{8}\), held "[01]{32}"$')


class Figures(unittest.TestCase):
    """What the planted loops by difference whose ticks are written in planted_main.cpp make of
    the figures: whether a figure adds up, by the tolerance's percentage and by its tenth of a
    tick, and how many digits the rounds' spread supports. Each also lays a fixed cost and a
    cost per trip under all three loops, which the difference must cancel."""

    ROWS = "^planted(NumberedA|Pairs|Drift)"

    @classmethod
    def setUpClass(cls):
        cls.console, (cls.proc, cls.document), cls.csv = concurrently(lambda run: run(), [
            lambda: stats("--repetitions", "5", "--filter", cls.ROWS, program=PLANTED),
            lambda: json_run("--repetitions", "5", "--filter", cls.ROWS, program=PLANTED),
            lambda: stats("--format", "csv", "--repetitions", "5", "--filter", cls.ROWS, program=PLANTED)])
        cls.rows = {row["name"]: row for row in cls.document["rows"]}
        cls.records = {r["name"]: r for r in csv.DictReader(io.StringIO(cls.csv.stdout.decode(), newline=""))}
        # The console's cells of each contender: name, family, bytes, then the figures.
        lines = cls.console.stdout.decode().split("\n\n")[2].splitlines()[1:]
        cls.cells = {line.split()[0]: line.split() for line in lines}

    def test_the_runs_are_whole(self):
        for proc in (self.console, self.proc, self.csv):
            self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        self.assertEqual(list(self.rows)[10:14], ["plantedNumberedA", "plantedPairsPct", "plantedPairsTick",
                                                  "plantedDrift"])

    # (row, figure, its pairs from the smaller loops and from the larger, the figure, whether it
    # adds up, its p10 as the console shows it). The figure: 4 iterations at the smaller pair's
    # cost and 8 at the larger's, over 12. Within 5 % of the figure, or a tenth of a tick where
    # that is more, the pairs agree.
    PAIRS = [
        ("plantedPairsPct", "throughput", 20, 21, 62 / 3, True, "20.667"),      # 1 apart, 5 % is 1.03
        ("plantedPairsPct", "latency", 20, 22, 64 / 3, False, "21.333*"),       # 2 apart, 5 % is 1.07
        ("plantedPairsTick", "throughput", 1, 1.0625, 25 / 24, True, "1.042"),  # 5 % is 0.052
        ("plantedPairsTick", "latency", 1, 1.125, 13 / 12, False, "1.083*"),
    ]

    def test_a_figure_whose_pairs_disagree_is_marked(self):
        for name, figure, smaller, larger, p10, adds_up, shown in self.PAIRS:
            with self.subTest(row=name, figure=figure):
                values = self.rows[name]["figures"][figure]
                self.assertEqual((values["smaller_pair"], values["larger_pair"], values["adds_up"]),
                                 (smaller, larger, adds_up))
                self.assertAlmostEqual(values["p10"], p10)
                self.assertEqual(values["samples"], [values["p10"]] * 5)
                record = self.records[name]
                self.assertEqual((float(record[figure + "_smaller_pair"]), float(record[figure + "_larger_pair"]),
                                  record[figure + "_adds_up"]), (smaller, larger, "true" if adds_up else "false"))
                # The p10 marked, the median not.
                column = 3 + 3 * DEFAULT_FIGURES.index(figure)
                self.assertEqual(self.cells[name][column:column + 2], [shown, shown.rstrip("*")])

    def test_the_note_names_each_figure_that_does_not_add_up(self):
        text = self.console.stdout.decode()
        head = ("*: does not add up: the figure from the two smaller loops and from the two larger differ by\n"
                "more than 5 % (or 0.1 tick):\n")
        self.assertIn(head, text)
        # The rows of the machine's own routines may be listed too: their loops are its.
        listed = [line for line in text[text.index(head) + len(head):].splitlines() if line.startswith("  ")]
        self.assertEqual([line for line in listed if line.startswith("  planted")],
                         ["  plantedPairsPct latency: 20.000 from loops of 4 and 8, 22.000 from 8 and 16",
                          "  plantedPairsTick latency: 1.000 from loops of 4 and 8, 1.125 from 8 and 16"])

    def test_the_report_figure_is_never_marked(self):
        # Its loops are not by difference: no pairs, nothing to add up, no note.
        proc, document = json_run("--repetitions", "1", "--figures", "report", "--filter", r"^BIN\$|^pbin2$")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        for row in document["rows"]:
            self.assertEqual(list(row["figures"]["report"]), FIGURE_KEYS["report"])
        proc = stats("--repetitions", "1", "--figures", "report", "--filter", r"^BIN\$|^pbin2$")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        text = proc.stdout.decode()
        cells = [cell for line in text.split("\n\n")[1].splitlines()[1:] for cell in line.split()]
        self.assertEqual([cell for cell in cells if cell.endswith("*")], [])
        self.assertNotIn("does not add up", text)

    # (row, figure, the spread of its p10: its 25th percentile less its 10th, its p10 and
    # median as the console shows them). Its rounds agree, or stand a known distance apart each
    # (planted_main.cpp): 0.05 and 0.5 ticks for plantedDrift's two figures, 4 for the numbered
    # row's (its two figures take turns at the count). Of five rounds the 10th percentile lies
    # 0.4 of the way from the first to the second, the 25th on the second: the spread is 0.6 of
    # their distance, and its first significant digit the last one shown.
    DIGITS = [
        ("plantedPairsPct", "throughput", 0, "20.667", "20.667"),
        ("plantedDrift", "throughput", 0.03, "10.17", "10.25"),     # rounds 10.15, 10.20, ... 10.35
        ("plantedDrift", "latency", 0.3, "11.7", "12.5"),           # 11.5, 12.0, ... 13.5
        ("plantedNumberedA", "throughput", 2.4, "14", "20"),        # 12, 16, ... 28
    ]

    def test_the_digits_are_those_the_rounds_spread_supports(self):
        for name, figure, spread, p10, median in self.DIGITS:
            with self.subTest(row=name, figure=figure):
                self.assertAlmostEqual(self.rows[name]["figures"][figure]["spread"], spread)
                column = 3 + 3 * DEFAULT_FIGURES.index(figure)
                self.assertEqual(self.cells[name][column:column + 2], [p10, median])


def read_terminal(master, until=None, seconds=60):
    """What a pseudo-terminal's program wrote, until it closes, or until `until` shows."""
    seen = b""
    deadline = time.monotonic() + seconds
    while (until is None or until not in seen) and select.select([master], [], [], max(0, deadline - time.monotonic()))[0]:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    return seen


@unittest.skipIf(WINDOWS, "the pseudo-terminal is Linux's")
class Progress(unittest.TestCase):
    ERASED = b"\r" + b" " * 24 + b"\r"

    def test_rounds_on_a_terminal_then_cleared(self):
        master, slave = pty.openpty()
        proc = subprocess.Popen([STATS, "--repetitions", "2", "--filter", "^pbin2$"], stdout=subprocess.PIPE,
                                stderr=slave, stdin=subprocess.DEVNULL)
        os.close(slave)
        out, _ = proc.communicate(timeout=60)
        seen = read_terminal(master, seconds=0.5)
        os.close(master)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(seen, b"\rround 1/2\rround 2/2" + self.ERASED)
        self.assertIn(b"pbin2", out)

    def test_ctrl_c_clears_the_line_too(self):
        master, slave = pty.openpty()
        proc = subprocess.Popen([STATS, "--repetitions", "1000", "--filter", "^pbin2$"], stdout=subprocess.PIPE,
                                stderr=slave, stdin=subprocess.DEVNULL)
        os.close(slave)
        seen = read_terminal(master, until=b"round 2/")
        proc.send_signal(signal.SIGINT)
        out, _ = proc.communicate(timeout=60)
        seen += read_terminal(master, seconds=0.5)
        os.close(master)
        self.assertEqual(proc.returncode, -signal.SIGINT)
        self.assertTrue(seen.endswith(self.ERASED), seen[-60:])
        self.assertEqual(out, b"")

    def test_a_run_that_only_verifies_has_no_rounds(self):
        master, slave = pty.openpty()
        proc = subprocess.Popen([STATS, "--verify-only", "--filter", "^pbin2$"], stdout=subprocess.PIPE,
                                stderr=slave, stdin=subprocess.DEVNULL)
        os.close(slave)
        out, _ = proc.communicate(timeout=60)
        seen = read_terminal(master, seconds=0.5)
        os.close(master)
        self.assertEqual((proc.returncode, seen), (0, b""))
        self.assertRegex(out.decode(), r"\npbin2 +report +\d+ +verified\n")


RENDITION_FAMILIES = {"gcc-O2": "g++ -O2", "gcc-Os": "g++ -Os", "clang-O2": "clang++ -O2", "clang-Os": "clang++ -Os"}


def routine_symbol(row):
    """(symbol, kind as code_bytes_read takes it) of a row's routine; None for a library call. A
    rendition is read as a C++ routine, whose symbol its name gives (nibbleLoop/gcc-O2:
    nibbleLoop_gcc_O2)."""
    family = row["family"]
    if family == "library":
        return None
    if row["kind"] == "report":
        return next(symbol for (symbol, _, _), name in zip(ROWS, TEN) if name == row["name"]), "assembly"
    if row["kind"] == "floor":
        return FLOOR_SYMBOLS[row["name"]], "assembly"
    if family in ("hand-written", "C++"):
        return row["name"], family
    return re.sub(r"[/-]", "_", row["name"]), "C++"


def read_footprint(row, table, binary, objects, linux=None):
    """A contender's footprint as the binary's machine code shows it (None for a library call):
    code bytes + 4 + table bytes, a rendition or a C++ routine read as a compiled function, whose
    symbol the rendition's name gives (nibbleLoop/gcc-O2: nibbleLoop_gcc_O2). table is the
    binary's symbols, objects the libraries it links the contenders from. A PE records no sizes
    of data, so a table's bytes are read from the Linux build, linux: (its binary, its
    libraries)."""
    if row["family"] == "library":
        return None
    symbol, kind = routine_symbol(row)
    return code_bytes_read(symbol, kind, table, binary) + 4 + table_bytes_read(symbol, kind, table, binary, objects,
                                                                               linux)


class Contenders(unittest.TestCase):
    """Every contender beside the ten, in lamps-stats and in lamps-stats built with a copy of each
    template added."""

    @classmethod
    def setUpClass(cls):
        (cls.proc, cls.document), (cls.own_proc, cls.own) = concurrently(
            lambda run: json_run(*run[1], program=run[0]),
            [(STATS, ["--repetitions", "1"]), (OWN, ["--repetitions", "1", "--filter", "^my"])])
        cls.runs_here = {name: row[5] for name, row in table_rows(RUNNER + [CONTENDER_TABLE]).items()}

    def test_every_contender_follows_the_ten_in_its_family_and_order(self):
        self.assertEqual(self.proc.returncode, 0, self.proc.stderr)
        self.assertEqual(self.proc.stderr, b"")
        rows = self.document["rows"]
        self.assertEqual([row["name"] for row in rows[:10]], TEN)
        self.assertEqual([row["name"] for row in rows[len(rows) - len(FLOOR):]], FLOOR)
        contenders = rows[10:len(rows) - len(FLOOR)]
        # The hand-written records in their list's order, as contender_table prints them.
        hand_written = list(self.runs_here)
        self.assertEqual([row["name"] for row in contenders[:len(hand_written)]], hand_written)
        renditions = contenders[len(hand_written):-2]
        self.assertGreaterEqual(len(renditions), 10, "g++ -O2 and -Os of each of the five algorithms")
        self.assertEqual([row["name"] for row in contenders[-2:]], ["bitset", "to_chars"])
        for row in contenders:
            with self.subTest(row["name"]):
                self.assertEqual(row["kind"], "contender")
                if row in renditions:
                    self.assertEqual(row["family"], RENDITION_FAMILIES[row["name"].split("/")[1]])
                elif row["name"] in hand_written:
                    self.assertIn(row["family"], ("hand-written", "C++"))
                else:
                    self.assertEqual(row["family"], "library")
                # Measured, or (on a processor without its features) not run and saying why.
                if row["name"] in hand_written:
                    # As the processor's features decide: contender_table says what each needs
                    # and whether it runs here.
                    here = self.runs_here[row["name"]]
                    self.assertEqual(row["status"], "measured" if here == "runs" else "unsupported")
                    if here != "runs":
                        self.assertEqual(row["problem"], "not supported: " + here)
                if row["status"] == "measured":
                    self.assertTrue(sampled(row, 1), row["figures"])
                    self.assertIsNone(row["problem"])
                else:
                    self.assertEqual(row["status"], "unsupported")
                    self.assertRegex(row["problem"], r"^not supported: needs [A-Z0-9., ]+$")
                    self.assertEqual(row["figures"], {"throughput": None, "latency": None})

    def test_verify_only_checks_every_row_that_runs_here(self):
        # The rows and their order as in the timed run; each that runs here verified (the
        # floor's not), each other not supported as there, nothing wrong.
        proc, document = json_run("--verify-only")
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        timed = self.document["rows"]
        self.assertEqual([row["name"] for row in document["rows"]], [row["name"] for row in timed])
        for row, before in zip(document["rows"], timed):
            with self.subTest(row["name"]):
                if before["status"] == "unsupported":
                    self.assertEqual((row["status"], row["problem"]), ("unsupported", before["problem"]))
                else:
                    self.assertEqual(row["status"], "verified" if row["kind"] != "floor" else "not_verified")
                    self.assertIsNone(row["problem"])
                self.assertIsNone(row["figures"])

    def test_a_library_call_has_no_footprint_nor_lamps(self):
        for row in self.document["rows"][-2 - len(FLOOR):len(self.document["rows"]) - len(FLOOR)]:
            with self.subTest(row["name"]):
                self.assertIsNone(row["footprint"])
                for figure in row["figures"].values():
                    self.assertEqual((figure["lamps_p10"], figure["lamps_median"]), (None, None))
                    self.assertGreater(figure["p10"], 0)

    def test_each_footprint_is_the_machine_codes(self):
        for document, binary, objects, linux in (
                (self.document, STATS, STATS_OBJECTS, (STATS_LINUX, STATS_OBJECTS_LINUX) if STATS_LINUX else None),
                (self.own, OWN, OWN_OBJECTS, (OWN_LINUX, OWN_OBJECTS_LINUX) if OWN_LINUX else None)):
            table = symbols(binary)
            # The floor's rows too, whose code and text the floor's library holds.
            for row in document["rows"][10:]:
                with self.subTest(binary=binary, row=row["name"]):
                    linked_from = objects + TEN_OBJECTS if row["kind"] == "floor" else objects
                    self.assertEqual(row["footprint"], read_footprint(row, table, binary, linked_from, linux))

    def test_a_copy_of_each_template_is_verified_and_measured(self):
        self.assertEqual(self.own_proc.returncode, 0, self.own_proc.stderr)
        rows = self.own["rows"]
        self.assertEqual([(row["name"], row["family"], row["status"]) for row in rows[10:-len(FLOOR)]],
                         [("myDw2Bin", "hand-written", "measured"), ("myDw2BinCpp", "C++", "measured")])
        for row in rows[10:-len(FLOOR)]:
            for figure in row["figures"].values():
                self.assertGreater(figure["lamps_p10"], 0)

    def test_a_routine_has_one_digest_in_every_program_that_links_it(self):
        # lamps-stats-own is another link of the same objects, with more routines: the ten and
        # the floor keep their digests, and the copies of the templates have theirs. (A copy
        # can have the bytes of another routine, and then its digest: the C++ one is compiled
        # as nibbleLoop/gcc-O2 is, and on PE the assembly one's code and table are tsDw2Bin's.)
        ours = {row["name"]: row["digest"] for row in self.document["rows"]}
        own = {row["name"]: row["digest"] for row in self.own["rows"]}
        for name in TEN + FLOOR:
            with self.subTest(name):
                self.assertRegex(ours[name], r"^[0-9a-f]{64}$")
                self.assertEqual(own[name], ours[name])
        for name in ("myDw2Bin", "myDw2BinCpp"):
            self.assertRegex(own[name], r"^[0-9a-f]{64}$")

    def test_rows_of_different_code_have_different_digests(self):
        # Each row's code as the linked program holds it, with its address fields (where the
        # relocations of its object put one) left out: rows whose code differs must not share
        # a digest. Rows of the same code may: clang compiles nibbleLoop and nibbleUnrolled
        # alike, and those differ in the program only by where their constants lie.
        table = symbols(STATS)
        objects = STATS_OBJECTS + TEN_OBJECTS
        code_of_digest = {}
        for row in self.document["rows"]:
            if routine_symbol(row) is None:
                continue
            symbol, kind = routine_symbol(row)
            start = table[symbol]
            size = code_bytes_read(symbol, kind, table, STATS)
            code = bytearray(code_contents(start, start + size, STATS))
            for field, _ in relocated_fields(symbol, start, size, STATS, objects):
                code[field - start:field - start + 4] = bytes(4)
            code_of_digest.setdefault(row["digest"], {})[row["name"]] = bytes(code)
        for digest, rows in code_of_digest.items():
            with self.subTest(digest=digest):
                self.assertEqual(len(set(rows.values())), 1, "rows of different code share a digest: "
                                 + ", ".join(rows))
        self.assertGreater(len(code_of_digest), len(TEN + FLOOR))

    def test_csv_covers_the_contenders(self):
        proc = stats("--format", "csv", "--repetitions", "1", "--filter", "^dw2binSse2$|^bitset$")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        records = list(csv.DictReader(io.StringIO(proc.stdout.decode(), newline="")))
        self.assertEqual([r["name"] for r in records], TEN + ["dw2binSse2", "bitset"] + FLOOR)
        self.assertEqual([(r["kind"], r["family"]) for r in records[10:12]],
                         [("contender", "hand-written"), ("contender", "library")])
        self.assertEqual({(r["kind"], r["family"]) for r in records[12:]}, {("floor", "floor")})
        self.assertEqual((records[11]["footprint"], records[11]["throughput_lamps_p10"],
                          records[11]["latency_lamps_median"]), ("", "", ""))
        footprints = {row["name"]: row["footprint"] for row in self.document["rows"]}
        self.assertEqual(int(records[10]["footprint"]), footprints["dw2binSse2"])

    def test_filter_measures_the_contender_and_the_ten_in_the_same_rounds(self):
        proc, document = json_run("--repetitions", "2", "--filter", "^dw2binPdep$")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual([row["name"] for row in document["rows"]], TEN + ["dw2binPdep"] + FLOOR)
        for row in document["rows"]:
            with self.subTest(row["name"]):
                if row["status"] == "measured":
                    self.assertTrue(sampled(row, 2), row["figures"])
                else:
                    self.assertEqual(row["figures"], {"throughput": None, "latency": None})


class RecordFacts(unittest.TestCase):
    """What each row's record says of its routine, in every row of a run that only verifies: its
    symbol, the extensions it needs and its traits (scripts/uops.py and the tests read these)."""

    @classmethod
    def setUpClass(cls):
        # lamps-stats as it is, and the planted program (whose rows the test seam can gate) with
        # AVX2 hidden.
        (cls.proc, cls.document), (cls.hidden_proc, cls.hidden) = concurrently(
            lambda run: json_run("--verify-only", program=run[0], env=run[1]), [(STATS, None), (PLANTED, HIDING_AVX2)])
        cls.contenders = table_rows(RUNNER + [CONTENDER_TABLE])

    def test_a_row_runs_where_the_processor_has_what_it_needs(self):
        self.assertEqual(self.proc.returncode, 0, self.proc.stderr)
        self.assertIsNotNone(self.hidden, self.hidden_proc.stderr)  # its planted mistakes make it status 1
        self.assertNotIn("AVX2", self.hidden["context"]["extensions"])
        for document in (self.document, self.hidden):
            extensions = document["context"]["extensions"]
            for row in document["rows"]:
                with self.subTest(row["name"], hidden=document is self.hidden):
                    missing = [name for name in row["needs"] if name not in extensions]
                    if missing:
                        self.assertEqual((row["status"], row["problem"]),
                                         ("unsupported", "not supported: needs " + ", ".join(missing)))
                    else:
                        self.assertNotEqual(row["status"], "unsupported", row["problem"])
        # The planted row that needs AVX2 is gated on it, and says so.
        planted_row = next(row for row in self.hidden["rows"] if row["name"] == "plantedUnsupported")
        self.assertEqual((planted_row["needs"], planted_row["status"]), (["AVX2"], "unsupported"))

    def test_needs_and_traits_are_the_records(self):
        rows = {row["name"]: row for row in self.document["rows"]}
        # The hand-written rows' needs as contender_table reads them from the records.
        for name, (_, _, _, _, features, _) in self.contenders.items():
            with self.subTest(name):
                self.assertEqual(", ".join(rows[name]["needs"]), features)
        plain = {"leaves_mmx_state": False, "writes_terminator": True}
        cases = [  # name, needs, traits
            ("BIN$", [], plain),
            ("QwordMmx", [], {"leaves_mmx_state": True, "writes_terminator": True}),
            ("dw2binstr", [], {"leaves_mmx_state": False, "writes_terminator": False}),
            ("byteSwar/gcc-O2", [], {"leaves_mmx_state": False, "writes_terminator": False}),
            ("byteTable/gcc-O2", [], plain),
            ("dw2binGfni", ["AVX", "AVX2", "GFNI"], plain),
            ("to_chars", [], plain),
            ("floorCall", [], plain),
            ("floorStore/xmm", ["SSE2"], plain),
            ("floorStore/ymm", ["AVX"], plain),
        ]
        for name, needs, traits in cases:
            with self.subTest(name):
                if name not in rows and name in FLOOR_SYMBOLS:
                    continue  # a floor row whose store this processor lacks is left out
                self.assertEqual((rows[name]["needs"], rows[name]["traits"]), (needs, traits))

    def test_symbol_is_the_routines_in_the_program(self):
        expected = dict(FLOOR_SYMBOLS)
        expected.update({name: symbol for (symbol, _, _), name in zip(ROWS, TEN)})
        expected.update({name: name for name in self.contenders})
        for row in self.document["rows"]:
            with self.subTest(row["name"]):
                if row["name"] in expected:
                    self.assertEqual(row["symbol"], expected[row["name"]])
                if not WINDOWS:
                    self.assertIn(row["symbol"], STATS_SYMBOLS)
        self.assertEqual(self.document["rows"][-1]["symbol"], "floorChain")


class MachineCode(unittest.TestCase):
    """lamps-stats measures with the report's own code, and calibrates with serialised reads."""

    listings = {}

    def instance_code(self, binary, name, loops="timed"):
        if binary not in self.listings:
            self.listings[binary] = run(["objdump", "-d", "-C", "-M", "intel", "--insn-width=16", binary])
        listing = self.listings[binary]
        body = re.search(r"<void run_%s_loops<&%s>\(\)>:\n(.*?)\n\n" % (loops, re.escape(name)), listing, re.S)
        self.assertIsNotNone(body, "no run_timed_loops instance for %s in %s" % (name, binary))
        code = []
        for line in body[1].splitlines():
            match = INSTRUCTION.match(line)
            if match:
                # Addresses differ between the programs; the instructions must not.
                code.append(re.sub(r"\b(0x)?[0-9a-f]{6,8}\b", "ADDRESS", " ".join(match[3].split())))
        # The filler after the return aligns whatever the linker puts next; it is never run.
        while code and FILLER.search(code[-1]):
            code.pop()
        return code

    def test_the_measurement_is_the_reports(self):
        for symbol, _, _ in ROWS:
            with self.subTest(symbol):
                self.assertEqual(self.instance_code(STATS, symbol), self.instance_code(LAMPS, symbol))

    def test_each_routine_sits_where_it_sits_in_the_report(self):
        # The same offset within its 4096-byte page in both programs, as its loops' instances
        # start pages in both, so that the two measure the same placement of the same code.
        stats, lamps = symbols(STATS), symbols(LAMPS)
        for symbol, _, _ in ROWS:
            with self.subTest(symbol):
                self.assertEqual(stats[symbol] % 4096, lamps[symbol] % 4096,
                                 "%s at 0x%x in lamps-stats, 0x%x in lamps" % (symbol, stats[symbol], lamps[symbol]))
                for binary, table in ((STATS, stats), (LAMPS, lamps)):
                    loops = [address for address, name in demangled_code_symbols(binary)
                             if re.fullmatch(r"void run_(timed|counted)_loops<&%s>\(\)" % symbol, name)]
                    self.assertTrue(loops, "no loops of %s in %s" % (symbol, binary))
                    for address in loops:
                        self.assertEqual(address % 4096, 0, "loops of %s at 0x%x in %s" % (symbol, address, binary))

    def test_the_counted_loops_are_the_reports_but_for_the_count(self):
        # lamps-stats' loops of a row's own count are the report's, each reload of the counter
        # a load of the count and a store of it instead of a store of 10,000,000.
        reload = ["mov DWORD PTR ds:ADDRESS,ADDRESS"]  # 0x989680, 10,000,000
        counted = ["mov eax,ds:ADDRESS", "mov ds:ADDRESS,eax"]
        def without_names(code):  # a jump names the function it jumps within
            return [re.sub(r" <.*>$", "", instruction) for instruction in code]

        for symbol, _, _ in ROWS:
            with self.subTest(symbol):
                report = without_names(self.instance_code(LAMPS, symbol))
                stats = without_names(self.instance_code(STATS, symbol, "counted"))
                self.assertEqual(report.count(reload[0]), 2)
                expected = []
                for instruction in report:
                    expected += counted if [instruction] == reload else [instruction]
                self.assertEqual(stats, expected)

    def test_the_calibration_chain_is_serialised_and_dependent(self):
        table = symbols(STATS)
        start = table["timed_add_chain"]
        following = min(address for address, _ in code_symbols(STATS) if address > start)
        code = disassemble(start, following, STATS)
        text = [instruction for _, _, instruction in code]
        reads = [i for i, t in enumerate(text) if t == "rdtsc"]
        self.assertEqual(len(reads), 2)
        for i in reads:
            self.assertEqual(text[i - 2:i], ["xor eax,eax", "cpuid"])
        # CPUID again after the opening read, before the chain.
        self.assertIn("cpuid", text[reads[0] + 1:reads[0] + 5])
        adds = [i for i, t in enumerate(text) if t.startswith("add ")]
        self.assertEqual(len(adds), 1000)
        self.assertEqual(adds, list(range(adds[0], adds[0] + 1000)), "one unbroken chain")
        self.assertEqual(set(text[i] for i in adds), {"add esi,esi"}, "each add takes the last one's result")
        self.assertEqual(text[adds[-1] + 1], "dec edi")
        jump = re.fullmatch(r"jne ([0-9a-f]+) <.*>", text[adds[-1] + 2])
        self.assertEqual(int(jump[1], 16), code[adds[0]][0], "the loop repeats the chain")
        self.assertEqual(code[adds[0]][0] % 16, 0)
        self.assertLess(reads[0], adds[0])
        self.assertGreater(reads[1], adds[-1])


def demangled_code_symbols(binary):
    """(address, demangled name) of the binary's code symbols."""
    return [(int(address, 16), name) for address, kind, name in
            (line.split(maxsplit=2) for line in run(["nm", "-C", "--defined-only", binary]).splitlines())
            if kind in "tTwW"]


STATS_SYMBOLS = None


def setUpModule():
    global STATS_SYMBOLS
    STATS_SYMBOLS = symbols(STATS)


if __name__ == "__main__":
    unittest.main()
