"""The scripts that look at saved lamps-stats runs, run as a user runs them: the picture of a run
(scripts/plot.py), the comparison of two runs (scripts/compare.py) and the table of many
(scripts/table.py).

Most runs under tests/scripts/data are real default runs of lamps-stats 1.0, which held the
report's figure alone: they test the reading of such runs. run-figures.json is a run of
lamps-stats 2.0 with all three figures (--figures throughput,latency,report, five rounds),
trimmed to thirteen rows: five of the ten, three hand-written contenders, two compiled ones, a
library call without a footprint, two of the floor. Its dw2binVbmiGfni was made unsupported, as
on a processor without AVX512VBMI; the rest is as measured, including the figures that did not
add up (Tessivane's latency, nibbleLoop/gcc-Os's throughput, both of bitset's).

The 1.0 runs are each with the digest of every routine's bytes: run-base.json (the ten, the hand-written and compiled
contenders, two library calls without a footprint, two rows this processor could not run, the
floor; 41 samples each), run-again.json (a second run of the same build) and run-new.json (a run
of a build with dw2binSse2 changed, dw2binPdep dropped and dw2binLoop added). The fleet-*.json
runs are small ones made from run-base.json for the table of many machines: fifteen rows and five
samples each, the figures scaled per machine, with the context of a newer lamps-stats (CPUID
signature, system, logical CPUs, build): fleet-epyc.json (run-base's machine), fleet-skylake.json
(an Intel under Windows, without dw2binPdep) and fleet-zen4.json (a Ryzen of another build, whose
dw2binSse2 has other bytes and which runs dw2binAvx512). Variants are
written to a temporary folder. Run with the interpreter that has Debian's matplotlib
(/usr/bin/python3).
"""

import copy
import errno
import itertools
import json
import math
import os
import re
import resource
import statistics
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, "..", "..", "scripts")
DATA = os.path.join(HERE, "data")
BASE = os.path.join(DATA, "run-base.json")
FIGURES_RUN = os.path.join(DATA, "run-figures.json")
AGAIN = os.path.join(DATA, "run-again.json")
FLEET = [os.path.join(DATA, f"fleet-{machine}.json") for machine in ("epyc", "skylake", "zen4")]
NEW = os.path.join(DATA, "run-new.json")
SVG = "{http://www.w3.org/2000/svg}"
UMASK = os.umask(0)
os.umask(UMASK)


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def script(name, *arguments):
    return subprocess.run([sys.executable, os.path.join(SCRIPTS, name), *arguments],
                          capture_output=True, text=True, timeout=120)


def with_samples(row, samples):
    """The row measured with these samples, its figures derived from them."""
    row = dict(row, status="measured", samples=samples, min=min(samples), max=max(samples),
               median=statistics.median(samples))
    return row


def without_figure(run, name):
    """A run of figures with one of them left out, as if lamps-stats had not measured it."""
    run = copy.deepcopy(run)
    context = run["context"]
    context["figures"] = [f for f in context["figures"] if f != name]
    if context["scored_by"] == name:
        context["scored_by"] = context["figures"][0]
    if name == "report":
        context["iterations"] = None
    for row in run["rows"]:
        if row["figures"] is not None:
            del row["figures"][name]
    return run


def figure_row_with(run, number, figure, **fields):
    """A run of figures whose row `number` has these fields of the figure changed; a field
    given None is left out."""
    run = copy.deepcopy(run)
    held = run["rows"][number]["figures"][figure]
    for key, value in fields.items():
        if value is None:
            del held[key]
        else:
            held[key] = value
    return run


def run_with(rows, template=None):
    run = copy.deepcopy(template or load(BASE))
    run["rows"] = rows
    return run


def drawable(run):
    return [row["name"] for row in run["rows"] if row["status"] == "measured" and row.get("kind") != "floor"
            and row.get("footprint") is not None]


def row_named(rows, name):
    return next(row for row in rows if row["name"] == name)


def scaled(row, factor):
    """The row with its samples, and the figures from them, times factor."""
    row = with_samples(row, [v * factor for v in row["samples"]])
    for key in ("lamps_min", "lamps_median"):
        if row.get(key) is not None:
            row[key] *= factor
    return row


# Files that are not lamps-stats runs, or runs broken in a way a script must not pass over:
# (what is wrong, the file's text or None for no file at all).
BAD_FILES = [
    ("missing", None),
    ("empty", ""),
    ("not JSON", "33 cycles timing BIN$\t 125 bytes\t369 LAMPs\r\n"),
    ("cut short", json.dumps(load(BASE))[:500]),
    ("NaN is not JSON", re.sub(r'"min": [0-9.]+', '"min": NaN', json.dumps(load(BASE)), count=1)),
    ("not UTF-8", b"\xff\xfe{}"),
    ("a list", "[]"),
    ("another program", json.dumps(dict(load(BASE), program="lamps"))),
    ("no context", json.dumps({k: v for k, v in load(BASE).items() if k != "context"})),
    ("rows not a list", json.dumps(dict(load(BASE), rows={"BIN$": {}}))),
    ("row not an object", json.dumps(run_with(["BIN$"]))),
    ("row without a name", json.dumps(run_with([{k: v for k, v in load(BASE)["rows"][0].items()
                                                 if k != "name"}]))),
    ("two rows of one name", json.dumps(run_with(load(BASE)["rows"][:1] * 2))),
    ("median not a number", json.dumps(run_with([dict(load(BASE)["rows"][0], median="33.2")]))),
    ("samples missing", json.dumps(run_with([{k: v for k, v in load(BASE)["rows"][0].items()
                                              if k != "samples"}]))),
    ("measured without samples", json.dumps(run_with([dict(load(BASE)["rows"][0], samples=[])]))),
    ("footprint below 1", json.dumps(run_with([dict(load(BASE)["rows"][0], footprint=0)]))),
    # The form of runs before footprints were numbers or null.
    ("footprint as the text n/a", json.dumps(run_with([dict(load(BASE)["rows"][0], footprint="n/a")]))),
    # Runs of figures.
    ("a version that is none", json.dumps(dict(load(FIGURES_RUN), version="two"))),
    ("figures of the context not a list",
     json.dumps(dict(load(FIGURES_RUN), context=dict(load(FIGURES_RUN)["context"], figures="throughput")))),
    ("a figure named twice", json.dumps(dict(load(FIGURES_RUN), context=dict(load(FIGURES_RUN)["context"],
                                                                               figures=["latency", "latency"])))),
    ("a measured row without figures",
     json.dumps(run_with([dict(load(FIGURES_RUN)["rows"][0], figures=None)], load(FIGURES_RUN)))),
    ("a measured row without one of the run's figures",
     json.dumps(run_with([dict(load(FIGURES_RUN)["rows"][0], figures={
         k: v for k, v in load(FIGURES_RUN)["rows"][0]["figures"].items() if k != "latency"})], load(FIGURES_RUN)))),
    ("p10 not a number", json.dumps(figure_row_with(load(FIGURES_RUN), 0, "throughput", p10="17.7"))),
    ("p10 missing", json.dumps(figure_row_with(load(FIGURES_RUN), 0, "latency", p10=None))),
    ("a figure without samples", json.dumps(figure_row_with(load(FIGURES_RUN), 0, "report", samples=[]))),
    ("adds_up neither true nor false", json.dumps(figure_row_with(load(FIGURES_RUN), 0, "throughput", adds_up="yes"))),
    ("lamps_p10 not a number", json.dumps(figure_row_with(load(FIGURES_RUN), 0, "throughput", lamps_p10=True))),
]


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def write(self, name, content):
        """A file in the folder; content a run (dict) or text; None for no file."""
        path = self.path(name)
        if content is None:
            return path
        if isinstance(content, dict):
            content = json.dumps(content)
        if isinstance(content, str):
            content = content.encode("utf-8")
        with open(path, "wb") as f:
            f.write(content)
        return path

    # Three controls and one changed row, each with two figures in round numbers, so that every
    # line of a comparison or a table of them is worked out by hand: (name, digest, {figure: (p10
    # in base, p10 in new)}). Every row has 100 bytes: its LAMPs are ten times its figure.
    FIGURE_ROWS = [
        # Throughput: on a machine 10 % faster, dw2binSse2 5 % slower (30 * 0.9 * 1.05).
        # Latency: the machine as fast; the controls at 1.00, 1.02 and 0.98, dw2binSse2 at 1.02.
        ("BIN$", "a", {"throughput": (20.0, 17.82), "latency": (50.0, 50.0)}),
        ("pbin2", "b", {"throughput": (40.0, 36.0), "latency": (60.0, 61.2)}),
        ("tsDw2Bin", "c", {"throughput": (10.0, 9.09), "latency": (40.0, 39.2)}),
        ("dw2binSse2", "d", {"throughput": (30.0, 28.35), "latency": (45.0, 45.9)}),
    ]
    # The figures that did not add up: (name, figure, run, smaller pair, larger pair), each
    # pair more than 5 % of the figure from the other.
    NOT_ADDING_UP = [("pbin2", "throughput", "new", 35.1, 37.8), ("dw2binSse2", "latency", "base", 43.0, 47.0)]

    def figure_runs(self, figures=("throughput", "latency")):
        """The base and new run of FIGURE_ROWS as files (lamps-stats 2.0, the figures named, the
        first scored); dw2binSse2 has another digest in the new run."""
        def run(label):
            rows = []
            for name, digest, values in self.FIGURE_ROWS:
                held = {}
                for figure in figures:
                    value = values[figure][label == "new"]
                    odd = next(((small, large) for n, f, r, small, large in self.NOT_ADDING_UP
                                if (n, f, r) == (name, figure, label)), None)
                    held[figure] = {"p10": value, "min": value, "median": value + 0.5, "max": value + 1.0,
                                    "err_pct": 2.0, "core_cycles_p10": None, "lamps_p10": value * 10,
                                    "lamps_median": (value + 0.5) * 10, "spread": 0.1, "trips": 1000,
                                    "smaller_pair": odd[0] if odd else value + 0.5,
                                    "larger_pair": odd[1] if odd else value + 0.5, "adds_up": odd is None,
                                    "samples": [value, value + 1.0, value + 0.5]}
                kind = "contender" if name == "dw2binSse2" else "report"
                rows.append({"name": name, "kind": kind, "family": "hand-written" if kind == "contender" else "report",
                             "status": "measured", "verified": True, "footprint": 100,
                             "digest": digest * (2 if label == "new" and name == "dw2binSse2" else 1) * 32,
                             "figures": held, "problem": None})
            return {"program": "lamps-stats", "version": "2.0",
                    "context": {"cpu": "AMD EPYC", "date": "2026-12-19T00:51:27Z", "repetitions": 3,
                                "figures": list(figures), "scored_by": figures[0],
                                "difference": {"unrolls": [4, 8, 16], "runs_per_round": 2,
                                               "adds_up_tolerance": {"pct": 5.0, "ticks": 0.1}},
                                "iterations": None},
                    "rows": rows}
        return self.write("base.json", run("base")), self.write("new.json", run("new"))

    def assert_refused(self, result, *paths):
        """Status 2, one line on stderr that names the file, nothing on stdout."""
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertEqual(result.stdout, "")
        for path in paths:
            self.assertIn(path, result.stderr)


