"""The hand-written contenders in a binary that links them, read back independently.

CONTENDER_TABLE names the contender_table program, which prints each row as the code computes
it; CONTENDERS_LIBRARY the library of the contenders' objects; UNIT_TESTS the contenders' unit
test program and PLATFORM_TESTS the platform layer's; LAMPS_RUNNER, a ;-separated command, runs
them where they do not run natively (the Windows builds, under Wine). Code spans come from objdump's disassembly
of contender_table, with the filler-stripping reading of the ten (readings.py); a routine written
in C++ (family "C++") is read as rendition_sizes_test reads the renditions, its code up to the
filler before the next piece of code. Table bytes come from the relocations of the library's
objects, which name every reference a routine's code makes to data (readings.table_reads): the
data objects it refers to, whole, and for data of no recorded size the bytes of the absolute
operands that read it. CONTENDER_TABLE_LINUX and CONTENDERS_LIBRARY_LINUX, where given, are the
Linux build of the same program and its library, whose code spans the one tested must match,
whose sizes of data stand for the Windows build's (PE records none), and whose C++ routines'
table bytes stand for the Windows build's. The unwind
information of the routines in assembly is read as the ten's is (readings.unwinding_fault).
"""

import os
import re
import subprocess
import tempfile
import unittest

from readings import (INSTRUCTION, code_bytes_read, frame_descriptions, is_pe, run, source_name, symbols,
                      table_bytes_read, table_rows, unwinding_fault)

HERE = os.path.dirname(__file__)
BUILD = os.path.join(HERE, "..", "..", "build")
TABLE = os.environ.get("CONTENDER_TABLE", os.path.join(BUILD, "tests", "contenders", "contender_table"))
UNIT_TESTS = os.environ.get("UNIT_TESTS", os.path.join(BUILD, "tests", "contenders", "contenders_tests"))
PLATFORM_TESTS = os.environ.get("PLATFORM_TESTS", os.path.join(BUILD, "tests", "platform", "platform_tests"))
LIBRARY = os.environ.get("CONTENDERS_LIBRARY", os.path.join(BUILD, "contenders", "libcontenders.a"))
RUNNER = [part for part in os.environ.get("LAMPS_RUNNER", "").split(";") if part]
LINUX_TABLE = os.environ.get("CONTENDER_TABLE_LINUX")
LINUX = (LINUX_TABLE, [os.environ.get("CONTENDERS_LIBRARY_LINUX")]) if LINUX_TABLE else None
PLANTED_TABLE = os.environ.get("PLANTED_TABLE", os.path.join(BUILD, "tests", "contenders", "contender_table_planted"))
PLANTED_LIBRARY = os.environ.get("PLANTED_LIBRARY", os.path.join(BUILD, "tests", "contenders", "libplanted_tables.a"))
PLANTED_LINUX = ((os.environ["PLANTED_TABLE_LINUX"], [os.environ.get("PLANTED_LIBRARY_LINUX")])
                 if "PLANTED_TABLE_LINUX" in os.environ else None)

def cpp_routines(library):
    """The functions of the library's objects built from a C++ routine's source: the objects
    the build names <source>.o, where those of the library's own sources are <source>.cpp.o and
    <source>.S.o."""
    found = set()
    for line in run(["nm", "-A", "--defined-only", library]).splitlines():
        # PE lists its sections (.text) as symbols too.
        match = re.match(r"^.*?:([^:]+):[0-9a-f]+ ([TtWw]) ([^.\s]\S*)$", line)
        if match and not re.search(r"\.(cpp|S|c)\.o(bj)?$", match[1]):
            found.add(source_name(match[3], TABLE))
    return found


