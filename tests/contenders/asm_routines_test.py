"""The build's check of the routines in assembly against hand_written.def
(contenders/support/asm_routines.cmake), on small sources assembled here as the build assembles
a user's contenders/*.S: the one line that stops the build at a routine without its line, a line
without its routine, a routine that can return with the upper halves of the vector registers in
use, and table bytes other than the code reads, and the header that lets the table of records be
built written only where all agree; the project's own routines and the template pass, and each
of the project's routines that clears the upper halves is refused without its VZEROUPPER.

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


def routine_ending(name, *body):
    """A routine of the source with no ret of its own: its instructions and labels as given."""
    lines = ["        ROUTINE %s" % name]
    lines += [line if line.endswith(":") else "        " + line for line in body]
    lines += ["        ROUTINE_END %s" % name]
    return "\n".join(lines) + "\n"


# 32 bytes made in ymm0 and stored at the text, its pointer at [esp+out]: the upper halves are in
# use from the second instruction on.
def store_ymm(out="OUT"):
    return ("mov eax, [esp+%s]" % out, "vpcmpeqb ymm0, ymm0, ymm0", "vmovdqu [eax], ymm0")


STORE_YMM = store_ymm()
AVX2_LINE = "HAND_WRITTEN(dw2binMine, 0, cpu_avx | cpu_avx2)"
IN_USE = "contenders/mine.S: dw2binMine can return with the upper halves of the vector registers in use: "

# Routines that can return with the upper halves of the vector registers in use, and the line
# that stops the build: the last instruction on ymm or zmm, where it returns, both by their
# place in the routine.
UPPER_HALVES = [
    ("a ymm register stored, then ret 8",
     {"mine.S": source(routine("dw2binMine", *STORE_YMM))}, [AVX2_LINE],
     IN_USE + "vmovdqu YMMWORD PTR [eax],ymm0 at dw2binMine+0x9 reaches ret 0x8 at dw2binMine+0xe "
              "with no VZEROUPPER between"),
    ("a zmm register, EVEX",
     {"mine.S": source(routine("dw2binMine", "vpternlogd zmm1, zmm1, zmm1, 0xff"))},
     ["HAND_WRITTEN(dw2binMine, 0, cpu_avx | cpu_avx2 | cpu_avx512f)"],
     IN_USE + "vpternlogd zmm1,zmm1,zmm1,0xff at dw2binMine+0x1 reaches ret 0x8 at dw2binMine+0x9 "
              "with no VZEROUPPER between"),
    ("VZEROUPPER that a branch skips, though it lies before the ret",
     {"mine.S": source(routine("dw2binMine", *STORE_YMM, "test ecx, ecx", "jz .Lskip", "vzeroupper",
                               ".Lskip: nop"))}, [AVX2_LINE],
     IN_USE + "vmovdqu YMMWORD PTR [eax],ymm0 at dw2binMine+0x9 reaches ret 0x8 at dw2binMine+0x16 "
              "with no VZEROUPPER between"),
    ("a return before VZEROUPPER, the other after it",
     {"mine.S": source(routine_ending("dw2binMine", *store_ymm("8"), "cmp dword ptr [esp+4], 0", "jne .Lrest",
                                      "ret 8", ".Lrest:", "vzeroupper", "ret 8"))}, [AVX2_LINE],
     IN_USE + "vmovdqu YMMWORD PTR [eax],ymm0 at dw2binMine+0x8 reaches ret 0x8 at dw2binMine+0x13 "
              "with no VZEROUPPER between"),
    ("a loop that clears at its head and leaves from its tail",
     {"mine.S": source(routine_ending("dw2binMine", "mov ecx, 4", ".Lround:", "vzeroupper",
                                      "vpaddb ymm0, ymm0, ymm1", "dec ecx", "jnz .Lround", "ret 8"))},
     [AVX2_LINE],
     IN_USE + "vpaddb ymm0,ymm0,ymm1 at dw2binMine+0x8 reaches ret 0x8 at dw2binMine+0xf "
              "with no VZEROUPPER between"),
    ("a jump to another routine",
     {"mine.S": source(routine_ending("dw2binMine", *store_ymm("8"), "jmp DATA_SYMBOL(tsDw2Bin)"))}, [AVX2_LINE],
     IN_USE + "vmovdqu YMMWORD PTR [eax],ymm0 at dw2binMine+0x8 reaches jmp tsDw2Bin at dw2binMine+0xc "
              "with no VZEROUPPER between"),
    ("a jump through a register, whose targets are not followed",
     {"mine.S": source(routine_ending("dw2binMine", *store_ymm("8"), "pop ecx", "add esp, 8", "jmp ecx"))},
     [AVX2_LINE],
     IN_USE + "vmovdqu YMMWORD PTR [eax],ymm0 at dw2binMine+0x8 reaches jmp ecx at dw2binMine+0x10 "
              "with no VZEROUPPER between"),
    ("no ret: past its last instruction",
     {"mine.S": source(routine_ending("dw2binMine", *store_ymm("8")))}, [AVX2_LINE],
     IN_USE + "vmovdqu YMMWORD PTR [eax],ymm0 at dw2binMine+0x8 reaches the end of its code at "
              "dw2binMine+0xc with no VZEROUPPER between"),
    ("after a routine that clears them, one that does not",
     {"mine.S": source(routine("dw2binClean", "vzeroupper"), routine("dw2binMine", *STORE_YMM))},
     ["HAND_WRITTEN(dw2binClean, 0, cpu_avx)", AVX2_LINE],
     IN_USE + "vmovdqu YMMWORD PTR [eax],ymm0 at dw2binMine+0x9 reaches ret 0x8 at dw2binMine+0xe "
              "with no VZEROUPPER between"),
]

# Routines that leave the upper halves clean on every way out: the build goes on.
CLEAN_UPPER_HALVES = [
    ("VZEROUPPER before ret 8", {"mine.S": source(routine("dw2binMine", *STORE_YMM, "vzeroupper"))}),
    ("VZEROALL before ret 8", {"mine.S": source(routine("dw2binMine", *STORE_YMM, "vzeroall"))}),
    ("VEX code on xmm registers alone",
     {"mine.S": source(routine("dw2binMine", "mov eax, [esp+OUT]", "vpcmpeqb xmm0, xmm0, xmm0",
                               "vmovdqu [eax], xmm0", "vmovdqu [eax+16], xmm0"))}),
    ("VZEROUPPER after the ret in the code, before it on the path",
     {"mine.S": source(routine_ending("dw2binMine", *store_ymm("8"), "jmp .Lclear", ".Lback:", "ret 8", ".Lclear:",
                                      "vzeroupper", "jmp .Lback"))}),
    ("VZEROUPPER before each of two returns",
     {"mine.S": source(routine_ending("dw2binMine", *store_ymm("8"), "cmp dword ptr [esp+4], 0", "jne .Lrest",
                                      "vzeroupper", "ret 8", ".Lrest:", "vzeroupper", "ret 8"))}),
    ("a loop on ymm registers, then VZEROUPPER",
     {"mine.S": source(routine_ending("dw2binMine", "mov ecx, 4", ".Lround:", "vpaddb ymm0, ymm0, ymm1",
                                      "dec ecx", "jnz .Lround", "vzeroupper", "ret 8"))}),
    ("a path that ends in ud2",
     {"mine.S": source(routine_ending("dw2binMine", *store_ymm("8"), "test ecx, ecx", "jz .Lstuck", "vzeroupper",
                                      "ret 8", ".Lstuck:", "ud2"))}),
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

    def test_upper_halves_left_in_use_stop_the_build_with_one_line(self):
        for name, sources, lines, message in UPPER_HALVES:
            with self.subTest(name):
                self.assertEqual(self.refusal(self.check(sources, lines)), message)

    def test_upper_halves_clean_on_every_way_out_pass(self):
        for name, sources in CLEAN_UPPER_HALVES:
            with self.subTest(name):
                self.assertEqual(self.passed(self.check(sources, [AVX2_LINE])), ["dw2binMine"])

    def test_each_of_the_projects_routines_without_its_vzeroupper_stops_the_build(self):
        # Each routine of contenders/ that clears the upper halves, with its VZEROUPPER lines
        # taken out and the other sources and lines as they are: the reading follows each one's
        # own code (EVEX forms, masks, TAKE_ARGUMENTS' plain ret) to its return.
        sources = {}
        for path in sorted(glob.glob(os.path.join(ROOT, "contenders", "*.S"))):
            if not path.endswith("template.S"):
                with open(path) as f:
                    sources[os.path.basename(path)] = f.read()
        with open(os.path.join(ROOT, "contenders", "hand_written.def")) as f:
            lines = f.read().splitlines()
        block = re.compile(r"^\s*ROUTINE (\w+)\n.*?^\s*ROUTINE_END \1\n", re.M | re.S)
        clearing = re.compile(r"^\s*vzero(upper|all)\b.*\n", re.M)
        tried = []
        for file, text in sources.items():
            for routine_block in block.finditer(text):
                name = routine_block[1]
                if re.search(r"\b[yz]mm\d", routine_block[0]):
                    self.assertRegex(routine_block[0], clearing, f"{name} uses ymm or zmm registers and clears nothing")
                if not clearing.search(routine_block[0]):
                    continue
                tried.append(name)
                changed = text[:routine_block.start()] + clearing.sub("", routine_block[0]) + text[routine_block.end():]
                with self.subTest(name):
                    line = self.refusal(self.check(dict(sources, **{file: changed}), lines))
                    self.assertRegex(line, r"^contenders/%s: %s can return with the upper halves of the vector "
                                           r"registers in use: \S.* at %s\+0x[0-9a-f]+ reaches ret( 0x8)? at %s\+0x[0-9a-f]+ "
                                           r"with no VZEROUPPER between$" % (re.escape(file), name, name, name))
        self.assertIn("dw2binAvx512", tried, tried)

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


class ScriptArguments(unittest.TestCase):
    """Every script that reads the build's objects (cmake/object_reader.cmake) stops with one
    line naming itself and the first -D it was not given."""

    def test_a_missing_definition_stops_the_script_with_one_line(self):
        for script, given, missing in (
                ("contenders/support/asm_routines.cmake", ["-Dformat=" + FORMAT], "nm"),
                ("contenders/support/cpp_routine_bytes.cmake", ["-Dformat=" + FORMAT, "-Dnm=" + NM, "-Dobjdump=" + OBJDUMP],
                 "cxxfilt"),
                ("registry/routine_digests.cmake", [], "format"),
                ("ab/rename.cmake", ["-Dnm=" + NM, "-Dobjcopy=objcopy"], "suffix")):
            with self.subTest(script):
                proc = subprocess.run([CMAKE, *given, "-P", os.path.join(ROOT, script)], capture_output=True, text=True)
                self.assertEqual(cmake_refusal(proc),
                                 "%s: -D%s=...  is missing" % (os.path.basename(script), missing))


if __name__ == "__main__":
    unittest.main()