class PlotScriptTest(Folder):
    def svg(self, run_path):
        output = self.path("run.svg")
        result = script("plot.py", run_path, "-o", output)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        return ElementTree.parse(output).getroot()

    @staticmethod
    def groups(root, prefix):
        return {g.get("id")[len(prefix):]: g for g in root.iter(SVG + "g")
                if (g.get("id") or "").startswith(prefix)}

    def test_every_measured_routine_with_a_footprint_is_a_labelled_point(self):
        root = self.svg(BASE)
        run = load(BASE)
        points, labels = self.groups(root, "point:"), self.groups(root, "label:")
        self.assertEqual(sorted(points), sorted(drawable(run)))
        self.assertEqual(sorted(labels), sorted(drawable(run)))
        for name, label in labels.items():
            self.assertEqual("".join(label.itertext()).strip(), name)
        title = " ".join("".join(t.itertext()) for t in root.iter(SVG + "text"))
        clock = run["context"]["core_cycles_per_tick"]
        for part in (run["context"]["cpu"], run["context"]["date"][:10] + " " + run["context"]["date"][11:16] + " UTC",
                     "%.3f (spread %.1f %%) core cycles per tick" % (clock["median"], clock["spread_pct"]),
                     "41 repetitions, loops sized per row"):
            self.assertIn(part, title)

    def test_the_floor_is_a_line_at_each_of_its_minima(self):
        run = load(BASE)
        floor = [row for row in run["rows"] if row["kind"] == "floor"]
        self.assertGreaterEqual(len(floor), 2)
        root = self.svg(BASE)
        lines = self.groups(root, "floor:")
        self.assertEqual(sorted(lines), sorted(row["name"] for row in floor))
        self.assertFalse(set(lines) & set(self.groups(root, "point:")))
        # Each named with its figure, lines close together sharing one name: "a 5.9 · b 5.9".
        texts = ["".join(t.itertext()) for t in root.iter(SVG + "text")]
        named = [part for text in texts for part in text.split(" · ")]
        for row in floor:
            self.assertIn("%s %.1f" % (row["name"], row["min"]), named)

    def test_rows_without_a_footprint_or_a_measurement_are_named_in_a_note(self):
        run = load(BASE)
        row_named(run["rows"], "nibbleLoop/gcc-Os").update(status="wrong", samples=[], min=None, median=None,
                                                           max=None, problem="converting 0x00000000: ...")
        root = self.svg(self.write("run.json", run))
        points = self.groups(root, "point:")
        note = "".join(self.groups(root, "not-")["drawn"].itertext())
        for name, why in [("bitset", "no footprint"), ("to_chars", "no footprint"),
                          ("dw2binAvx512", "unsupported"), ("nibbleLoop/gcc-Os", "wrong")]:
            with self.subTest(name):
                self.assertNotIn(name, points)
                self.assertIn(f"{name} ({why})", note)

    def test_each_format_is_written_as_its_suffix_says(self):
        for suffix, magic in [("svg", b"<?xml"), ("png", b"\x89PNG\r\n"), ("pdf", b"%PDF-"), ("PNG", b"\x89PNG")]:
            with self.subTest(suffix):
                output = self.path("run." + suffix)
                result = script("plot.py", BASE, "-o", output)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(output, "rb") as f:
                    self.assertEqual(f.read(len(magic)), magic)
                # Written through a private temporary file, but readable as any new file is.
                self.assertEqual(os.stat(output).st_mode & 0o777, 0o666 & ~UMASK)
                self.assertEqual(os.listdir(self.folder.name), ["run." + suffix])
                os.unlink(output)

    def test_unusual_runs_still_draw(self):
        rows = load(BASE)["rows"]
        cases = [
            ("one routine", [rows[0]]),
            ("a minimum below zero", rows[:3] + [with_samples(row_named(rows, "dw2binSse2"), [-0.4, 0.3, 0.2, 0.5])]),
            ("a footprint as a fraction", [dict(rows[0], footprint=125.5)]),
            ("no footprint given at all", [dict(rows[1])] + [{k: v for k, v in row_named(rows, "bitset").items()
                                                             if k != "footprint"}]),
            ("a run of an older lamps-stats", [{k: v for k, v in row.items() if k not in ("digest", "kind")}
                                               for row in rows[:4]]),
        ]
        for name, case_rows in cases:
            with self.subTest(name):
                root = self.svg(self.write("case.json", run_with(case_rows)))
                self.assertEqual(sorted(self.groups(root, "point:")), sorted(drawable(run_with(case_rows))))

    def test_cycles_are_on_a_log_scale_unless_a_minimum_is_not_above_zero(self):
        rows = load(BASE)["rows"]
        for name, case_rows, log in [("every minimum above 0", rows, True),
                                     ("a minimum below 0",
                                      rows[:3] + [with_samples(row_named(rows, "dw2binSse2"), [-0.4, 0.3, 0.5])], False)]:
            with self.subTest(name):
                root = self.svg(self.write("case.json", run_with(case_rows)))
                texts = ["".join(t.itertext()) for t in root.iter(SVG + "text")]
                label = next(t for t in texts if t.startswith("cycles per iteration"))
                self.assertEqual("log scale" in label, log, label)

    def test_bad_input_is_refused_in_one_line_and_leaves_no_file(self):
        nothing_to_draw = run_with([row for row in load(BASE)["rows"] if row["name"] not in drawable(load(BASE))])
        cases = BAD_FILES + [("nothing to draw", json.dumps(nothing_to_draw))]
        for what, content in cases:
            with self.subTest(what):
                run_path = self.write("run.json", content)
                self.assert_refused(script("plot.py", run_path, "-o", self.path("run.svg")), run_path)
                self.assertEqual(os.listdir(self.folder.name), [] if content is None else ["run.json"])
                if content is not None:
                    os.unlink(run_path)

    def test_a_picture_that_cannot_be_written_leaves_no_file(self):
        # Under a file size limit the picture does not fit: one line, status 2, no file left.
        output = self.path("run.png")
        # matplotlib's font cache is made first, where it is missing, without the limit.
        subprocess.run([sys.executable, "-c", "import matplotlib.font_manager"], check=True, timeout=120)

        def small_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))

        result = subprocess.run([sys.executable, os.path.join(SCRIPTS, "plot.py"), BASE, "-o", output],
                                capture_output=True, text=True, timeout=120, preexec_fn=small_files)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(result.stderr, f"plot.py: {output}: cannot write: {os.strerror(errno.EFBIG)}\n")
        self.assertEqual(os.listdir(self.folder.name), [])

    def test_several_runs_draw_a_panel_each_on_one_scale(self):
        root = self.svg_of(*FLEET)
        texts = ["".join(t.itertext()) for t in root.iter(SVG + "text")]
        for k, path in enumerate(FLEET, 1):
            with self.subTest(path):
                run = load(path)
                self.assertEqual(sorted(self.groups(root, f"run {k}/point:")), sorted(drawable(run)))
                self.assertEqual(sorted(self.groups(root, f"run {k}/floor:")), ["floorCall"])
                self.assertIn("Cycles against bytes: " + run["context"]["cpu"], texts)
                # Each panel says what its run tells of the machine.
                self.assertTrue(any(t.startswith(f"AuthenticAMD family {run['context']['cpuid']['family']}")
                                    or t.startswith("GenuineIntel") for t in texts))
                self.assertTrue(any(t.endswith("; " + os.path.basename(path)) for t in texts), texts)
        self.assertFalse(self.groups(root, "point:"))
        # dw2binAvx512 runs on the Ryzen alone; dw2binPdep is not in the Intel run at all.
        self.assertIn("dw2binAvx512", self.groups(root, "run 3/point:"))
        self.assertNotIn("dw2binPdep", self.groups(root, "run 2/point:"))
        self.assertIn("dw2binAvx512 (unsupported)", "".join(self.groups(root, "run 1/not-")["drawn"].itertext()))
        # One scale: every panel's axes read the same ticks.
        panels = [g for g in root.iter(SVG + "g") if re.fullmatch(r"axes_\d+", g.get("id") or "")]
        self.assertEqual(len(panels), 3)
        ticks = [[("".join(t.itertext()), g.get("id")[:5]) for g in panel.iter(SVG + "g")
                  if re.fullmatch(r"[xy]tick_\d+", g.get("id") or "") for t in g.iter(SVG + "text")]
                 for panel in panels]
        self.assertTrue(ticks[0])
        self.assertEqual(ticks[1], ticks[0])
        self.assertEqual(ticks[2], ticks[0])
        one = self.svg_of(FLEET[1])
        self.assertEqual(sorted(self.groups(one, "point:")), sorted(drawable(load(FLEET[1]))))

    def texts(self, root):
        return ["".join(t.itertext()) for t in root.iter(SVG + "text")]

    def test_the_figure_chosen_is_drawn(self):
        # The axis names the figure and its headline; the floor's lines stand at that figure's
        # 10th percentile (floorCall 5.41, 5.43 and 0.68 ticks; floorChain 8.07, 18.98, 4.03),
        # and so do the points: QwordMmx is below BIN$ in throughput (12.25 and 17.69 ticks) and
        # in the report's figure (7.64 and 13.43), above it in latency (49.23 and 42.09).
        cases = [
            ([], "throughput", ["floorCall 5.4", "floorChain 8.1"], False),
            (["--figure", "throughput"], "throughput", ["floorCall 5.4", "floorChain 8.1"], False),
            (["--figure", "latency"], "latency", ["floorCall 5.4", "floorChain 19.0"], True),
            (["--figure", "report"], "report", ["floorCall 0.7", "floorChain 4.0"], False),
        ]
        drawn = ["BIN$", "pbin2", "tsDw2Bin", "Tessivane", "QwordMmx", "dw2binSse2", "dw2binAvx2",
                 "nibbleLoop/gcc-Os", "byteTable/clang-O2"]
        for arguments, figure, floor, above in cases:
            with self.subTest(arguments=arguments):
                output = self.path("run.svg")
                result = script("plot.py", FIGURES_RUN, "-o", output, *arguments)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                root = ElementTree.parse(output).getroot()
                points = self.groups(root, "point:")
                self.assertEqual(sorted(points), sorted(drawn))
                # SVG's y grows downwards.
                height = {name: float(next(points[name].iter(SVG + "use")).get("y")) for name in ("QwordMmx", "BIN$")}
                self.assertEqual(height["QwordMmx"] < height["BIN$"], above, height)
                texts = self.texts(root)
                self.assertIn(f"cycles per iteration (TSC ticks, log scale): {figure}, 10th percentile, bar to median",
                              texts)
                for text in floor:
                    self.assertIn(text, texts)
                note = "".join(self.groups(root, "not-")["drawn"].itertext())
                self.assertIn("dw2binVbmiGfni (unsupported)", note)
                self.assertIn("bitset (no footprint)", note)
        # A run of lamps-stats 1.0 holds the report's figure, its minimum.
        self.assertIn("cycles per iteration (TSC ticks, log scale): report, minimum, bar to median",
                      self.texts(self.svg(BASE)))

    def test_runs_of_1_0_and_2_0_draw_together_a_figure_both_hold(self):
        # The first run's scored figure: report for the 1.0 run, which the other holds too.
        root = self.svg_of(FLEET[0], FIGURES_RUN)
        self.assertEqual(sorted(self.groups(root, "run 1/floor:")), ["floorCall"])
        self.assertEqual(sorted(self.groups(root, "run 2/floor:")), ["floorCall", "floorChain"])
        texts = self.texts(root)
        self.assertIn("cycles per iteration (TSC ticks, log scale): report, minimum, bar to median", texts)
        self.assertIn("cycles per iteration (TSC ticks, log scale): report, 10th percentile, bar to median", texts)
        # Throughput first, or asked for: the 1.0 run has none.
        for arguments in ([FIGURES_RUN, FLEET[0]], [FLEET[0], FIGURES_RUN, "--figure", "throughput"]):
            with self.subTest(arguments=arguments):
                result = script("plot.py", *arguments, "-o", self.path("refused.svg"))
                self.assertEqual(result.stderr, f"plot.py: {FLEET[0]}: no throughput figure, the run holds report "
                                                f"(a run of lamps-stats 1.0); --figure chooses one that every run "
                                                f"given holds\n")
                self.assert_refused(result, FLEET[0])
                self.assertFalse(os.path.exists(self.path("refused.svg")))

    def svg_of(self, *runs):
        output = self.path("runs.svg")
        result = script("plot.py", *runs, "-o", output)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        return ElementTree.parse(output).getroot()

    def test_bad_arguments_are_refused_in_one_line(self):
        cases = [
            ("no output", [BASE]),
            ("no run", ["-o", self.path("run.svg")]),
            ("an unknown format", [BASE, "-o", self.path("run.gif")]),
            ("no suffix", [BASE, "-o", self.path("run")]),
            ("a missing folder", [BASE, "-o", self.path("no/run.svg")]),
            ("a bad run beside good ones", [BASE, self.path("missing.json"), "-o", self.path("run.svg")]),
        ]
        for what, arguments in cases:
            with self.subTest(what):
                self.assert_refused(script("plot.py", *arguments))
                self.assertEqual(os.listdir(self.folder.name), [])