class Footprints(unittest.TestCase):
    # The program read and the library it links the routines from; the Linux build's, where
    # given. PlantedTables runs the table bytes checks on another.
    BINARY, LIBRARIES, LINUX = TABLE, [LIBRARY], LINUX

    @classmethod
    def setUpClass(cls):
        cls.rows = table_rows(RUNNER + [cls.BINARY])
        cls.table = symbols(cls.BINARY)

    def test_every_routine_of_the_folder_has_a_row(self):
        # A routine in assembly is a code symbol with an end marker beside it, in any object of
        # the library; one in C++ the function of its own object.
        defined = set()
        for line in run(["nm", "--defined-only", LIBRARY]).splitlines():
            fields = line.split()
            if len(fields) == 3 and fields[1] in "tT":
                defined.add(source_name(fields[2], TABLE))
        routines = {name for name in defined if name + "_end" in defined}
        self.assertTrue(routines)
        in_assembly = {name for name, row in self.rows.items() if row[0] == "hand-written"}
        self.assertEqual(routines, in_assembly, "routines without a line in hand_written.def, or lines "
                                                "without a routine")
        in_cpp = {name for name, row in self.rows.items() if row[0] == "C++"}
        self.assertEqual(cpp_routines(LIBRARY), in_cpp)

    def test_code_spans_are_the_disassemblys(self):
        for name, (family, code, _, _, _, _) in self.rows.items():
            with self.subTest(name):
                self.assertIn(family, ("hand-written", "C++"))
                if family == "hand-written":
                    self.assertEqual(self.table[name] % 16, 0, "entry not 16-byte aligned")
                self.assertEqual(code, code_bytes_read(name, family, self.table, TABLE))

    def test_table_bytes_are_the_read_only_bytes_read(self):
        for name, (family, _, table_bytes, _, _, _) in self.rows.items():
            with self.subTest(name):
                self.assertEqual(table_bytes, table_bytes_read(name, family, self.table, self.BINARY, self.LIBRARIES,
                                                               self.LINUX))

    def test_footprints_are_the_machine_codes(self):
        # Its code bytes, the allowance of 4 and the table bytes it reads, all from the binary.
        for name, (family, _, _, footprint, _, _) in self.rows.items():
            with self.subTest(name):
                self.assertEqual(footprint, code_bytes_read(name, family, self.table, self.BINARY) + 4
                                 + table_bytes_read(name, family, self.table, self.BINARY, self.LIBRARIES, self.LINUX))

    @unittest.skipIf(is_pe(TABLE), "ELF symbol sizes")
    def test_symbol_sizes_are_the_code_spans(self):
        sizes = {}
        for line in run(["nm", "-S", "--defined-only", TABLE]).splitlines():
            fields = line.split()
            if len(fields) == 4:
                sizes[fields[3]] = int(fields[1], 16)
        for name, (_, code, _, _, _, _) in self.rows.items():
            with self.subTest(name):
                self.assertEqual(sizes.get(name), code)

    @unittest.skipUnless(LINUX_TABLE, "no Linux build to compare with")
    def test_code_spans_match_the_linux_builds(self):
        self.assertTrue(os.path.isfile(LINUX_TABLE), "no Linux build at %s" % LINUX_TABLE)
        linux = symbols(LINUX_TABLE)
        for name, (family, code, _, _, _, _) in self.rows.items():
            with self.subTest(name):
                self.assertEqual(code, code_bytes_read(name, family, linux, LINUX_TABLE))


# The extensions an instruction needs, read from its encoding, its mnemonic and its registers,
# for the kinds of instruction routines of this kind use. Legacy-encoded instructions on xmm
# registers are SSE2's (the integer forms) unless named here; VEX-encoded vector ones are AVX's,
# on 256-bit integers or among AVX2's own AVX2's too; EVEX-encoded ones AVX512F's, on xmm or ymm
# registers AVX512VL's too, and on bytes or words AVX512BW's.
LEGACY_VECTOR = {
    **dict.fromkeys(["movddup", "movshdup", "movsldup", "lddqu", "haddps", "haddpd", "hsubps", "hsubpd",
                     "addsubps", "addsubpd"], "SSE3"),
    **dict.fromkeys(["pshufb", "palignr", "pabsb", "pabsw", "pabsd", "phaddw", "phaddd", "phaddsw", "phsubw",
                     "phsubd", "phsubsw", "pmaddubsw", "pmulhrsw", "psignb", "psignw", "psignd"], "SSSE3"),
    **dict.fromkeys(["pblendvb", "pblendw", "ptest", "pinsrb", "pinsrd", "pextrb", "pextrd", "pmovzxbw",
                     "pmovzxbd", "pmovzxbq", "pmovzxwd", "pmovzxwq", "pmovzxdq", "pmovsxbw", "pmovsxbd",
                     "pmovsxbq", "pmovsxwd", "pmovsxwq", "pmovsxdq", "pminsb", "pminsd", "pminuw", "pminud",
                     "pmaxsb", "pmaxsd", "pmaxuw", "pmaxud", "pmulld", "pmuldq", "pcmpeqq", "packusdw",
                     "phminposuw", "mpsadbw", "movntdqa", "insertps", "extractps"], "SSE4.1"),
    **dict.fromkeys(["pcmpgtq", "pcmpestri", "pcmpestrm", "pcmpistri", "pcmpistrm"], "SSE4.2"),
}
GENERAL = {
    **dict.fromkeys(["andn", "bextr", "blsi", "blsmsk", "blsr", "tzcnt"], "BMI1"),
    **dict.fromkeys(["bzhi", "mulx", "pdep", "pext", "rorx", "sarx", "shlx", "shrx"], "BMI2"),
    "popcnt": "POPCNT", "movbe": "MOVBE",
}
AVX2_ONLY = {"vpbroadcastb", "vpbroadcastw", "vpbroadcastd", "vpbroadcastq", "vbroadcasti128", "vpermq", "vpermd",
             "vperm2i128", "vpblendd", "vinserti128", "vextracti128", "vpsllvd", "vpsllvq", "vpsrlvd", "vpsrlvq",
             "vpsravd", "vpmaskmovd", "vpmaskmovq", "vpgatherdd", "vpgatherdq", "vpgatherqd", "vpgatherqq"}
