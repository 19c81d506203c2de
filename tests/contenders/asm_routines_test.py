"""The build's check of the routines in assembly against hand_written.def
(contenders/support/asm_routines.cmake), on small sources assembled here as the build assembles
a user's contenders/*.S: the one line that stops the build at a routine without its line, a line
without its routine and table bytes other than the code reads, and the header that lets the
table of records be built written only where all agree; the project's own routines and the
template pass.

ASM names the build's assembler driver and ASM_FLAGS (space-separated) its flags; NM, OBJDUMP
and CMAKE the tools; FORMAT ELF or PE. PE records no sizes of data, so there the table bytes are
left to the Linux build and their cases are skipped.
"""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from readings import cmake_refusal

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
SCRIPT = os.path.join(ROOT, "contenders", "support", "asm_routines.cmake")
ASM = os.environ.get("ASM", "cc")
ASM_FLAGS = os.environ.get("ASM_FLAGS", "-m32 -fno-pie").split()
NM = os.environ.get("NM", "nm")
OBJDUMP = os.environ.get("OBJDUMP", "objdump")
CMAKE = os.environ.get("CMAKE", "cmake")
FORMAT = os.environ.get("FORMAT", "ELF")
OBJECT_SUFFIX = ".obj" if FORMAT == "PE" else ".o"

# Arguments past the return address and one saved register.
HEAD = '#include "asm.h"\n#define VALUE (4 + 4)\n#define OUT (4 + 8)\n'

# A 64-byte table of the source's own, sized by TABLE_END.
DIGITS = """        TABLE mine_digits
        .ascii "0000000100100011010001010110011110001001101010111100110111101111"
        TABLE_END mine_digits
"""


def routine(name, *body):
    """A routine of the source: its instructions, then ret 8, between ROUTINE and ROUTINE_END."""
    lines = ["        ROUTINE %s" % name, "        SAVE    ebx"]
    lines += ["        " + instruction for instruction in body]
    lines += ["        RESTORE ebx", "        ret     8", "        ROUTINE_END %s" % name]
    return "\n".join(lines) + "\n"


def source(*parts):
    return HEAD + "".join(parts)


# The plain nibble loop's lookup, its table named as given.
def lookup(table):
    return ("mov eax, [esp+VALUE]", "mov ebx, eax", "and ebx, 15", "mov ebx, [%s+ebx*4]" % table,
            "mov edx, [esp+OUT]", "mov [edx], ebx")


# The same, the table reached through esi, which a mov loads with its offset: no operand shows
# the table's address, only the relocation of the mov names it.
def lookup_through_esi(table):
    return ("push esi", "mov esi, offset %s" % table, "mov eax, [esp+VALUE+4]", "mov ebx, eax",
            "and ebx, 15", "mov ebx, [esi+ebx*4]", "mov edx, [esp+OUT+4]", "mov [edx], ebx", "pop esi")


# Eight bytes of constants of no recorded size, read by absolute operands.
PICKS = """        RODATA
        .p2align 3
.Lpicks:
        .byte   0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01
"""

# A table built at run time: writable, no constant, not counted.
RUNTIME_TABLE = """        .bss
        .p2align 6
mine_runtime:
        .skip   2048
"""

# Each case: a name, the sources of contenders/ (name -> text), the lines of hand_written.def,
# and the one line that stops the build (None where it passes).
MISTAKES = [
    ("a routine without a line",
     {"mine.S": source(routine("dw2binAdc"))}, [],
     "contenders/mine.S defines dw2binAdc, which has no line in hand_written.def"),
    ("a routine without a line beside one with its line",
     {"mine.S": source(routine("dw2binMine"), routine("dw2binAdc"))}, ["HAND_WRITTEN(dw2binMine, 0, 0)"],
     "contenders/mine.S defines dw2binAdc, which has no line in hand_written.def"),
    ("a line without a routine",
     {"mine.S": source(routine("dw2binMine"))},
     ["HAND_WRITTEN(dw2binMine, 0, 0)", "HAND_WRITTEN(dw2binAdc, 64, cpu_bmi2)"],
     "hand_written.def: HAND_WRITTEN(dw2binAdc, ...) names dw2binAdc, which no source defines"),
    ("a line without a routine, and no source at all",
     {}, ["HAND_WRITTEN(dw2binAdc, 0, 0)"],
     "hand_written.def: HAND_WRITTEN(dw2binAdc, ...) names dw2binAdc, which no source defines"),
    ("a line whose table bytes are no number",
     {"mine.S": source(routine("dw2binMine"))}, ["HAND_WRITTEN(dw2binMine, sizeof digits, 0)"],
     "hand_written.def: HAND_WRITTEN(dw2binMine, ...): its table bytes, sizeof digits, are not a number"),
]

