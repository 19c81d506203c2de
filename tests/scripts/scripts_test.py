"""The scripts that look at saved lamps-stats runs, run as a user runs them: the picture of a run
(scripts/plot.py) and the comparison of two runs (scripts/compare.py).

The runs are those saved under tests/scripts/data: run-base.json (the ten, hand-written and compiled
contenders, two library calls without a footprint, one unsupported and one wrong row; 15
samples each) and run-new.json (a second run of the same with fresh noise, tsDw2Bin 8 % faster,
one contender dropped and one added). Variants are written to a temporary folder. Run with the
interpreter that has Debian's matplotlib and SciPy (/usr/bin/python3).
"""

import copy
import errno
import itertools
import json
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


def run_with(rows, template=None):
    run = copy.deepcopy(template or load(BASE))
    run["rows"] = rows
    return run


def drawable(run):
    return [row["name"] for row in run["rows"]
            if row["status"] == "measured" and row["footprint"] not in (None, "n/a")]


# Files that are not lamps-stats runs, or runs broken in a way a script must not pass over:
# (what is wrong, the file's text or None for no file at all).
BAD_FILES = [
    ("missing", None),
    ("empty", ""),
    ("not JSON", "33 cycles timing BIN$\t 125 bytes\t369 LAMPs\r\n"),
    ("cut short", json.dumps(load(BASE))[:500]),
    ("NaN is not JSON", json.dumps(load(BASE)).replace('"min": 33.0908', '"min": NaN', 1)),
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
        for part in ("Intel(R) Xeon(R) Processor", "2026-12-18 17:40 UTC", "1.013 to 1.009 core cycles per tick"):
            self.assertIn(part, title)

    def test_rows_without_a_footprint_or_a_measurement_are_named_in_a_note(self):
        root = self.svg(BASE)
        points = self.groups(root, "point:")
        note = "".join(self.groups(root, "not-")["drawn"].itertext())
        for name, why in [("std::bitset", "no footprint"), ("std::to_chars", "no footprint"),
                          ("Avx512Mask", "unsupported"), ("byte_table g++ -Os", "wrong")]:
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
            ("a minimum below zero", rows[:3] + [with_samples(rows[12], [-0.4, 0.3, 0.2, 0.5])]),
            ("a footprint as a fraction", [dict(rows[0], footprint=125.5)]),
            ("no footprint given at all", [dict(rows[1])] + [{k: v for k, v in rows[23].items() if k != "footprint"}]),
        ]
        for name, case_rows in cases:
            with self.subTest(name):
                root = self.svg(self.write("case.json", run_with(case_rows)))
                self.assertEqual(sorted(self.groups(root, "point:")), sorted(drawable(run_with(case_rows))))

    def test_cycles_are_on_a_log_scale_unless_a_minimum_is_not_above_zero(self):
        rows = load(BASE)["rows"]
        for name, case_rows, log in [("every minimum above 0", rows, True),
                                     ("a minimum below 0", rows[:3] + [with_samples(rows[12], [-0.4, 0.3, 0.5])], False)]:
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

    def test_bad_arguments_are_refused_in_one_line(self):
        cases = [
            ("no output", [BASE]),
            ("no run", ["-o", self.path("run.svg")]),
            ("an unknown format", [BASE, "-o", self.path("run.gif")]),
            ("no suffix", [BASE, "-o", self.path("run")]),
            ("a missing folder", [BASE, "-o", self.path("no/run.svg")]),
            ("two runs", [BASE, NEW, "-o", self.path("run.svg")]),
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

    def drawn_labels(self, run):
        path = os.path.join(tempfile.gettempdir(), "unused.json")
        parsed = self.lamps_run.Run(path, run)
        points, left_out = self.plot.collect(parsed)
        figure, labels = self.plot.draw(parsed, points, left_out)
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
        for name, run in [("the saved run", load(BASE)), ("a crowded run", self.crowded_run())]:
            with self.subTest(name):
                points, labels, renderer, axes = self.drawn_labels(run)
                boxes = [label.get_window_extent(renderer) for label in labels]
                frame = axes.get_window_extent(renderer)
                to_pixels = axes.transData.transform
                for point, box in zip(points, boxes):
                    self.assertTrue(frame.x0 <= box.x0 and box.x1 <= frame.x1 and
                                    frame.y0 <= box.y0 and box.y1 <= frame.y1, point.name)
                    for other in points:
                        x, y = to_pixels((other.footprint, other.minimum))
                        self.assertFalse(box.x0 < x < box.x1 and box.y0 < y < box.y1,
                                         f"{point.name}'s label covers {other.name}'s point")
                for (a, box_a), (b, box_b) in itertools.combinations(zip(points, boxes), 2):
                    self.assertFalse(box_a.overlaps(box_b), f"{a.name} and {b.name}")

    def test_placement_finds_room_for_labels_of_one_spot(self):
        # Eight labels of one point, no obstacle: eight boxes, none over another or the point.
        anchors = [(500.0, 300.0)] * 8
        boxes = self.plot.place_labels(anchors, [(60.0, 14.0)] * 8, [], (0, 0, 1000, 600), step=8)
        for a, b in itertools.combinations(boxes, 2):
            self.assertEqual(self.plot._overlap(a, b), 0.0, (a, b))
        for box in boxes:
            self.assertFalse(box[0] < 500 < box[2] and box[1] < 300 < box[3], box)


class CompareScriptTest(Folder):
    def verdicts(self, base_path, new_path, names):
        """Runs the comparison; for each name, the verdict on its line ("" for none), or None
        where it has no line in the table."""
        result = script("compare.py", base_path, new_path)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        verdicts = {}
        for name in names:
            lines = [line for line in result.stdout.splitlines()
                     if re.match(re.escape(name) + r"\s{2,}-?\d", line)]
            self.assertLessEqual(len(lines), 1, name)
            verdicts[name] = lines[0].split()[-1] if lines and lines[0].split()[-1] in ("faster", "slower") \
                else "" if lines else None
        return verdicts, result.stdout

    def test_identical_runs_show_no_change(self):
        names = [row["name"] for row in load(BASE)["rows"] if row["status"] == "measured"]
        verdicts, _ = self.verdicts(BASE, BASE, names)
        self.assertEqual(verdicts, {name: "" for name in names})

    def test_a_real_change_of_one_row_is_marked_and_only_there(self):
        base = load(BASE)
        names = [row["name"] for row in base["rows"] if row["status"] == "measured"]
        for factor, verdict in [(1.2, "slower"), (0.8, "faster")]:
            with self.subTest(factor=factor):
                new = copy.deepcopy(base)
                row = next(r for r in new["rows"] if r["name"] == "Tessivane")
                row.update(with_samples(row, [v * factor for v in row["samples"]]))
                self.assertEqual(len(row["samples"]), 15)
                verdicts, _ = self.verdicts(BASE, self.write("new.json", new), names)
                self.assertEqual(verdicts, {name: verdict if name == "Tessivane" else "" for name in names})

    def test_a_change_is_real_only_where_it_is_both_significant_and_over_one_percent(self):
        steady = [100 + 0.01 * i for i in range(15)]
        spread = [10.0 + i for i in range(15)]  # median 17
        cases = [
            # (what, base samples, new samples, verdict)
            ("every sample 0.5 % up: significant, too small", steady, [v * 1.005 for v in steady], ""),
            ("every sample 1.5 % up: significant and large enough", steady, [v * 1.015 for v in steady], "slower"),
            ("every sample 1.5 % down", steady, [v / 1.015 for v in steady], "faster"),
            ("median 3 % up by one sample: not significant", spread,
             [17.5 if v == 17.0 else v for v in spread], ""),
            ("one sample each, far apart: too few to tell", [10.0], [20.0], ""),
            ("all samples equal in both", [33.0] * 15, [33.0] * 15, ""),
        ]
        template = load(BASE)["rows"][0]
        for what, base_samples, new_samples, verdict in cases:
            with self.subTest(what):
                base = self.write("base.json", run_with([with_samples(template, base_samples)]))
                new = self.write("new.json", run_with([with_samples(template, new_samples)]))
                verdicts, _ = self.verdicts(base, new, ["BIN$"])
                self.assertEqual(verdicts, {"BIN$": verdict})

    def test_the_change_is_that_of_the_medians(self):
        # The lowest sample falls by 5 %, the median stays: no change.
        template = load(BASE)["rows"][0]
        base_samples = [100.0 + i for i in range(15)]
        new_samples = [95.0] + base_samples[1:]
        base = self.write("base.json", run_with([with_samples(template, base_samples)]))
        new = self.write("new.json", run_with([with_samples(template, new_samples)]))
        _, output = self.verdicts(base, new, ["BIN$"])
        line = next(line for line in output.splitlines() if line.startswith("BIN$ "))
        self.assertEqual(line.split()[1:6], ["100.00", "107.00", "95.00", "107.00", "0.0"], line)

    def test_two_saved_runs(self):
        # Fresh noise in every row is not a change; tsDw2Bin's 8 % is; the rows of one run only,
        # and those not measured in both, are listed and not compared.
        names = [row["name"] for row in load(BASE)["rows"] + load(NEW)["rows"]]
        verdicts, output = self.verdicts(BASE, NEW, names)
        expected = {name: "" for name in names}
        expected.update({"tsDw2Bin": "faster", "MmxNoTable": None, "Sse2Spread": None,
                         "Avx512Mask": None, "byte_table g++ -Os": None})
        self.assertEqual(verdicts, expected)
        self.assertIn("\nOnly in base: MmxNoTable\n", output)
        self.assertIn("\nOnly in new:  Sse2Spread\n", output)
        self.assertIn("\n  Avx512Mask: unsupported (the CPU lacks AVX-512BW) in both\n", output)

    def test_a_row_measured_in_one_run_only_is_listed(self):
        base = load(BASE)
        new = copy.deepcopy(base)
        row = next(r for r in new["rows"] if r["name"] == "QwordMmx")
        row.update(status="wrong", samples=[], min=None, median=None, max=None,
                   problem="0xFFFFFFFF gives 11111111111111110000000000000000")
        verdicts, output = self.verdicts(BASE, self.write("new.json", new), ["QwordMmx", "BIN$"])
        self.assertEqual(verdicts, {"QwordMmx": None, "BIN$": ""})
        self.assertIn("\n  QwordMmx: measured in base, wrong (0xFFFFFFFF gives "
                      "11111111111111110000000000000000) in new\n", output)

    def test_the_table_is_aligned(self):
        # Every figure of a column ends where its heading ends.
        _, output = self.verdicts(BASE, NEW, [])
        lines = output.splitlines()
        heading = next(line for line in lines if line.startswith("routine "))
        columns = [m.end() for m in re.finditer(r"\S+", heading)][1:]
        figure = re.compile(r"(?<=\s)(?:[-+<]?\d+\.\d+(?: %)?)(?=\s|$)")
        start = lines.index(heading) + 1
        table = lines[start:lines.index("", start)]
        self.assertEqual(len(table), 23)  # the rows measured in both runs
        for line in table:
            self.assertEqual([m.end() for m in figure.finditer(line)], columns, line)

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


if __name__ == "__main__":
    unittest.main()
