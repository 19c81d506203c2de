"""make ab (scripts/ab.py): the pairing and the interval on fixtures, the finding of a routine in
a tree, the renaming of a built object, and each way a comparison stops, in a copy of the
repository where a routine of the template is added and changed as a user would."""

import contextlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "scripts"))
import ab  # noqa: E402


class Pairing(unittest.TestCase):
    def test_rounds_pair_by_position_and_a_drift_both_share_cancels(self):
        # The machine halves its speed in rounds 3 and 4; the new code is 10 % slower throughout.
        old = [10.0, 10.0, 20.0, 20.0, 10.0, 10.0, 10.0]
        new = [11.0, 11.0, 22.0, 22.0, 11.0, 11.0, 11.0]
        for ratio in ab.paired_ratios(new, old):
            self.assertAlmostEqual(ratio, 1.1)
        verdict = ab.judge(new, old)
        self.assertEqual(verdict.word, "slower")
        self.assertAlmostEqual(verdict.change, 0.1)

    def test_unpaired_rounds_are_refused(self):
        with self.assertRaises(ValueError):
            ab.paired_ratios([1.0, 2.0], [1.0])

    def test_the_interval_is_that_of_the_order_statistics(self):
        # n: the rank k of the 95 % interval's ends, [x_k, x_(n+1-k)], as binomial tables give it.
        for n, k in ((6, 1), (8, 1), (9, 2), (20, 6), (41, 14), (101, 41)):
            values = list(range(1, n + 1))
            median, interval = ab.median_interval(values)
            self.assertEqual(interval, (k, n + 1 - k), n)
            self.assertEqual(median, (n + 1) / 2)
        self.assertIsNone(ab.median_interval([1, 2, 3, 4, 5])[1])

    def test_verdicts(self):
        base = [10.0 + 0.1 * (i % 7) for i in range(41)]
        cases = [
            ("the same code", [b * (1 + 0.004 * ((-1) ** i)) for i, b in enumerate(base)], "no clear change"),
            ("6 % less time", [b * 0.94 for b in base], "faster"),
            ("3 % more time", [b * 1.03 for b in base], "slower"),
            # A consistent 0.4 %: inside the resolution of 0.5 %, however narrow the interval; 0.6 %
            # beyond it.
            ("0.4 % more time", [b * 1.004 for b in base], "no clear change"),
            ("0.6 % more time", [b * 1.006 for b in base], "slower"),
            # Half the rounds much faster, half much slower: no direction.
            ("either way", [b * (0.8 if i % 2 else 1.25) for i, b in enumerate(base)], "no clear change"),
        ]
        for label, new, word in cases:
            with self.subTest(label):
                self.assertEqual(ab.judge(new, base).word, word)

    def test_processes_that_differ_widen_the_interval(self):
        # Three processes of 21 rounds whose rounds agree closely (0.2 % apart) within each. All
        # 2 % slower: the interval is narrow around +2 %. Each process 2 % slower give or take a
        # process's own 2 %: the interval spans what the processes spread over, not the rounds'
        # 0.2 %, and reaching below 0.5 %, the verdict waits for more.
        def processes(*shifts):
            old = [[10.0] * 21 for _ in shifts]
            new = [[10.0 * (1 + shift) * (1 + 0.002 * ((-1) ** i)) for i in range(21)] for shift in shifts]
            return new, old
        same = ab.judge(*processes(0.02, 0.02, 0.02))
        self.assertEqual((same.word, same.rounds, same.processes), ("slower", 63, 3))
        self.assertLess(same.high - same.low, 0.005)
        spread = ab.judge(*processes(0.0, 0.02, 0.04))
        self.assertLessEqual(spread.low, 0.005)
        self.assertGreaterEqual(spread.high, 0.035)
        self.assertEqual(spread.word, "no clear change")
        # Seeded: the same processes, the same interval.
        self.assertEqual(ab.judge(*processes(0.0, 0.02, 0.04)), spread)
        line = ab.verdict_line("dw2binMine", "HEAD", same, {"footprint": 58}, {"footprint": 58}, "throughput")
        self.assertIn(", 63 paired rounds in 3 processes); footprint 58 \u2192 58 bytes", line)

    def test_the_line_reads_as_the_answer(self):
        old_row = {"footprint": 58, "figures": {"throughput": {"p10": 10.0}}}
        new_row = {"footprint": 61, "figures": {"throughput": {"p10": 9.32}}}
        verdict = ab.Verdict(change=-0.068, low=-0.077, high=-0.059, rounds=41, word="faster")
        self.assertEqual(
            ab.verdict_line("dw2binMine", "HEAD", verdict, old_row, new_row, "throughput"),
            "dw2binMine at the working tree is 6.8 % faster than at HEAD (95 % interval 5.9 to 7.7 %, "
            "41 paired rounds); footprint 58 \u2192 61 bytes; LAMPs 76.2 \u2192 72.8")
        unclear = ab.Verdict(change=-0.001, low=-0.006, high=0.004, rounds=41, word="no clear change")
        self.assertEqual(
            ab.verdict_line("dw2binMine", "HEAD~2", unclear, old_row, old_row, "latency").split(";")[0],
            "dw2binMine: no clear change at the working tree against HEAD~2 (95 % interval \u22120.6 to "
            "+0.4 %, 41 paired rounds), latency")