TABLE_MISTAKES = [
    ("a table of its own, by a memory operand",
     {"mine.S": source(DIGITS, routine("dw2binAdc", *lookup("mine_digits")))}, ["HAND_WRITTEN(dw2binAdc, 0, 0)"],
     "hand_written.def says dw2binAdc reads 0 table bytes; its code reads 64"),
    ("a table of its own, through mov esi, offset table",
     {"mine.S": source(DIGITS, routine("dw2binAdc", *lookup_through_esi("mine_digits")))},
     ["HAND_WRITTEN(dw2binAdc, 0, 0)"],
     "hand_written.def says dw2binAdc reads 0 table bytes; its code reads 64"),
    ("the ten's NibbleDigits, through mov esi, offset table",
     {"mine.S": source(routine("dw2binAdc", *lookup_through_esi("DATA_SYMBOL(NibbleDigits)")))},
     ["HAND_WRITTEN(dw2binAdc, 0, 0)"],
     "hand_written.def says dw2binAdc reads 0 table bytes; its code reads 64"),
    ("the ten's ByteDigits, counted whole",
     {"mine.S": source(routine("dw2binAdc", "mov eax, [DATA_SYMBOL(ByteDigits)+8*49]"))},
     ["HAND_WRITTEN(dw2binAdc, 8, 0)"],
     "hand_written.def says dw2binAdc reads 8 table bytes; its code reads 2048"),
    ("a table read twice, counted once",
     {"mine.S": source(DIGITS, routine("dw2binAdc", *lookup("mine_digits"), "mov ecx, [mine_digits+60]"))},
     ["HAND_WRITTEN(dw2binAdc, 128, 0)"],
     "hand_written.def says dw2binAdc reads 128 table bytes; its code reads 64"),
    ("constants of no recorded size, by the bytes of the operands that read them",
     {"mine.S": source(PICKS, routine("dw2binAdc", "movq xmm0, [.Lpicks]", "movd xmm1, [.Lpicks+4]",
                                      "mov al, [.Lpicks+7]"))},
     ["HAND_WRITTEN(dw2binAdc, 13, cpu_sse2)"],
     "hand_written.def says dw2binAdc reads 13 table bytes; its code reads 8"),
    ("a table built at run time, not counted",
     {"mine.S": source(RUNTIME_TABLE, routine("dw2binAdc", *lookup("mine_runtime")))},
     ["HAND_WRITTEN(dw2binAdc, 2048, 0)"],
     "hand_written.def says dw2binAdc reads 2048 table bytes; its code reads 0"),
    ("a table the routine beside it reads, not counted",
     {"mine.S": source(DIGITS, routine("dw2binMine", *lookup("mine_digits")), routine("dw2binAdc"))},
     ["HAND_WRITTEN(dw2binMine, 64, 0)", "HAND_WRITTEN(dw2binAdc, 64, 0)"],
     "hand_written.def says dw2binAdc reads 64 table bytes; its code reads 0"),
    ("a table of another source, global and sized",
     {"digits.S": HEAD + DIGITS.replace("TABLE mine_digits", "TABLE mine_digits\n        .globl mine_digits"),
      "mine.S": source(routine("dw2binAdc", *lookup_through_esi("mine_digits")))},
     ["HAND_WRITTEN(dw2binAdc, 0, 0)"],
     "hand_written.def says dw2binAdc reads 0 table bytes; its code reads 64"),
    ("constants of no recorded size through a register",
     {"mine.S": source(PICKS, routine("dw2binAdc", "mov eax, offset .Lpicks", "movq xmm0, [eax]"))},
     ["HAND_WRITTEN(dw2binAdc, 8, cpu_sse2)"],
     "contenders/mine.S: dw2binAdc reads read-only data of no recorded size through a register "
     "(mov eax,0x0): put it between TABLE and TABLE_END, so that its size is known"),
]

# The same sources with lines that are right: the build goes on.
AGREEING = [
    ("no routines, no lines", {}, []),
    ("a routine of no tables", {"mine.S": source(routine("dw2binMine"))}, ["HAND_WRITTEN(dw2binMine, 0, 0)"]),
    ("its own table through mov esi, offset table",
     {"mine.S": source(DIGITS, routine("dw2binMine", *lookup_through_esi("mine_digits")))},
     ["HAND_WRITTEN(dw2binMine, 64, 0)"]),
    ("a table and the ten's, and a run-time table",
     {"mine.S": source(DIGITS, RUNTIME_TABLE,
                       routine("dw2binMine", *lookup("mine_digits"), *lookup("DATA_SYMBOL(NibbleDigits)"),
                               *lookup("mine_runtime")))},
     ["HAND_WRITTEN(dw2binMine, 64 + 64, 0)"]),
    ("constants by their operands, two routines, traits and comments",
     {"mine.S": source(PICKS, routine("dw2binMine", "movq xmm0, [.Lpicks]"), routine("dw2binAdc", "mov al, [.Lpicks]")),
      "other.S": source(routine("dw2binOther"))},
     ["// the list's own comments", "HAND_WRITTEN(dw2binMine, 8, cpu_sse2)  // its picks",
      "HAND_WRITTEN(dw2binAdc, 1, 0, .writes_terminator = false)", "HAND_WRITTEN(dw2binOther, 0, 0)",
      "WRITTEN_IN_CPP(dw2binCpp, 0)"]),
]