class LabelPlacementTest(unittest.TestCase):
    """The picture's labels as drawn: none over another, over a point or outside the axes."""

    @classmethod
    def setUpClass(cls):
        sys.path.insert(0, SCRIPTS)
        import lamps_run
        import plot
        cls.lamps_run, cls.plot = lamps_run, plot

    def drawn_labels(self, run, figure="report"):
        path = os.path.join(tempfile.gettempdir(), "unused.json")
        parsed = self.lamps_run.Run(path, run)
        points, floor, left_out = self.plot.collect(parsed, figure)
        figure, labels = self.plot.draw(parsed, points, floor, left_out, figure)
        from matplotlib import pyplot
        self.addCleanup(pyplot.close, figure)
        figure.canvas.draw()
        renderer = figure.canvas.get_renderer()
        axes = figure.axes[0]
        return points, labels, renderer, axes

    def crowded_run(self):
        # Sixteen routines of 96 to 126 bytes and 30 to 37 ticks: many compiler renditions of
        # one idea land that close together.
        template = load(BASE)["rows"][15]
        rows = [dict(with_samples(template, [30 + (i * 7 % 16) * 0.45, 30.5 + (i * 7 % 16) * 0.45]),
                     name=f"rendition_{i:02d} g++ -O2", footprint=96 + 2 * i) for i in range(16)]
        return run_with(rows + load(BASE)["rows"][:10])

    def test_labels_stand_clear(self):
        for name, run, figure in [("the saved run", load(BASE), "report"), ("a crowded run", self.crowded_run(), "report"),
                                  ("a run's latency", load(FIGURES_RUN), "latency")]:
            with self.subTest(name):
                points, labels, renderer, axes = self.drawn_labels(run, figure)
                boxes = [label.get_window_extent(renderer) for label in labels]
                frame = axes.get_window_extent(renderer)
                to_pixels = axes.transData.transform
                for point, box in zip(points, boxes):
                    self.assertTrue(frame.x0 <= box.x0 and box.x1 <= frame.x1 and
                                    frame.y0 <= box.y0 and box.y1 <= frame.y1, point.name)
                    for other in points:
                        x, y = to_pixels((other.footprint, other.value))
                        self.assertFalse(box.x0 < x < box.x1 and box.y0 < y < box.y1,
                                         f"{point.name}'s label covers {other.name}'s point")
                for (a, box_a), (b, box_b) in itertools.combinations(zip(points, boxes), 2):
                    self.assertFalse(box_a.overlaps(box_b), f"{a.name} and {b.name}")

    def test_floor_names_stand_clear_of_each_other_and_of_the_labels(self):
        # Three rows of the floor at nearly one figure and two more close together, as on a Zen 5:
        # each name readable, none over another or over a point's label.
        rows = load(BASE)["rows"]
        floor = [row for row in rows if row["kind"] == "floor"][0]
        figures = {"floorCall": 5.86, "floorStore/ymm": 5.86, "floorStore/xmm": 5.89, "floorStore/dword": 8.87,
                   "floorChain": 8.84}
        run = run_with([row for row in rows if row["kind"] != "floor"] +
                       [dict(with_samples(floor, [value, value * 1.01]), name=name) for name, value in figures.items()])
        points, labels, renderer, axes = self.drawn_labels(run)
        names = [t for t in axes.texts if "floor" in t.get_text()]
        self.assertEqual(sorted(part.rsplit(" ", 1)[0] for t in names for part in t.get_text().split(" · ")),
                         sorted(figures))
        boxes = [t.get_window_extent(renderer) for t in names]
        for a, b in itertools.combinations(boxes, 2):
            self.assertFalse(a.overlaps(b), (a, b))
        for label in labels:
            for box in boxes:
                self.assertFalse(label.get_window_extent(renderer).overlaps(box), label.get_text())

    def test_markers_that_would_overlap_are_drawn_apart_near_their_places(self):
        for name, run in [("the saved run", load(BASE)), ("a crowded run", self.crowded_run())]:
            with self.subTest(name):
                points, labels, renderer, axes = self.drawn_labels(run)
                markers = {c.get_gid()[len("point:"):]: c for c in axes.collections
                           if (c.get_gid() or "").startswith("point:")}
                self.assertEqual(sorted(markers), sorted(p.name for p in points))
                to_pixels = axes.transData.transform
                shown = {n: to_pixels(c.get_offsets()[0]) for n, c in markers.items()}
                diameter = self.plot.MARKER_POINTS * axes.figure.dpi / 72
                for a, b in itertools.combinations(shown, 2):
                    distance = math.hypot(*(shown[a] - shown[b]))
                    self.assertGreaterEqual(distance, diameter, f"{a}'s marker over {b}'s")
                for point in points:
                    place = to_pixels((point.footprint, point.value))
                    self.assertLess(math.hypot(*(shown[point.name] - place)), 6 * diameter, point.name)

    def test_dodge_leaves_lone_points_and_spreads_a_heap(self):
        lone = [(100.0, 100.0), (300.0, 100.0)]
        self.assertEqual(self.plot.dodge(lone, 10), lone)
        heap = [(500.0, 300.0)] * 5 + [(503.0, 301.0)]
        shown = self.plot.dodge(heap, 10)
        for a, b in itertools.combinations(shown, 2):
            self.assertGreaterEqual(math.hypot(a[0] - b[0], a[1] - b[1]), 10)

    def test_placement_finds_room_for_labels_of_one_spot(self):
        # Eight labels of one point, no obstacle: eight boxes, none over another or the point.
        anchors = [(500.0, 300.0)] * 8
        boxes = self.plot.place_labels(anchors, [(60.0, 14.0)] * 8, [], (0, 0, 1000, 600), step=8)
        for a, b in itertools.combinations(boxes, 2):
            self.assertEqual(self.plot._overlap(a, b), 0.0, (a, b))
        for box in boxes:
            self.assertFalse(box[0] < 500 < box[2] and box[1] < 300 < box[3], box)