class FindRoutine(unittest.TestCase):
    TREE = {
        "registry/the_ten.h": 'measured<BIN_dollar>({.name = "BIN$", .family = report_family,\n'
                              'measured<Tessivane>({.name = "Tessivane", .family = report_family,\n',
        "convert/byte_table.S": "        RUNTIME_TABLE_ROUTINE BIN_dollar, DATA_SYMBOL(BIN_dollar_digits)\n",
        "convert/nibble.S": "        ROUTINE Tessivane\n        ROUTINE_END Tessivane\n",
        "contenders/hand_written.def": "// HAND_WRITTEN(dw2binOld, 0, 0)\n"
                                       "HAND_WRITTEN(dw2binMine, 64, cpu_sse2, .writes_terminator = false)\n"
                                       "WRITTEN_IN_CPP(cppMine, 0)\n",
        "contenders/template.S": "        ROUTINE dw2binMine\n",
        "contenders/mine.S": "        ROUTINE dw2binMine\n        ROUTINE_END dw2binMine\n",
        "contenders/mine.cpp": 'extern "C" void __stdcall cppMine(uint32_t value, BinaryText* out) {}\n',
    }

    def test_each_kind_by_its_name(self):
        cases = [
            ("BIN$", ab.Routine("ten", "convert/byte_table.S", "BIN_dollar", "")),
            ("Tessivane", ab.Routine("ten", "convert/nibble.S", "Tessivane", "")),
            ("dw2binMine", ab.Routine("asm", "contenders/mine.S", "dw2binMine",
                                      ", 64, cpu_sse2, .writes_terminator = false")),
            ("cppMine", ab.Routine("cpp", "contenders/mine.cpp", "cppMine", ", 0")),
            ("dw2binOld", None),   # a line commented out is no line
            ("Tess", None),        # names are whole
        ]
        for name, expected in cases:
            with self.subTest(name):
                self.assertEqual(ab.find_routine(self.TREE, name), expected)

    def test_the_copys_line(self):
        self.assertEqual(ab.copy_line(ab.find_routine(self.TREE, "dw2binMine"), "dw2binMine"),
                         'AB_HAND_WRITTEN(dw2binMine_base, "dw2binMine@base", 64, cpu_sse2, '
                         '.writes_terminator = false)\n')
        self.assertEqual(ab.copy_line(ab.find_routine(self.TREE, "BIN$"), "BIN$"),
                         'AB_TEN(BIN_dollar_base, "BIN$@base", "BIN$")\n')


def run(command, **keywords):
    return subprocess.run(command, capture_output=True, text=True, **keywords)