class AsmRoutines(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.contenders = os.path.join(self.folder, "contenders")
        os.mkdir(self.contenders)
        self.header = os.path.join(self.folder, "asm_routines.h")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def assemble(self, path):
        """The object of the source, named as the build names it (mine.S.o)."""
        object_file = os.path.join(self.folder, os.path.basename(path) + OBJECT_SUFFIX)
        subprocess.run([ASM, *ASM_FLAGS, "-I", os.path.join(ROOT, "convert"), "-c", path, "-o", object_file],
                       check=True)
        return object_file

    def check(self, sources, lines, list_file=None):
        """The script run on the sources given (name -> text, written to contenders/, or paths)
        and the list, as the build runs it."""
        paths = []
        for name, text in sources.items():
            path = os.path.join(self.contenders, name)
            with open(path, "w") as f:
                f.write(text)
            paths.append(path)
        return self.run_script(paths, lines, list_file)

    def run_script(self, paths, lines, list_file=None):
        if list_file is None:
            list_file = os.path.join(self.contenders, "hand_written.def")
            with open(list_file, "w") as f:
                f.write("".join(line + "\n" for line in lines))
        objects = [self.assemble(path) for path in paths]
        return subprocess.run([CMAKE, "-Dformat=" + FORMAT, "-Dnm=" + NM, "-Dobjdump=" + OBJDUMP,
                               "-Dlist=" + list_file, "-Dten_tables=" + os.path.join(ROOT, "convert", "convert.h"),
                               "-Dsources=" + "|".join(paths), "-Doutput=" + self.header,
                               "-Dsource_root=" + self.folder, "-P", SCRIPT, *objects],
                              capture_output=True, text=True)

    def refusal(self, proc):
        """The one line the script stopped with (CMake's own line before it); the header is not
        there."""
        line = cmake_refusal(proc)
        self.assertFalse(os.path.exists(self.header))
        return line

    def passed(self, proc):
        """The routines of the header the script wrote."""
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(self.header) as f:
            return re.findall(r"^ASM_ROUTINE\((\w+)\)$", f.read(), re.M)

    def test_each_mistake_stops_the_build_with_one_line(self):
        for name, sources, lines, message in MISTAKES:
            with self.subTest(name):
                self.assertEqual(self.refusal(self.check(sources, lines)), message)

    @unittest.skipIf(FORMAT == "PE", "PE records no sizes of data: the Linux build checks table bytes")
    def test_table_bytes_other_than_the_code_reads_stop_the_build_with_one_line(self):
        for name, sources, lines, message in TABLE_MISTAKES:
            with self.subTest(name):
                self.assertEqual(self.refusal(self.check(sources, lines)), message)

    def test_routines_and_lines_that_agree_pass(self):
        for name, sources, lines in AGREEING:
            with self.subTest(name):
                listed = [re.match(r"HAND_WRITTEN\((\w+)", line)[1] for line in lines
                          if line.startswith("HAND_WRITTEN")]
                self.assertEqual(self.passed(self.check(sources, lines)), listed)

    def test_a_mistake_after_a_build_that_passed_removes_the_header(self):
        # So the command that writes it runs again at the next build, and stops it again.
        sources = {"mine.S": source(routine("dw2binMine"))}
        self.assertEqual(self.passed(self.check(sources, ["HAND_WRITTEN(dw2binMine, 0, 0)"])), ["dw2binMine"])
        for attempt in ("first", "second"):
            with self.subTest(attempt):
                self.assertEqual(self.refusal(self.check(sources, [])),
                                 "contenders/mine.S defines dw2binMine, which has no line in hand_written.def")

    def test_the_projects_own_routines_and_the_template_pass(self):
        own = sorted(path for path in glob.glob(os.path.join(ROOT, "contenders", "*.S"))
                     if not path.endswith("template.S"))
        with open(os.path.join(ROOT, "contenders", "hand_written.def")) as f:
            lines = f.read().splitlines()
        listed = [re.match(r"HAND_WRITTEN\((\w+)", line)[1] for line in lines if line.startswith("HAND_WRITTEN")]
        with open(os.path.join(ROOT, "contenders", "template.S")) as f:
            template_line = re.search(r"^//\s+(HAND_WRITTEN\(.*\))$", f.read(), re.M)[1]
        for name, paths, list_lines, expected in (
                ("contenders/", own, lines, listed),
                ("contenders/ and the template", own + [os.path.join(ROOT, "contenders", "template.S")],
                 lines + [template_line], listed + ["myDw2Bin"])):
            with self.subTest(name):
                self.assertTrue(expected)
                self.assertEqual(self.passed(self.run_script(paths, list_lines)), expected)


if __name__ == "__main__":
    unittest.main()