# EVEX instructions of the AVX-512 subsets beyond AVX512BW, on bytes though they are.
AVX512_SUBSETS = {
    **dict.fromkeys(["vpermb", "vpermi2b", "vpermt2b", "vpmultishiftqb"], "AVX512VBMI"),
    **dict.fromkeys(["vpcompressb", "vpcompressw", "vpexpandb", "vpexpandw", "vpshldw", "vpshldd", "vpshldq",
                     "vpshrdw", "vpshrdd", "vpshrdq", "vpshldvw", "vpshldvd", "vpshldvq", "vpshrdvw", "vpshrdvd",
                     "vpshrdvq"], "AVX512VBMI2"),
    **dict.fromkeys(["vpopcntb", "vpopcntw", "vpshufbitqmb"], "AVX512BITALG"),
}
PREFIXES = {"66", "f2", "f3", "f0", "2e", "36", "3e", "26", "64", "65", "67"}


def extensions_needed(code, mnemonic, operands):
    """The extensions (as cpu.h names them) one instruction needs: code its bytes, as objdump
    shows them."""
    opcode = next((byte for byte in code if byte not in PREFIXES), "")
    registers = set(re.findall(r"\b([xyz]mm|k)\d+\b", operands))
    needed = set()
    if mnemonic.startswith("gf2p8") or mnemonic.startswith("vgf2p8"):
        needed.add("GFNI")
    if mnemonic in GENERAL:
        needed.add(GENERAL[mnemonic])
    elif re.fullmatch(r"k[a-z]+[bwdq]", mnemonic) and "k" in registers:
        needed.add({"b": "AVX512DQ", "w": "AVX512F", "d": "AVX512BW", "q": "AVX512BW"}[mnemonic[-1]])
    elif opcode == "62" and mnemonic.startswith("v"):
        needed.add("AVX512F")
        if registers & {"xmm", "ymm"} and "zmm" not in registers:
            needed.add("AVX512VL")
        if mnemonic in AVX512_SUBSETS:
            needed.add(AVX512_SUBSETS[mnemonic])
        elif re.fullmatch(r"vp\w*[bw]|vmovdqu(8|16)", mnemonic):
            needed.add("AVX512BW")
    elif opcode in ("c4", "c5") and mnemonic.startswith("v"):
        needed.add("AVX")
        if mnemonic in AVX2_ONLY or ("ymm" in registers and mnemonic.startswith("vp")):
            needed.add("AVX2")
    elif "xmm" in registers:
        needed.update({"SSE2", LEGACY_VECTOR.get(mnemonic, "SSE2")})
    return needed


class Gates(unittest.TestCase):
    """Each row's CPU features name every extension its machine code uses: a row whose features
    are all there must not meet an instruction the processor lacks."""

    def test_each_row_needs_every_extension_its_code_uses(self):
        rows = table_rows(RUNNER + [TABLE])
        table = symbols(TABLE)
        for name, (family, code, _, _, features, _) in rows.items():
            with self.subTest(name):
                start = table[name]
                listing = run(["objdump", "-d", "-M", "intel", "--insn-width=16", "--start-address=%d" % start,
                               "--stop-address=%d" % (start + code), TABLE])
                needed = {}
                for line in listing.splitlines():
                    match = INSTRUCTION.match(line)
                    if not match:
                        continue
                    mnemonic, _, operands = match[3].partition(" ")
                    for extension in extensions_needed(match[2].split(), mnemonic, operands):
                        needed.setdefault(extension, match[3].strip())
                gated = set(features.split(", ")) if features else set()
                missing = {extension: instruction for extension, instruction in needed.items()
                           if extension not in gated}
                self.assertEqual(missing, {}, "%s needs %s; its line names %s" % (name, missing, features or "none"))