class Renaming(unittest.TestCase):
    SOURCE = """
        .intel_syntax noprefix
        .text
        .globl mine, mine_end, other, other_end
mine:   mov eax, [table]
        ret 8
mine_end:
other:  ret 8
other_end:
        .section .rodata
        .globl table
table:  .long 1, 2, 3
"""

    def test_routines_renamed_tables_made_local_bytes_kept(self):
        with tempfile.TemporaryDirectory() as folder:
            folder = Path(folder)
            (folder / "mine.S").write_text(self.SOURCE)
            self.assertEqual(run(["gcc", "-m32", "-c", str(folder / "mine.S"), "-o", str(folder / "mine.o")]).returncode, 0)
            result = run(["cmake", "-Dnm=nm", "-Dobjcopy=objcopy", "-Dsuffix=_base",
                          f"-Doutput={folder / 'renamed.o'}", "-P", str(ROOT / "ab" / "rename.cmake"),
                          str(folder / "mine.o")])
            self.assertEqual(result.returncode, 0, result.stderr)
            symbols = dict((name, kind) for _, kind, name in
                           (line.split() for line in run(["nm", str(folder / "renamed.o")]).stdout.splitlines()))
            self.assertEqual(symbols, {"mine_base": "T", "mine_base_end": "T", "other_base": "T",
                                       "other_base_end": "T", "table": "r"})
            for section in (".text", ".rodata"):
                contents = [run(["objdump", "-s", "-j", section, str(folder / name)]).stdout.split("\n", 3)[-1]
                            for name in ("mine.o", "renamed.o")]
                self.assertEqual(contents[0], contents[1], section)
            relocations = run(["objdump", "-r", str(folder / "renamed.o")]).stdout
            self.assertRegex(relocations, r"R_386_32\s+table")


@unittest.skipUnless(shutil.which("git") and os.environ.get("AB_BUILD_TESTS", "1") == "1",
                     "needs git (and builds the comparison's program)")