class CompareScriptTest(Folder):
    def compare(self, base_path, new_path):
        result = script("compare.py", base_path, new_path)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        return result.stdout

    def verdicts(self, output):
        """name -> verdict of each row of the table of changed code."""
        lines = output.splitlines()
        if "Changed code:" not in lines:
            return {}
        start = lines.index("Changed code:") + 3
        column = lines[start - 1].index("verdict")
        table = lines[start:lines.index("", start)]
        return {line.split()[0]: line[column:].strip() for line in table}

    def shift_line(self, output):
        return next(line for line in output.splitlines() if line.startswith(("The machine", "Too few", "No row carries")))

    def test_two_runs_of_one_build_judge_no_row(self):
        for new in (BASE, AGAIN):
            with self.subTest(new):
                output = self.compare(BASE, new)
                self.assertIn("\nNo row's code changed: nothing to judge.\n", output)
                self.assertEqual(self.verdicts(output), {})
                self.assertRegex(self.shift_line(output), r"^The machine took .* in (both runs|the new run) "
                                                          r"\(from 40 unchanged rows\)\.$")
        self.assertEqual(self.shift_line(self.compare(BASE, BASE)),
                         "The machine took the same time in both runs (from 40 unchanged rows).")

    def test_the_machines_shift_is_the_median_of_the_controls_and_is_divided_out(self):
        base = load(BASE)
        for factor, words in [(0.97, "3.0 % less time"), (1.05, "5.0 % more time")]:
            with self.subTest(factor=factor):
                new = copy.deepcopy(base)
                new["rows"] = [scaled(row, factor) if row["status"] == "measured" else row for row in new["rows"]]
                output = self.compare(BASE, self.write("new.json", new))
                self.assertEqual(self.shift_line(output),
                                 "The machine took %s in the new run (from 40 unchanged rows)." % words)
                self.assertIn("\nNo row's code changed: nothing to judge.\n", output)
                line = next(l for l in output.splitlines() if l.startswith("tsDw2Bin "))
                self.assertEqual(line.split()[5], "0.0", line)  # its change once the shift is out

    def test_a_changed_row_is_judged_against_the_noise_of_the_controls(self):
        base = load(BASE)
        cases = [
            (1.20, "slower"), (0.80, "faster"), (1.005, "no clear change"), (0.995, "no clear change"),
        ]
        for factor, verdict in cases:
            with self.subTest(factor=factor):
                new = copy.deepcopy(base)
                # The machine 3 % faster, and the changed row by the factor beside it.
                new["rows"] = [scaled(row, 0.97) if row["status"] == "measured" else row for row in new["rows"]]
                row = row_named(new["rows"], "Tessivane")
                row.update(scaled(row, factor), digest="0" * 64)
                output = self.compare(BASE, self.write("new.json", new))
                self.assertEqual(self.verdicts(output), {"Tessivane": verdict})
                self.assertIn("(from 39 unchanged rows)", self.shift_line(output))

    def noisy_new_run(self, changed=None, factor=1.0, wider=1.0):
        """A new run: the machine 3 % faster, each control beside it by a spread of its own (one
        of them far off) times wider, and the row `changed` given a new digest and moved by
        factor."""
        base = load(BASE)
        new = copy.deepcopy(base)
        spread = itertools.cycle([wider * s for s in (0.02, -0.02, 0.01, -0.01, 0.0, 0.005, -0.005)])
        for row in new["rows"]:
            if row["status"] != "measured":
                continue
            if row["name"] == changed:
                row.update(scaled(row, 0.97 * factor), digest="3" * 64)
            elif row["name"] == "bitset":
                row.update(scaled(row, 0.97 * 2.0))  # a control far off: the median is not moved
            else:
                row.update(scaled(row, 0.97 * (1 + next(spread))))
        return base, new

    # The noise of noisy_new_run's controls, worked out by hand. Whichever row is changed, 38 or
    # 39 controls take the spreads in turn (+2, -2, +1, -1, 0, +0.5, -0.5 %), and bitset is off
    # by +100 %. The median ratio is 0.97 itself (a spread of 0 is the middle one), so the
    # residuals are the spreads; of their distances from 0 (five of 0, ten of 0.5, eleven or
    # twelve of 1, twelve of 2, one of 100) the median is 1 %. Three robust standard
    # deviations: 3 * 1.4826 * 1 % = 4.4478 %, printed 4.4 %.
    NOISE_LINE = "Noise after the shift: 4.4 % (the least change a row must show)."

    def test_the_noise_is_learned_from_the_controls_spread(self):
        _, new = self.noisy_new_run()
        output = self.compare(BASE, self.write("new.json", new))
        self.assertIn("\n" + self.NOISE_LINE + "\n", output)
        # The median of the ratios: the control far off moves the mean, not the shift.
        self.assertEqual(self.shift_line(output), "The machine took 3.0 % less time in the new run (from 40 unchanged rows).")

    def test_a_change_is_judged_against_the_noise_and_a_tenth_of_a_tick(self):
        # Against the noise of 4.4478 %: 4 % is within it, 5 % beyond.
        cases = [
            ("Tessivane", 1.04, "no clear change"),
            ("Tessivane", 1.05, "slower"),
            ("Tessivane", 0.95, "faster"),
            # floorCall costs a tick and a half: 5 %, over the noise of this fixture's
            # controls, is under a tenth of a tick.
            ("floorCall", 1.05, "no clear change"),
            ("floorCall", 1.10, "slower"),
        ]
        for name, factor, verdict in cases:
            with self.subTest(name=name, factor=factor):
                base, new = self.noisy_new_run(name, factor)
                if name == "floorCall":
                    self.assertLess(0.05 * row_named(base["rows"], name)["min"], 0.1)
                output = self.compare(BASE, self.write("new.json", new))
                self.assertIn("\n" + self.NOISE_LINE + "\n", output)
                self.assertEqual(self.verdicts(output), {name: verdict})

    def test_runs_too_noisy_to_compare_give_a_changed_row_no_number(self):
        # The spreads three times wider: a noise of 3 * 4.4478 = 13.3 %, over the 10 % at which
        # two runs are not comparable; even a row 30 % slower is given no number. At twice the
        # spreads (8.9 %) the same row is judged.
        _, new = self.noisy_new_run("Tessivane", 1.3, wider=3.0)
        output = self.compare(BASE, self.write("new.json", new))
        self.assertIn("\nNoise after the shift: 13.3 % (the least change a row must show).\n\n"
                      "The runs are not comparable: their unchanged rows moved apart by more than 10 %, and no\n"
                      "changed row is given a number. Measure both versions in one run, paired round by round:\n"
                      "make ab ROUTINE=name (docs/comparing.md).\n\nChanged code, not judged:\n", output)
        line = next(l for l in output.splitlines() if l.startswith("Tessivane "))
        self.assertTrue(line.endswith("runs not comparable"), line)
        self.assertNotIn("%", line)
        self.assertEqual(self.verdicts(output), {})
        _, new = self.noisy_new_run("Tessivane", 1.3, wider=2.0)
        output = self.compare(BASE, self.write("new.json", new))
        self.assertIn("\nNoise after the shift: 8.9 %", output)
        self.assertEqual(self.verdicts(output), {"Tessivane": "slower"})

    def test_a_routine_that_only_grew_or_shrank_says_what_its_lamps_did(self):
        # 106 bytes in the base run: sqrt(200 / 106) is 1.374, sqrt(50 / 106) 0.687.
        self.assertEqual(row_named(load(BASE)["rows"], "dw2binSse2")["footprint"], 106)
        for footprint, verdict in [(200, "no clear change; its bytes alone make LAMPs +37.4 %"),
                                   (50, "no clear change; its bytes alone make LAMPs -31.3 %")]:
            with self.subTest(footprint=footprint):
                new = load(BASE)
                row = row_named(new["rows"], "dw2binSse2")
                row.update(digest="4" * 64, footprint=footprint, lamps_min=row["min"] * math.sqrt(footprint))
                output = self.compare(BASE, self.write("new.json", new))
                self.assertEqual(self.verdicts(output), {"dw2binSse2": verdict})

    def test_a_faster_but_bigger_routine_says_its_lamps_are_worse(self):
        base = load(BASE)
        new = copy.deepcopy(base)
        row = row_named(new["rows"], "dw2binSse2")
        # 20 % faster, but twice the bytes: LAMPs times 0.8 * sqrt(2), 13 % worse.
        row.update(scaled(row, 0.8), digest="1" * 64, footprint=2 * row["footprint"])
        row["lamps_min"] = row["min"] * math.sqrt(row["footprint"])
        output = self.compare(BASE, self.write("new.json", new))
        self.assertEqual(self.verdicts(output), {"dw2binSse2": "faster, but LAMPs worse"})
        line = next(l for l in output.splitlines() if l.startswith("dw2binSse2 "))
        fields = line.split()
        self.assertEqual(fields[1:3], [str(row_named(base["rows"], "dw2binSse2")["footprint"]), str(row["footprint"])])
        self.assertEqual(fields[5], "-20.0")
        self.assertEqual(fields[9], "+13.1")

    # Three controls and one changed row in round figures, so that every line of the
    # comparison is worked out by hand: (name, digest, minimum in base, minimum in new). Every
    # row has 100 bytes, so its LAMPs are ten times its minimum.
    SMALL_ROWS = [
        ("BIN$", "a", 20.0, 17.82),     # 0.891 of its base
        ("pbin2", "b", 40.0, 36.0),     # 0.900
        ("tsDw2Bin", "c", 10.0, 9.09),  # 0.909
        # On a machine 10 % faster, 5 % slower: 30 * 0.9 * 1.05.
        ("dw2binSse2", "d", 30.0, 28.35),
    ]

    def small_runs(self, changed_in_new=("dw2binSse2",)):
        """The base and new run of SMALL_ROWS as files; the rows named get another digest in the
        new run."""
        def run(new):
            rows = []
            for name, digest, base_min, new_min in self.SMALL_ROWS:
                minimum = new_min if new else base_min
                kind = "contender" if name == "dw2binSse2" else "report"
                rows.append(dict(with_samples({}, [minimum, minimum + 1.0, minimum + 0.5]), name=name, kind=kind,
                                 family="hand-written" if kind == "contender" else "report", footprint=100,
                                 digest=digest * (2 if new and name in changed_in_new else 1) * 32,
                                 lamps_min=minimum * 10))
            return {"program": "lamps-stats", "version": "1.0",
                    "context": {"cpu": "AMD EPYC", "date": "2026-12-19T00:51:27Z", "repetitions": 3,
                                "iterations": "auto"},
                    "rows": rows}
        return self.write("base.json", run(False)), self.write("new.json", run(True))

    def test_a_small_comparison_worked_out_by_hand(self):
        # The controls' ratios 0.891, 0.900 and 0.909: the shift is their median, 0.9 (10 %
        # faster); after it they are off by -1, 0 and +1 %, whose median absolute deviation,
        # 1 %, times 3 * 1.4826 is the noise, 4.4478 %. dw2binSse2 went from 30 to 28.35:
        # 28.35 / 0.9 / 30 = 1.05, slower by more than the noise, and so are its LAMPs, from
        # 300 to 283.5 (283.5 / 0.9 / 300 = 1.05): the bytes did not change, so neither can the
        # LAMPs tell otherwise than the cycles.
        base, new = self.small_runs()
        self.assertEqual(self.compare(base, new).splitlines(), [
            f"base  {base}",
            "      AMD EPYC · 2026-12-19 00:51 UTC · 3 repetitions, loops sized per row",
            f"new   {new}",
            "      AMD EPYC · 2026-12-19 00:51 UTC · 3 repetitions, loops sized per row",
            "figure: report, the minimum of each run's rounds",
            "",
            "The machine took 10.0 % less time in the new run (from 3 unchanged rows).",
            "Noise after the shift: 4.4 % (the least change a row must show).",
            "",
            "Changed code:",
            "             bytes           min                LAMPs",
            "routine     base new   base   new change   base   new change  verdict",
            "dw2binSse2   100 100  30.00 28.35 +5.0 %  300.0 283.5 +5.0 %  slower",
            "",
            "Unchanged code (the controls), the shift divided out:",
            "           bytes           min                LAMPs",
            "routine   base new   base   new change   base   new change",
            "BIN$       100 100  20.00 17.82 -1.0 %  200.0 178.2 -1.0 %",
            "pbin2      100 100  40.00 36.00  0.0 %  400.0 360.0  0.0 %",
            "tsDw2Bin   100 100  10.00  9.09 +1.0 %  100.0  90.9 +1.0 %",
            "",
            "report: ticks per iteration of two calls, the report's own figure: a loop of them less an",
            "empty loop.",
            "min: the least cycles per iteration (TSC ticks) of each run; LAMPs from it. change: new",
            "against base with the machine's shift divided out. The noise is learned from the rows whose",
            "bytes did not change; a change within it, or within 0.1 tick, is no clear change.",
        ])

    def test_a_small_comparison_of_figures_worked_out_by_hand(self):
        # FIGURE_ROWS. Throughput, the runs' scored figure: the controls' ratios 0.891, 0.900 and
        # 0.909, so the shift is 0.9 and the noise 3 * 1.4826 * 1 % = 4.4478 %, as in the
        # comparison of SMALL_ROWS; dw2binSse2 28.35 / 0.9 / 30 = 1.05, slower. pbin2's figure
        # did not add up in the new run: marked, and both its pairs listed. Latency: the ratios
        # 1.00, 1.02 and 0.98, so the shift is 1.00 and the residuals 0, +2 and -2 %, whose
        # median absolute deviation is 2 %: the noise is 3 * 1.4826 * 2 % = 8.8956 %, and
        # dw2binSse2's 45.9 / 45 = +2.0 % is no clear change; its figure did not add up in the
        # base run.
        base, new = self.figure_runs()
        head = [f"base  {base}", "      AMD EPYC · 2026-12-19 00:51 UTC · 3 repetitions, loops sized per row",
                f"new   {new}", "      AMD EPYC · 2026-12-19 00:51 UTC · 3 repetitions, loops sized per row"]
        judged = "p10: the 10th percentile of each run's rounds, in TSC ticks; LAMPs from it. change: new"
        tail = ["against base with the machine's shift divided out. The noise is learned from the rows whose",
                "bytes did not change; a change within it, or within 0.1 tick, is no clear change."]
        not_adding_up = ["*: does not add up in that run: the figure from its two smaller loops and that from its two",
                         "larger differ by more than 5 % of the figure and more than 0.1 tick:"]
        throughput = head + [
            "figure: throughput, the 10th percentile of each run's rounds",
            "",
            "The machine took 10.0 % less time in the new run (from 3 unchanged rows).",
            "Noise after the shift: 4.4 % (the least change a row must show).",
            "",
            "Changed code:",
            "             bytes           p10                LAMPs",
            "routine     base new   base   new change   base   new change  verdict",
            "dw2binSse2   100 100  30.00 28.35 +5.0 %  300.0 283.5 +5.0 %  slower",
            "",
            "Unchanged code (the controls), the shift divided out:",
            "           bytes            p10                LAMPs",
            "routine   base new   base    new change   base   new change",
            "BIN$       100 100  20.00 17.82  -1.0 %  200.0 178.2 -1.0 %",
            "pbin2      100 100  40.00 36.00*  0.0 %  400.0 360.0  0.0 %",
            "tsDw2Bin   100 100  10.00  9.09  +1.0 %  100.0  90.9 +1.0 %",
            "",
        ] + not_adding_up + [
            "  pbin2 in new: 35.10 from loops of 4 and 8, 37.80 from 8 and 16",
            "",
            "throughput: ticks per iteration of two calls, each free to overlap the others.",
            judged,
        ] + tail
        latency = head + [
            "figure: latency, the 10th percentile of each run's rounds",
            "",
            "The machine took the same time in both runs (from 3 unchanged rows).",
            "Noise after the shift: 8.9 % (the least change a row must show).",
            "",
            "Changed code:",
            "             bytes            p10                LAMPs",
            "routine     base new    base   new change   base   new change  verdict",
            "dw2binSse2   100 100  45.00* 45.90 +2.0 %  450.0 459.0 +2.0 %  no clear change",
            "",
            "Unchanged code (the controls), the shift divided out:",
            "           bytes           p10                LAMPs",
            "routine   base new   base   new change   base   new change",
            "BIN$       100 100  50.00 50.00  0.0 %  500.0 500.0  0.0 %",
            "pbin2      100 100  60.00 61.20 +2.0 %  600.0 612.0 +2.0 %",
            "tsDw2Bin   100 100  40.00 39.20 -2.0 %  400.0 392.0 -2.0 %",
            "",
        ] + not_adding_up + [
            "  dw2binSse2 in base: 43.00 from loops of 4 and 8, 47.00 from 8 and 16",
            "",
            "latency: ticks per iteration of two calls, each call's value made from the text the call",
            "before it wrote.",
            judged,
        ] + tail
        for arguments, expected in [([], throughput), (["--figure", "throughput"], throughput),
                                    (["--figure", "latency"], latency)]:
            with self.subTest(arguments=arguments):
                result = script("compare.py", base, new, *arguments)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual(result.stdout.splitlines(), expected)

    def test_the_default_figure_is_the_base_runs_scored_one(self):
        # Runs that hold both figures, the base scored by latency and the new by throughput.
        base, new = self.figure_runs(("latency", "throughput"))
        renamed = load(new)
        renamed["context"]["scored_by"] = "throughput"
        new = self.write("new.json", renamed)
        for arguments, figure, verdicts in [([], "latency", {"dw2binSse2": "no clear change"}),
                                            (["--figure", "throughput"], "throughput", {"dw2binSse2": "slower"})]:
            with self.subTest(arguments=arguments):
                output = script("compare.py", base, new, *arguments).stdout
                self.assertIn(f"\nfigure: {figure}, the 10th percentile of each run's rounds\n", output)
                self.assertEqual(self.verdicts(output), verdicts)

    def test_runs_of_1_0_and_2_0_compare_a_figure_both_hold(self):
        # The 1.0 run's minimum of the report's figure against the other's 10th percentile of it
        # (BIN$: 22.48 and 13.43 ticks), which have the same bytes in both.
        output = self.compare(BASE, FIGURES_RUN)
        lines = output.splitlines()
        self.assertEqual(lines[4], "figure: report, the minimum of the base run's rounds (lamps-stats 1.0), "
                                   "the 10th percentile of the new run's rounds")
        heading = lines[lines.index("Unchanged code (the controls), the shift divided out:") + 1]
        self.assertEqual(heading.split(), ["bytes", "min/p10", "LAMPs"])
        self.assertEqual(next(l for l in lines if l.startswith("BIN$ ")).split()[1:5], ["125", "125", "22.48", "13.43"])
        self.assertIn("min/p10: the least cycles per iteration (TSC ticks) of the base run and the 10th percentile",
                      output)

    def test_a_figure_one_run_does_not_hold_is_refused_in_one_line(self):
        default_figures = self.write("default.json", without_figure(load(FIGURES_RUN), "report"))
        older = "report (a run of lamps-stats 1.0)"
        cases = [
            # The 1.0 run's report, which a run of the default figures has not.
            ("1.0 first", [BASE, default_figures], default_figures, "report", "throughput, latency"),
            # The first run's throughput, which a 1.0 run has not.
            ("1.0 second", [FIGURES_RUN, BASE], BASE, "throughput", older),
            ("asked for", [BASE, FIGURES_RUN, "--figure", "latency"], BASE, "latency", older),
            ("neither 1.0", [FIGURES_RUN, default_figures, "--figure", "report"], default_figures, "report",
             "throughput, latency"),
        ]
        for what, arguments, lacking, figure, held in cases:
            with self.subTest(what):
                result = script("compare.py", *arguments)
                self.assert_refused(result, lacking)
                self.assertEqual(result.stderr, f"compare.py: {lacking}: no {figure} figure, the run holds {held}; "
                                                f"--figure chooses one that every run given holds\n")
        self.assert_refused(script("compare.py", BASE, FIGURES_RUN, "--figure", "min"))

    def test_three_controls_are_enough_and_two_are_not(self):
        # Exactly as many controls as are needed judge the changed row; one fewer judges none.
        cases = [
            ("three controls", ("dw2binSse2",), "The machine took 10.0 % less time in the new run (from 3 unchanged rows).",
             {"dw2binSse2": "slower"}),
            ("two controls", ("dw2binSse2", "tsDw2Bin"),
             "Too few rows kept their bytes (2; 3 are needed) to tell the machine's drift from a", {}),
        ]
        for what, changed, line, verdicts in cases:
            with self.subTest(what):
                output = self.compare(*self.small_runs(changed))
                self.assertEqual(self.shift_line(output), line)
                self.assertEqual(self.verdicts(output), verdicts)

    def test_without_controls_no_row_is_judged(self):
        base = load(BASE)
        every_digest_changed = copy.deepcopy(base)
        for row in every_digest_changed["rows"]:
            row["digest"] = "2" * 64
        two_kept = copy.deepcopy(every_digest_changed)
        for name in ("BIN$", "pbin2"):
            row_named(two_kept["rows"], name)["digest"] = row_named(base["rows"], name)["digest"]
        no_digests = copy.deepcopy(base)
        for row in no_digests["rows"]:
            del row["digest"]
        cases = [
            ("every digest changed", every_digest_changed, "Too few rows kept their bytes (0; 3 are needed)"),
            ("two rows kept", two_kept, "Too few rows kept their bytes (2; 3 are needed)"),
            ("runs of an older lamps-stats", no_digests, "No row carries the digest of its bytes"),
        ]
        for what, new, line in cases:
            with self.subTest(what):
                output = self.compare(BASE, self.write("new.json", new))
                self.assertTrue(self.shift_line(output).startswith(line), output)
                self.assertNotIn("Changed code:", output)
                self.assertEqual([l for l in output.splitlines() if re.search(r"(faster|slower|no clear change)$", l)],
                                 [])

    def test_two_saved_runs(self):
        # dw2binSse2 changed between the builds, and dw2binSsse3, after it in its source, moved
        # with it: they alone are judged; the rows of one run only, and those not measured in
        # both, are listed and not compared.
        output = self.compare(BASE, NEW)
        verdicts = self.verdicts(output)
        self.assertEqual(list(verdicts), ["dw2binSse2", "dw2binSsse3"])
        self.assertRegex(verdicts["dw2binSse2"], r"^(faster|slower|no clear change; its bytes alone make LAMPs "
                                                 r"\+2\.8 %)")
        self.assertIn("(from 37 unchanged rows)", self.shift_line(output))
        self.assertIn("\nOnly in base: dw2binPdep\n", output)
        self.assertIn("\nOnly in new:  dw2binLoop\n", output)
        self.assertIn("\n  dw2binAvx512: unsupported (not supported: needs AVX512BW, AVX512VL) in both\n", output)

    def test_a_row_measured_in_one_run_only_is_listed(self):
        base = load(BASE)
        new = copy.deepcopy(base)
        row = row_named(new["rows"], "QwordMmx")
        row.update(status="wrong", samples=[], min=None, median=None, max=None,
                   problem="converting 0xFFFFFFFF: wrong text")
        output = self.compare(BASE, self.write("new.json", new))
        self.assertNotIn("\nQwordMmx ", output.split("Not measured in both:")[0])
        self.assertIn("\n  QwordMmx: measured in base, wrong (converting 0xFFFFFFFF: wrong text) in new\n", output)

    def test_the_tables_are_aligned(self):
        # Every figure of a column ends where its heading ends.
        output = self.compare(BASE, NEW)
        lines = output.splitlines()
        for title in ("Changed code:", "Unchanged code (the controls), the shift divided out:"):
            with self.subTest(title):
                heading = lines[lines.index(title) + 2]
                self.assertTrue(heading.startswith("routine "), heading)
                columns = [m.end() for m in re.finditer(r"\S+", heading)][1:9]
                figure = re.compile(r"(?<=\s)(?:[-+]?\d+(?:\.\d+)?(?: %)?|n/a)(?=\s|$)")
                start = lines.index(title) + 3
                table = lines[start:lines.index("", start)]
                self.assertTrue(table)
                for line in table:
                    self.assertEqual([m.end() for m in figure.finditer(line)][:8], columns, line)

    def test_bad_files_are_refused_in_one_line(self):
        for what, content in BAD_FILES:
            for position in ("base", "new"):
                with self.subTest(what, position=position):
                    bad = self.write("bad.json", content)
                    arguments = [bad, BASE] if position == "base" else [BASE, bad]
                    self.assert_refused(script("compare.py", *arguments), bad)
                    if content is not None:
                        os.unlink(bad)

    def test_wrong_arguments_are_refused_in_one_line(self):
        for arguments in ([], [BASE], [BASE, NEW, NEW]):
            with self.subTest(count=len(arguments)):
                self.assert_refused(script("compare.py", *arguments))

    def test_a_comparison_that_cannot_be_written_is_no_success(self):
        # A full disc and a closed standard output fail in one line, status 1; a reader that
        # has gone away (| head) is no failure.
        command = [sys.executable, os.path.join(SCRIPTS, "compare.py"), BASE, NEW]
        reader, writer = os.pipe()
        os.close(reader)
        cases = [
            ("full", {"stdout": open("/dev/full", "wb")}, 1,
             "compare.py: cannot write the comparison: No space left on device\n"),
            ("closed", {"stdout": writer, "preexec_fn": lambda: os.close(1)}, 1,
             "compare.py: cannot write the comparison: Bad file descriptor\n"),
            ("reader gone", {"stdout": writer}, 0, ""),
        ]
        for what, streams, status, error in cases:
            with self.subTest(what):
                result = subprocess.run(command, stderr=subprocess.PIPE, text=True, timeout=120, **streams)
                self.assertEqual((result.returncode, result.stderr), (status, error))
        cases[0][1]["stdout"].close()
        os.close(writer)