class PlantedTables(unittest.TestCase):
    """The table bytes checks of Footprints on routines planted to defeat a reading of operands
    (planted_tables/): each reads 64 bytes of a table through esi, loaded by a mov with the
    table's offset, so that no memory operand of theirs shows the table's address, and each
    declares 0 table bytes. The relocation of the mov names the table."""

    class Planted(Footprints):
        BINARY, LIBRARIES, LINUX = PLANTED_TABLE, [PLANTED_LIBRARY], PLANTED_LINUX

    def test_a_table_addressed_through_a_register_is_read(self):
        rows = table_rows(RUNNER + [PLANTED_TABLE])
        table = symbols(PLANTED_TABLE)
        for name in ("plantedOffsetTable", "plantedOffsetTenTable"):
            with self.subTest(name):
                self.assertEqual(rows[name][2], 0)
                self.assertEqual(table_bytes_read(name, "hand-written", table, PLANTED_TABLE, [PLANTED_LIBRARY],
                                                  PLANTED_LINUX), 64)
        with self.assertRaisesRegex(AssertionError, r"^plantedOffsetUnsized reads read-only data at 0x[0-9a-f]+ of "
                                                    r"no known size through a register \(put it between TABLE"):
            table_bytes_read("plantedOffsetUnsized", "hand-written", table, PLANTED_TABLE, [PLANTED_LIBRARY],
                             PLANTED_LINUX)

    def test_the_checks_report_each_planted_routine(self):
        result = unittest.TestResult()
        unittest.TestSuite([self.Planted("test_table_bytes_are_the_read_only_bytes_read"),
                            self.Planted("test_footprints_are_the_machine_codes")]).run(result)
        self.assertEqual(result.testsRun, 2)
        reported = {}
        for test, text in result.failures + result.errors:
            reported.setdefault(str(test).rsplit(" ", 1)[-1], []).append(text)
        for name, fault in (("plantedOffsetTable", "0 != 64"), ("plantedOffsetTenTable", "0 != 64"),
                            ("plantedOffsetUnsized", "of no known size")):
            with self.subTest(name):
                texts = reported.get("[%s]" % name, [])
                self.assertEqual(len(texts), 2, reported)
                self.assertIn(fault, texts[0])


class UnwindReading(unittest.TestCase):
    """The reading itself (readings.unwinding_fault), on routines assembled here: one that takes
    its arguments with TAKE_ARGUMENTS (convert/asm.h) holds throughout; one that pops its return
    address without saying where it went, or pushes it back without saying where it is then,
    is named at the instruction where the information goes wrong."""

    SOURCE = r"""
#include "asm.h"
        ROUTINE taken
        TAKE_ARGUMENTS eax, edx, ecx
        ret
        ROUTINE_END taken

        .macro POP_ADJUSTED reg
        pop     \reg
        .cfi_adjust_cfa_offset -4
        .endm

        ROUTINE unsaid
        POP_ADJUSTED ecx
        POP_ADJUSTED eax
        POP_ADJUSTED edx
        push    ecx
        .cfi_adjust_cfa_offset 4
        .cfi_offset eip, 4
        ret
        ROUTINE_END unsaid

        ROUTINE unmoved
        POP_ADJUSTED ecx
        .cfi_register eip, ecx
        POP_ADJUSTED eax
        POP_ADJUSTED edx
        push    ecx
        .cfi_adjust_cfa_offset 4
        ret
        ROUTINE_END unmoved
"""

    def test_a_popped_return_address_is_followed(self):
        with tempfile.TemporaryDirectory() as folder:
            source, obj = os.path.join(folder, "unwind.S"), os.path.join(folder, "unwind.o")
            with open(source, "w") as f:
                f.write(self.SOURCE)
            run(["g++", "-m32", "-c", "-I", os.path.join(HERE, "..", "..", "convert"), source, "-o", obj])
            table, descriptions = symbols(obj), frame_descriptions(obj)
            self.assertIsNone(unwinding_fault("taken", table, descriptions, obj))
            self.assertEqual(unwinding_fault("unsaid", table, descriptions, obj),
                             "unsaid+1, pop eax: the return address is in ecx, the unwind information says c-4")
            self.assertEqual(unwinding_fault("unmoved", table, descriptions, obj),
                             "unmoved+4, ret: the return address is c+4, the unwind information says r1 (ecx)")