class Stops(unittest.TestCase):
    """In a copy of the repository: a routine of the template added and committed, then changed."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="lamps-ab-test-")
        cls.repo = Path(cls.folder.name) / "repo"
        listed = run(["git", "-C", str(ROOT), "ls-files", "-co", "--exclude-standard", "-z"]).stdout
        for relative in filter(None, listed.split("\0")):
            source = ROOT / relative
            if source.is_file():
                target = cls.repo / relative
                target.parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(source, target)
        template = (cls.repo / "contenders/template.S").read_text()
        (cls.repo / "contenders/mine.S").write_text(template.replace("myDw2Bin", "dw2binMine"))
        cpp = (cls.repo / "contenders/template.cpp").read_text()
        (cls.repo / "contenders/mine_cpp.cpp").write_text(cpp.replace("myDw2BinCpp", "dw2binMineCpp"))
        with open(cls.repo / "contenders/hand_written.def", "a") as f:
            f.write("HAND_WRITTEN(dw2binMine, 64, 0)\nWRITTEN_IN_CPP(dw2binMineCpp, 0)\n")
        cls.git("init", "-q")
        cls.git("add", "-A")
        cls.git("-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "base")
        cls.git("tag", "base")
        cls.build = Path(cls.folder.name) / "build-ab"

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    @classmethod
    def git(cls, *arguments):
        result = run(["git", "-C", str(cls.repo), *arguments])
        assert result.returncode == 0, result.stderr

    def ab(self, *arguments):
        return run([sys.executable, str(self.repo / "scripts/ab.py"), *arguments, "--repetitions", "6",
                    "--processes", "1", "--build", str(self.build)])

    @contextlib.contextmanager
    def edited(self, replace, by):
        path = self.repo / "contenders/mine.S"
        text = path.read_text()
        self.assertIn(replace, text)
        path.write_text(text.replace(replace, by, 1))
        try:
            yield
        finally:
            path.write_text(text)

    def assertStops(self, result, status, line):
        self.assertEqual(result.returncode, status, result.stdout + result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertRegex(result.stderr, "^" + line + "\n$")

    def test_names_that_exist_nowhere(self):
        self.assertStops(self.ab("dw2binMine", "--rev", "nosuch"), 2, "ab: nosuch is no revision of this repository")
        self.assertStops(self.ab("dw2binNone"), 2, r"ab: no routine dw2binNone in the working tree \(.*\)")
        self.assertStops(self.ab("dw2binMine", "--rev", "base~0^{tree}"), 2,
                         r"ab: base~0\^\{tree\} is no revision of this repository")
        # A revision that git would read as an option is none, and writes nothing.
        written = Path(self.folder.name) / "written.tar"
        self.assertStops(self.ab("dw2binMine", "--rev=--output=" + str(written)), 2,
                         "ab: --output=.* is no revision of this repository")
        self.assertFalse(written.exists())

    def test_a_routine_added_after_the_revision(self):
        self.git("-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "--allow-empty", "-m", "empty")
        self.addCleanup(self.git, "reset", "-q", "--hard", "base")
        path = self.repo / "contenders/hand_written.def"
        text = path.read_text()
        path.write_text(text + "HAND_WRITTEN(dw2binLater, 64, 0)\n")
        self.addCleanup(path.write_text, text)
        later = self.repo / "contenders/later.S"
        later.write_text((self.repo / "contenders/template.S").read_text().replace("myDw2Bin", "dw2binLater"))
        self.addCleanup(later.unlink)
        self.assertStops(self.ab("dw2binLater"), 2, "ab: HEAD has no routine dw2binLater")

    def test_builds_verifies_and_compares(self):
        # One build folder for every case, in turn: the first builds it, the others little.
        with self.subTest("the same source"):
            result = self.ab("dw2binMine")
            self.assertEqual(result.returncode, 0, result.stderr)
            first, note = result.stdout.splitlines()[:2]
            # The verdict itself is a figure of this machine's moment (on fixtures above): its shape.
            self.assertRegex(first, r"^dw2binMine(: no clear change at the working tree against HEAD| at the "
                                    r"working tree is [0-9.]+ % (faster|slower) than at HEAD) \(95 % interval "
                                    r"\S+ to \S+ %, 6 paired rounds\); footprint 113 \u2192 113 bytes; "
                                    r"LAMPs [0-9.]+ \u2192 [0-9.]+$")
            self.assertIn("note: dw2binMine's source (contenders/mine.S) and the headers it reads are the same", note)
        with self.subTest("a routine in C++"):
            result = self.ab("dw2binMineCpp")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertRegex(result.stdout, r"^dw2binMineCpp\W.*; footprint (\d+) \u2192 \1 bytes; ")
            self.assertIn("note: dw2binMineCpp's source (contenders/mine_cpp.cpp)", result.stdout)
        for ten in ("BIN$", "QwordMmx"):
            # BIN$ builds a table of its own at run time (the copy's is its own); QwordMmx leaves
            # the MMX state in use: the copy keeps the ten's record, its traits included.
            with self.subTest("one of the ten", routine=ten):
                result = self.ab(ten)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertRegex(result.stdout, "^" + re.escape(ten) + r"\W.*; footprint (\d+) \u2192 \1 bytes; ")
                self.assertIn("the same in the working tree as at HEAD", result.stdout)
        with self.subTest("a change, with its bytes"), \
                self.edited("        mov     eax, [esp+VALUE]\n",
                            "        mov     eax, [esp+VALUE]\n        rol     eax, 7\n        ror     eax, 7\n"):
            result = self.ab("dw2binMine", "--rev", "base")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertRegex(result.stdout.splitlines()[0], r"; footprint 113 \u2192 119 bytes; ")
            self.assertNotIn("note:", result.stdout)
            self.assertRegex(result.stdout, r"\nworking tree +119 .*\nbase +113 ")
        with self.subTest("wrong in the working tree"), \
                self.edited("        RESTORE ebx\n", "        RESTORE ebx\n        mov     ebx, 1\n"):
            self.assertStops(self.ab("dw2binMine"), 1,
                             r"ab: dw2binMine in the working tree is wrong: converting 0x[0-9A-F]+: .*ebx.*")
        with self.subTest("a working tree that does not build"), \
                self.edited("        shr     eax, 4\n", "        shrr    eax, 4\n"):
            self.assertStops(self.ab("dw2binMine"), 1,
                             r"ab: the source in the working tree does not build: .*contenders/mine\.S:\d+: "
                             r"Error: no such instruction: `shrr eax,4'")
        with self.subTest("a revision whose source does not build"):
            with self.edited("        shr     eax, 4\n", "        shrr    eax, 4\n"):
                self.git("-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qam", "broken")
            self.addCleanup(self.git, "reset", "-q", "--hard", "base")
            self.assertStops(self.ab("dw2binMine"), 1,
                             r"ab: the source at HEAD does not build: .*mine\.S:\d+: Error: no such instruction: "
                             r"`shrr eax,4'")

if __name__ == "__main__":
    unittest.main()