class TableScriptTest(Folder):
    BRANDS = ["AMD EPYC", "Intel(R) Core(TM) i7-6700 CPU @ 3.40GHz", "AMD Ryzen 9 7950X 16-Core Processor"]

    def table(self, *arguments):
        result = script("table.py", *arguments)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        return result.stdout

    @staticmethod
    def markdown_cells(output):
        """The Markdown table as lists of cells: the heading, then a list per routine."""
        lines = [line for line in output.splitlines() if line.startswith("|")]
        rows = [[cell.strip() for cell in line.strip("|").split(" | ")] for line in lines]
        return rows[0], rows[2:]

    def csv_rows(self, *arguments):
        import csv
        import io
        return list(csv.reader(io.StringIO(self.table("--format", "csv", *arguments))))

    MISSING = object()

    def expected(self, path, name, key):
        """The row's figure, its status where not measured, None where it has no such figure,
        MISSING where the run has no such row."""
        row = next((r for r in load(path)["rows"] if r["name"] == name), None)
        if row is None:
            return self.MISSING
        return row[key] if row["status"] == "measured" else row["status"]

    def test_a_column_per_run_headed_by_its_machine_a_row_per_routine(self):
        heading, rows = self.markdown_cells(self.table(*FLEET))
        self.assertEqual(heading, ["routine"] + self.BRANDS)
        names = [row["name"] for row in load(FLEET[0])["rows"]]
        self.assertEqual([cells[0] for cells in rows], names)
        # Every column's alignment row says figures to the right; every line is as wide.
        lines = [line for line in self.table(*FLEET).splitlines() if line.startswith("|")]
        self.assertEqual(len({len(line) for line in lines}), 1)
        self.assertRegex(lines[1], r"^\|:-+\|(-+:\|){3}$")

    def test_each_cell_holds_the_unit_chosen(self):
        # Runs of lamps-stats 1.0: the report's figure, its minimum.
        for unit, key, arguments in [("ticks", "min", []), ("ticks", "min", ["--unit", "ticks"]),
                                     ("ticks", "min", ["--figure", "report"]),
                                     ("core", "core_cycles_min", ["--unit", "core"]),
                                     ("lamps", "lamps_min", ["--unit", "lamps"])]:
            with self.subTest(unit, arguments=arguments):
                records = self.csv_rows(*arguments, *FLEET)
                self.assertEqual(records[0], ["routine"] + self.BRANDS + ["adds_up", "builds"])
                for record in records[1:]:
                    for path, cell in zip(FLEET, record[1:4]):
                        value = self.expected(path, record[0], key)
                        if value is self.MISSING:
                            self.assertEqual(cell, "", record)
                        elif value is None:
                            self.assertEqual(cell, "n/a", record)
                        elif isinstance(value, str):
                            self.assertEqual(cell, value, record)
                        else:
                            self.assertAlmostEqual(float(cell), value, msg=record)
                _, rows = self.markdown_cells(self.table(*arguments, *FLEET))
                bin_row = next(cells for cells in rows if cells[0] == "BIN$")
                self.assertEqual(bin_row[1], "%.1f" % self.expected(FLEET[0], "BIN$", key))

    def test_a_missing_row_a_row_not_measured_and_one_without_the_figure(self):
        _, rows = self.markdown_cells(self.table("--unit", "lamps", *FLEET))
        cells = {row[0]: row[1:] for row in rows}
        self.assertEqual(cells["dw2binPdep"][1], "-")  # not in the Intel run
        # A row the processor could not run says what it lacks, as the run says; the CSV its status.
        self.assertEqual(cells["dw2binAvx512"][:2], ["not supported: needs AVX512BW, AVX512VL"] * 2)
        self.assertRegex(cells["dw2binAvx512"][2], r"^\d+\.\d$")
        self.assertEqual(cells["bitset"], ["n/a"] * 3)  # a library call has no LAMPs
        records = {r[0]: r[1:] for r in self.csv_rows("--unit", "lamps", *FLEET)}
        self.assertEqual(records["dw2binPdep"][1], "")
        self.assertEqual(records["bitset"][:3], ["n/a"] * 3)
        self.assertEqual(records["dw2binAvx512"][:2], ["unsupported"] * 2)
        # Where the run gives no such reason, the status.
        silent = load(FLEET[0])
        row_named(silent["rows"], "dw2binAvx512")["problem"] = None
        _, rows = self.markdown_cells(self.table(self.write("silent.json", silent)))
        self.assertEqual(next(cells for cells in rows if cells[0] == "dw2binAvx512")[1], "unsupported")

    def test_bytes_are_each_runs_footprints(self):
        # Of every row the run has, measured or not, marked by build where the digests differ.
        fleet = [load(path) for path in FLEET]
        for arguments in ([], ["--unit", "ticks"]):
            with self.subTest(arguments=arguments):
                output = self.table("--figure", "bytes", *arguments, *FLEET)
                _, rows = self.markdown_cells(output)
                for cells in rows:
                    for cell, run in zip(cells[1:], fleet):
                        row = next((r for r in run["rows"] if r["name"] == cells[0]), None)
                        expected = "-" if row is None else "n/a" if row["footprint"] is None else f"{row['footprint']:g}"
                        if cells[0] == "dw2binSse2":
                            cell = cell[:-4]
                        self.assertEqual(cell, expected, cells)
                self.assertIn("\nEach cell: bytes, the routine's footprint in that run's build", output)
        records = {r[0]: r[1:] for r in self.csv_rows("--figure", "bytes", *FLEET)}
        self.assertEqual(records["dw2binAvx512"][:3], ["77.0", "77.0", "77.0"])
        self.assertEqual(records["dw2binSse2"][-1], "A A B")
        for arguments in (["--unit", "lamps"], ["--unit", "core"], ["--relative-to", "BIN$"]):
            with self.subTest(arguments=arguments):
                result = script("table.py", "--figure", "bytes", *arguments, *FLEET)
                self.assert_refused(result)
                self.assertEqual(result.stderr, "table.py: --figure bytes takes no --unit and no --relative-to: a "
                                                "footprint is in bytes\n")

    def test_relative_to_divides_each_column_by_its_own_routine(self):
        for reference in ("BIN$", "floorCall"):
            with self.subTest(reference):
                records = self.csv_rows("--relative-to", reference, *FLEET)
                for record in records[1:]:
                    for path, cell in zip(FLEET, record[1:4]):
                        value = self.expected(path, record[0], "min")
                        if isinstance(value, float):
                            self.assertAlmostEqual(float(cell), value / self.expected(path, reference, "min"),
                                                   msg=record)
                _, rows = self.markdown_cells(self.table("--relative-to", reference, *FLEET))
                self.assertEqual(next(r for r in rows if r[0] == reference)[1:], ["1.00"] * 3)
        # The machines' clocks cancel: pbin2 over BIN$ is one figure on all three.
        pbin2 = next(r for r in self.csv_rows("--relative-to", "BIN$", *FLEET) if r[0] == "pbin2")
        self.assertAlmostEqual(float(pbin2[1]), float(pbin2[3]), places=4)
        self.assertIn("divided by BIN$'s in the same run", self.table("--relative-to", "BIN$", *FLEET))

    def test_different_builds_of_a_routine_are_marked(self):
        output = self.table(*FLEET)
        _, rows = self.markdown_cells(output)
        cells = {row[0]: row[1:] for row in rows}
        self.assertEqual([cell[-4:] for cell in cells["dw2binSse2"]], [" [A]", " [A]", " [B]"])
        self.assertFalse(any("[" in cell for name, row in cells.items() if name != "dw2binSse2" for cell in row))
        self.assertIn("\nDifferent builds, [A], [B], ... by the digest of the routine's bytes: dw2binSse2.\n",
                      output)
        records = {r[0]: r[-1] for r in self.csv_rows(*FLEET)[1:]}
        self.assertEqual(records["dw2binSse2"], "A A B")
        self.assertEqual({name for name, builds in records.items() if builds}, {"dw2binSse2"})
        # A run of an older lamps-stats has no digests: nothing to tell apart, nothing marked; a
        # run without the routine, or without its digest, reads - in the builds.
        no_digests = load(FLEET[2])
        for row in no_digests["rows"]:
            del row["digest"]
        older = self.write("older.json", no_digests)
        self.assertNotIn("[A]", self.table(FLEET[0], older))
        one_without = load(FLEET[1])
        del row_named(one_without["rows"], "dw2binSse2")["digest"]
        records = {r[0]: r[-1] for r in self.csv_rows(FLEET[0], self.write("one.json", one_without), FLEET[2])}
        self.assertEqual(records["dw2binSse2"], "A - B")
        records = {r[0]: r[-1] for r in self.csv_rows(FLEET[1], FLEET[2], FLEET[0])}
        self.assertEqual((records["dw2binSse2"], records["dw2binPdep"]), ("A B A", ""))

    def test_below_the_table_a_line_per_machine(self):
        lines = self.table(*FLEET).splitlines()
        machines = [line for line in lines if line.startswith("- **")]
        self.assertEqual(machines, [
            "- **AMD EPYC**: AuthenticAMD family 23 model 1 stepping 2, under a hypervisor; Linux 6.1.0-18-amd64; "
            "16 logical CPUs; lamps-stats 1.0 cdc0587; 2026-12-19 00:51 UTC; fleet-epyc.json",
            "- **Intel(R) Core(TM) i7-6700 CPU @ 3.40GHz**: GenuineIntel family 6 model 94 stepping 3; "
            "Windows 10.0.19045; 8 logical CPUs; lamps-stats 1.0 cdc0587; 2026-12-20 09:12 UTC; fleet-skylake.json",
            "- **AMD Ryzen 9 7950X 16-Core Processor**: AuthenticAMD family 25 model 97 stepping 2; "
            "Linux 6.8.0-45-generic; 32 logical CPUs; lamps-stats 1.0 5e1f00a; 2026-12-21 17:40 UTC; fleet-zen4.json",
        ])
        # A run that names its hypervisor and the machine's extensions says them.
        named = load(FLEET[0])
        named["context"].update(hypervisor_vendor="KVMKVMKVM", extensions=["SSE2", "SSE3", "AVX2"])
        none = load(FLEET[1])
        none["context"]["extensions"] = []
        output = self.table(self.write("named.json", named), self.write("none.json", none))
        self.assertIn("- **AMD EPYC**: AuthenticAMD family 23 model 1 stepping 2, under a hypervisor (KVMKVMKVM); "
                      "Linux 6.1.0-18-amd64; 16 logical CPUs; lamps-stats 1.0 cdc0587; 2026-12-19 00:51 UTC; "
                      "extensions SSE2, SSE3, AVX2; named.json\n", output)
        self.assertIn("; extensions none; none.json", output)
        # Under Wine the system says so; a run of an older lamps-stats tells only what it has.
        wine = load(FLEET[1])
        wine["context"]["os"]["wine"] = "8.0 on Linux 6.1.0-18-amd64"
        output = self.table(self.write("wine.json", wine))
        self.assertIn("; Windows 10.0.19045 under Wine 8.0 on Linux 6.1.0-18-amd64; ", output)
        output = self.table(BASE, AGAIN)
        heading, rows = self.markdown_cells(output)
        self.assertEqual(heading, ["routine", "AMD EPYC (run-base)", "AMD EPYC (run-again)"])
        self.assertIn("- **AMD EPYC (run-base)**: 2026-12-19 00:51 UTC; run-base.json", output)

    def test_routines_of_later_runs_follow_the_first_runs(self):
        records = self.csv_rows(FLEET[1], NEW)
        names = [r[0] for r in records[1:]]
        first = [row["name"] for row in load(FLEET[1])["rows"]]
        self.assertEqual(names[:len(first)], first)
        later = [row["name"] for row in load(NEW)["rows"] if row["name"] not in first]
        self.assertEqual(names[len(first):], later)
        self.assertIn("dw2binLoop", later)

    def test_bad_input_is_refused_in_one_line(self):
        for what, content in BAD_FILES:
            with self.subTest(what):
                bad = self.write("bad.json", content)
                self.assert_refused(script("table.py", FLEET[0], bad), bad)
                if content is not None:
                    os.unlink(bad)
        without = self.write("without.json", run_with([r for r in load(FLEET[0])["rows"] if r["name"] != "BIN$"]))
        cases = [
            ("no run", [], None),
            ("an unknown figure", ["--figure", "median", FLEET[0]], None),
            ("an unknown unit", ["--unit", "min", FLEET[0]], None),
            ("an unknown format", ["--format", "html", FLEET[0]], None),
            ("a routine no run has", ["--relative-to", "dw2binNone", FLEET[0]], FLEET[0]),
            ("a routine one run lacks", ["--relative-to", "BIN$", FLEET[0], without], without),
            ("a routine not measured", ["--relative-to", "dw2binAvx512", FLEET[2], FLEET[0]], FLEET[0]),
        ]
        for what, arguments, named in cases:
            with self.subTest(what):
                self.assert_refused(script("table.py", *arguments), *([named] if named else []))

    def test_each_cell_holds_the_figure_and_unit_chosen_of_a_run_of_figures(self):
        run = load(FIGURES_RUN)
        keys = {"ticks": "p10", "core": "core_cycles_p10", "lamps": "lamps_p10"}
        for figure, arguments in [("throughput", []), ("throughput", ["--figure", "throughput"]),
                                  ("latency", ["--figure", "latency"]), ("report", ["--figure", "report"])]:
            for unit, key in keys.items():
                with self.subTest(figure, unit=unit, arguments=arguments):
                    records = self.csv_rows(*arguments, "--unit", unit, FIGURES_RUN)
                    self.assertEqual(records[0], ["routine", "AMD EPYC", "adds_up", "builds"])
                    for record, row in zip(records[1:], run["rows"], strict=True):
                        self.assertEqual(record[0], row["name"])
                        if row["status"] != "measured":
                            self.assertEqual(record[1], row["status"])
                        elif row["figures"][figure][key] is None:
                            self.assertEqual(record[1], "n/a")
                        else:
                            self.assertEqual(float(record[1]), row["figures"][figure][key], record)
        # The lines under the table name the figure, its headline and the unit.
        cases = [([], "throughput, the 10th percentile of the run's rounds, in TSC ticks.",
                  "throughput: ticks per iteration of two calls, each free to overlap the others."),
                 (["--figure", "latency", "--unit", "core"],
                  "latency, the 10th percentile of the run's rounds, in the run's estimated core cycles.",
                  "latency: ticks per iteration of two calls, each call's value made from the text the call before "
                  "it wrote."),
                 (["--figure", "report", "--unit", "lamps"],
                  "report, the 10th percentile of the run's rounds, as LAMPs (ticks × √bytes).",
                  "report: ticks per iteration of two calls, the report's own figure: a loop of them less an empty "
                  "loop.")]
        for arguments, cell, figure in cases:
            with self.subTest(arguments=arguments):
                self.assertIn(f"\nEach cell: {cell}\n{figure}\n", self.table(*arguments, FIGURES_RUN))
        self.assertIn("\nEach cell: report, the minimum of the run's rounds, in TSC ticks.\n", self.table(*FLEET))

    def test_a_small_table_of_figures_worked_out_by_hand(self):
        # FIGURE_ROWS' throughput over BIN$'s in each run: 40 / 20 = 2.00 and 36 / 17.82 =
        # 2.0202; 10 / 20 = 0.50 and 9.09 / 17.82 = 0.5101; 30 / 20 = 1.50 and 28.35 / 17.82 =
        # 1.5909. pbin2's throughput did not add up in the new run, dw2binSse2's bytes changed.
        base, new = self.figure_runs()
        self.assertEqual(self.table("--relative-to", "BIN$", base, new).splitlines(), [
            "| routine    | AMD EPYC (base) | AMD EPYC (new) |",
            "|:-----------|----------------:|---------------:|",
            "| BIN$       |            1.00 |           1.00 |",
            "| pbin2      |            2.00 |          2.02* |",
            "| tsDw2Bin   |            0.50 |           0.51 |",
            "| dw2binSse2 |        1.50 [A] |       1.59 [B] |",
            "",
            "Each cell: throughput, the 10th percentile of the run's rounds, in TSC ticks, divided by BIN$'s in the same "
            "run.",
            "throughput: ticks per iteration of two calls, each free to overlap the others.",
            "*: does not add up in that run: the figure from its two smaller loops and that from its two larger differ "
            "by more than 5 % of the figure and more than 0.1 tick.",
            "- : no such row in that run; not supported (with what the machine lacks), unsupported, wrong: not "
            "measured there.",
            "Different builds, [A], [B], ... by the digest of the routine's bytes: dw2binSse2.",
            "",
            "- **AMD EPYC (base)**: 2026-12-19 00:51 UTC; base.json",
            "- **AMD EPYC (new)**: 2026-12-19 00:51 UTC; new.json",
        ])
        # The CSV says which run's figure did not add up: pbin2's throughput in the new run,
        # dw2binSse2's latency in the base run.
        for arguments, expected in [([], [
            ["routine", "AMD EPYC (base)", "AMD EPYC (new)", "adds_up", "builds"],
            ["BIN$", "20.0", "17.82", "", ""],
            ["pbin2", "40.0", "36.0", "yes no", ""],
            ["tsDw2Bin", "10.0", "9.09", "", ""],
            ["dw2binSse2", "30.0", "28.35", "", "A B"],
        ]), (["--figure", "latency"], [
            ["routine", "AMD EPYC (base)", "AMD EPYC (new)", "adds_up", "builds"],
            ["BIN$", "50.0", "50.0", "", ""],
            ["pbin2", "60.0", "61.2", "", ""],
            ["tsDw2Bin", "40.0", "39.2", "", ""],
            ["dw2binSse2", "45.0", "45.9", "no yes", "A B"],
        ])]:
            with self.subTest(arguments=arguments):
                self.assertEqual(self.csv_rows(*arguments, base, new), expected)

    def test_the_marks_of_a_real_run_of_figures(self):
        # As measured: Tessivane's latency and nibbleLoop/gcc-Os's throughput did not add up,
        # nor both of bitset's; the report's figure has nothing to add up.
        for figure, marked in [("throughput", {"nibbleLoop/gcc-Os", "bitset"}), ("latency", {"Tessivane", "bitset"}),
                               ("report", set())]:
            with self.subTest(figure):
                output = self.table("--figure", figure, FIGURES_RUN)
                _, rows = self.markdown_cells(output)
                self.assertEqual({cells[0] for cells in rows if cells[1].endswith("*")}, marked)
                self.assertEqual("\n*: does not add up in that run" in output, bool(marked))
                records = {r[0]: r[2] for r in self.csv_rows("--figure", figure, FIGURES_RUN)[1:]}
                self.assertEqual({name for name, added in records.items() if added}, marked)
                self.assertEqual({records[name] for name in marked}, {"no"} if marked else set())

    def test_runs_of_1_0_and_2_0_together(self):
        # The 1.0 run's minimum of the report's figure beside the other's 10th percentile of it.
        records = {r[0]: r[1:3] for r in self.csv_rows(FLEET[0], FIGURES_RUN)}
        self.assertEqual(records["BIN$"], [repr(row_named(load(FLEET[0])["rows"], "BIN$")["min"]),
                                           repr(row_named(load(FIGURES_RUN)["rows"], "BIN$")["figures"]["report"]["p10"])])
        self.assertEqual(records["floorChain"], ["", "4.03052"])
        self.assertIn("\nEach cell: report, the minimum of the run's rounds (the 10th percentile in run-figures.json), "
                      "in TSC ticks.\n", self.table(FLEET[0], FIGURES_RUN))
        self.assertIn("\nEach cell: report, the 10th percentile of the run's rounds (the minimum in fleet-epyc.json, "
                      "fleet-zen4.json), in TSC ticks.\n",
                      self.table("--figure", "report", FIGURES_RUN, FLEET[0], FLEET[2]))
        # A run that only verified holds no figure and needs none.
        verified = load(FIGURES_RUN)
        for key in ("repetitions", "figures", "scored_by", "difference", "iterations", "core_cycles_per_tick",
                    "clock_changed"):
            verified["context"][key] = None
        for row in verified["rows"]:
            if row["status"] == "measured":
                row.update(status="not_verified" if row["kind"] == "floor" else "verified", figures=None)
        verified = self.write("verified.json", verified)
        for arguments in ([FLEET[0], verified], [verified, FIGURES_RUN], [verified, FLEET[0]]):
            with self.subTest(arguments=arguments):
                records = {r[0]: r[1:3] for r in self.csv_rows(*arguments)}
                column = 1 if arguments[0] == verified else 2
                self.assertEqual(records["BIN$"][column - 1], "verified")
                self.assertEqual(records["floorCall"][column - 1], "not_verified")

    def test_a_figure_one_run_does_not_hold_is_refused_in_one_line(self):
        default_figures = self.write("default.json", without_figure(load(FIGURES_RUN), "report"))
        older = "report (a run of lamps-stats 1.0)"
        cases = [
            ("1.0 first", [FLEET[0], FLEET[1], default_figures], default_figures, "report", "throughput, latency"),
            ("1.0 later", [FIGURES_RUN, default_figures, FLEET[2]], FLEET[2], "throughput", older),
            ("asked for", ["--figure", "latency", FIGURES_RUN, FLEET[1]], FLEET[1], "latency", older),
            ("relative to a routine", ["--relative-to", "BIN$", FIGURES_RUN, FLEET[0]], FLEET[0], "throughput", older),
        ]
        for what, arguments, lacking, figure, held in cases:
            with self.subTest(what):
                result = script("table.py", *arguments)
                self.assert_refused(result, lacking)
                self.assertEqual(result.stderr, f"table.py: {lacking}: no {figure} figure, the run holds {held}; "
                                                f"--figure chooses one that every run given holds\n")
        # What --figure chose before runs held several figures is now --unit's, and says so.
        for old, unit in [("min", "ticks"), ("core", "core"), ("lamps", "lamps")]:
            with self.subTest(old):
                result = script("table.py", "--figure", old, *FLEET)
                self.assert_refused(result)
                self.assertEqual(result.stderr, f"table.py: --figure chooses throughput, latency or report; --unit {unit} "
                                                f"chooses what a cell holds\n")

    def test_a_table_that_cannot_be_written_is_no_success(self):
        with open("/dev/full", "wb") as full:
            result = subprocess.run([sys.executable, os.path.join(SCRIPTS, "table.py"), *FLEET],
                                    stdout=full, stderr=subprocess.PIPE, text=True, timeout=120)
        self.assertEqual((result.returncode, result.stderr),
                         (1, "table.py: cannot write the table: No space left on device\n"))


if __name__ == "__main__":
    unittest.main()