class Unwinding(unittest.TestCase):
    """The unwind information of each routine in assembly, as of the ten (bench/program_test):
    the stack depth it tells at each instruction is the one its pushes and pops leave."""

    def test_every_routine_in_assembly_tells_its_stack_depth_at_each_instruction(self):
        rows = table_rows(RUNNER + [TABLE])
        table = symbols(TABLE)
        descriptions = frame_descriptions(TABLE)
        in_assembly = [name for name, row in rows.items() if row[0] == "hand-written"]
        self.assertTrue(in_assembly)
        for name in in_assembly:
            with self.subTest(name):
                self.assertIsNone(unwinding_fault(name, table, descriptions, TABLE))


class WithoutAvx512AndGfni(unittest.TestCase):
    """The unit tests as on a processor without AVX-512 and GFNI: those rows are skipped, saying
    why, and the others still run; so do the CPU feature tests of the platform layer."""

    HIDDEN = "AVX512F,AVX512DQ,AVX512BW,AVX512VL,AVX512VBMI,AVX512VBMI2,AVX512BITALG,GFNI"
    CASES = ("HandWritten/Conversion.GivesTheReferenceTexts/*:"
             "HandWritten/Conversion.KeepsTheCallingContract/*:"
             "HandWritten/HandWrittenRow.*")

    def unit_tests(self, hidden, cases, program=UNIT_TESTS):
        environment = dict(os.environ, LAMPS_HIDE_CPU_FEATURES=hidden)
        return subprocess.run(RUNNER + [program, "--gtest_filter=" + cases], env=environment,
                              capture_output=True, text=True, timeout=120)

    def test_rows_that_need_them_are_skipped_saying_why(self):
        rows = table_rows(RUNNER + [TABLE])
        proc = self.unit_tests(self.HIDDEN, self.CASES + ":HandWrittenContender.*:HandWrittenTable.*")
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        for name, (_, _, _, _, features, status) in rows.items():
            with self.subTest(name):
                missing_here = status[len("needs "):].split(", ") if status.startswith("needs ") else []
                hidden = self.HIDDEN.split(",")
                needs = [f for f in features.split(", ") if f in hidden or f in missing_here]
                for case in ("Conversion.GivesTheReferenceTexts", "Conversion.KeepsTheCallingContract",
                             "HandWrittenRow.LeavesTheX87RegistersEmptyAndTheUpperHalvesClean",
                             "HandWrittenRow.DoesNotDependOnWhatTheVectorRegistersHeld",
                             "HandWrittenRow.MeasuresItsOwnRoutine"):
                    line = "HandWritten/%s/%s " % (case, name)
                    if needs:
                        self.assertIn("[  SKIPPED ] " + line, proc.stdout)
                        self.assertIn("%s needs %s" % (name, ", ".join(needs)), proc.stdout)
                    else:
                        self.assertIn("[       OK ] " + line, proc.stdout)

    def test_the_feature_tests_hold_with_the_features_hidden(self):
        proc = self.unit_tests(self.HIDDEN, "CpuFeatures.*", PLATFORM_TESTS)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertRegex(proc.stdout, r"\[  PASSED  \] [1-9]\d* tests?")

    def test_an_unknown_feature_name_is_refused(self):
        for program in (UNIT_TESTS, PLATFORM_TESTS):
            with self.subTest(program):
                proc = self.unit_tests("AVX2,AVX3", "*", program)
                self.assertNotEqual(proc.returncode, 0)
                self.assertIn("LAMPS_HIDE_CPU_FEATURES", proc.stderr)


class Lister(unittest.TestCase):
    def test_takes_no_arguments(self):
        proc = subprocess.run(RUNNER + [TABLE, "--all"], capture_output=True, text=True, timeout=60)
        self.assertEqual(proc.returncode, 2)
        self.assertEqual(proc.stdout, "")
        self.assertIn("usage", proc.stderr)


if __name__ == "__main__":
    unittest.main()
