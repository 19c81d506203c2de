"""scripts/uops.py, run as a user runs it on the built lamps-stats: a row for every routine in
assembly, the instructions it counts read again from the machine code (GNU objdump), numbers
for every model, "jumps" where a jump is inside, "n/a" where the model's processor lacks an
extension the routine needs, and bad input answered in one line with status 2. The counts themselves are LLVM's models and are not checked. make test-cpus runs
these (CTest label cpus), where the set-up brings llvm-19.

STATS names lamps-stats, whose rows (--verify-only --format json) name its contenders in
assembly and what each needs.
"""

import json
import os
import re
import subprocess
import sys
import unittest

from readings import disassemble, symbols

HERE = os.path.dirname(__file__)
ROOT = os.path.join(HERE, "..", "..")
SCRIPT = os.path.join(ROOT, "scripts", "uops.py")
STATS = os.environ.get("STATS", os.path.join(ROOT, "build", "lamps-stats"))
MODELS = ["skylake-avx512", "icelake-server", "sapphirerapids", "znver3", "znver4"]


def uops(*arguments):
    return subprocess.run([sys.executable, SCRIPT, *arguments], capture_output=True, text=True, timeout=300)


class Table(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        proc = uops(STATS)
        assert proc.returncode == 0, proc.stderr
        lines = proc.stdout.splitlines()
        head = lines.index(next(line for line in lines if line.startswith("routine ")))
        cls.models = lines[head].split()[2:]
        cls.rows = {}
        for line in lines[head + 1:]:
            if not line.strip():
                break
            name, count, *cells = line.split()
            cls.rows[name] = (count, cells)

    def test_every_routine_in_assembly_has_a_row_with_every_model(self):
        self.assertEqual(self.models, MODELS)
        rows = json.loads(subprocess.run([STATS, "--verify-only", "--format", "json"], capture_output=True,
                                         check=True, timeout=120).stdout)["rows"]
        names = [row["symbol"] for row in rows if row["family"] == "hand-written"]
        self.assertIn("dw2binGfni", names)
        for name in names + ["floorStoreYmm", "tsDw2Bin", "QwordMmx"]:
            with self.subTest(name):
                self.assertIn(name, self.rows)
                count, cells = self.rows[name]
                self.assertEqual(len(cells), len(MODELS))
                if count == "jumps":
                    self.assertEqual(cells, ["-"] * len(MODELS))
                else:
                    for cell in cells:
                        self.assertRegex(cell, r"^(\d+(\.\d+)?/\d+(\.\d+)?|n/a)$")

    def test_the_instructions_counted_are_the_routine_less_its_ret(self):
        table = symbols(STATS)
        for name, (count, _) in self.rows.items():
            with self.subTest(name):
                code = disassemble(table[name], table[name + "_end"], STATS)
                jumps = [i for _, _, i in code[:-1] if re.match(r"(j[a-z]+|loop\w*|call)\b", i)]
                self.assertTrue(code[-1][2].startswith("ret"), code[-1])
                self.assertEqual(count, "jumps" if jumps else str(len(code) - 1))

    def test_a_routine_with_a_loop_is_listed_not_counted(self):
        self.assertEqual(self.rows["dw2binPdep"][0], "jumps")
        self.assertEqual(self.rows["tsDw2Bin"][0], "jumps")

    def test_a_processor_without_an_extension_the_routine_needs_reads_na(self):
        column = {model: n for n, model in enumerate(MODELS)}
        cases = [  # routine, model, counted there
            ("dw2binGfni", "znver3", False), ("dw2binGfni", "skylake-avx512", False),
            ("dw2binGfni", "icelake-server", True), ("dw2binAvx512", "znver3", False),
            ("dw2binAvx512", "skylake-avx512", True), ("dw2binVbmiGfniDword", "znver4", True),
            ("dw2binAvx2", "znver3", True), ("floorStoreYmm", "skylake-avx512", True),
        ]
        for name, model, counted in cases:
            with self.subTest(name=name, model=model):
                cell = self.rows[name][1][column[model]]
                self.assertEqual(cell != "n/a", counted, cell)


class Options(unittest.TestCase):
    def test_filter_and_models(self):
        proc = uops(STATS, "--filter", "^dw2binGfni$", "--cpus", "znver4")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        rows = [line.split() for line in proc.stdout.splitlines() if line.startswith("dw2bin")]
        self.assertEqual([row[:2] for row in rows], [["dw2binGfni", str(len(disassemble(
            symbols(STATS)["dw2binGfni"], symbols(STATS)["dw2binGfni_end"], STATS)) - 1)]])
        self.assertEqual(len(rows[0]), 3)

    def test_bad_input_is_one_line_and_status_2(self):
        cases = [
            ([os.path.join(HERE, "no-such-program")], "no-such-program: no such file"),
            ([os.path.join(ROOT, "README.md")], "uops.py: nm: "),
            ([STATS, "--cpus", "pentium9"], "--cpus: llvm-mca-19 has no model pentium9"),
            ([STATS, "--cpus", ","], "--cpus names no model"),
            ([STATS, "--filter", "("], "--filter (:"),
            ([STATS, "--filter", "^nothing$"], "no routine with an end marker in"),
            ([STATS, "--stats", os.path.join(HERE, "no-such-program")], "no-such-program: no such file"),
            ([STATS, "--stats", os.path.join(ROOT, "README.md")], "gave no rows of lamps-stats"),
        ]
        for arguments, text in cases:
            with self.subTest(arguments[1:]):
                proc = uops(*arguments)
                self.assertEqual(proc.returncode, 2)
                self.assertEqual(proc.stdout, "")
                self.assertEqual(len(proc.stderr.splitlines()), 1, proc.stderr)
                self.assertIn(text, proc.stderr)
                self.assertNotIn("nm: nm:", proc.stderr)


if __name__ == "__main__":
    unittest.main()
