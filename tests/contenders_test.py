"""The hand-written contenders in a binary that links them, read back independently.

CONTENDER_TABLE names the contender_table program, which prints each row as the code computes
it; CONTENDERS_LIBRARY the library of the contenders' objects; UNIT_TESTS the unit test program; LAMPS_RUNNER, a ;-separated command, runs both where they
do not run natively (the Windows builds, under Wine). Code spans come from objdump's disassembly
of contender_table, with the filler-stripping reading program_test uses for the ten; table bytes
from the absolute memory operands of each routine's instructions (and a register-indexed read of
one of the ten's tables counts that table). A routine written in C++ (family "C++") is read as
rendition_sizes_test reads the renditions: its code up to the filler before the next piece of
code, its tables the sized data objects it addresses. CONTENDER_TABLE_LINUX, where given, is the
Linux build of the same program, whose code spans the one tested must match, and whose C++
routines' table bytes stand for the Windows build's (PE records no sizes of data).
"""

import os
import re
import subprocess
import unittest

from program_test import RUNNER, code_span, defined_symbols, disassemble, is_pe, run, source_name, symbols
import rendition_sizes_test

HERE = os.path.dirname(__file__)
TABLE = os.environ.get("CONTENDER_TABLE", os.path.join(HERE, "..", "build", "tests", "contender_table"))
UNIT_TESTS = os.environ.get("UNIT_TESTS", os.path.join(HERE, "..", "build", "tests", "unit_tests"))
LIBRARY = os.environ.get("CONTENDERS_LIBRARY", os.path.join(HERE, "..", "build", "libcontenders.a"))
LINUX_TABLE = os.environ.get("CONTENDER_TABLE_LINUX")

OPERAND_BYTES = {"BYTE": 1, "WORD": 2, "DWORD": 4, "QWORD": 8, "XMMWORD": 16, "YMMWORD": 32, "ZMMWORD": 64}
# An operand at an absolute address; a broadcast reads one element.
ABSOLUTE = re.compile(r"\b(%s) (?:PTR|BCST) ds:0x([0-9a-f]+)\b" % "|".join(OPERAND_BYTES))
# Any other operand whose displacement looks like an address: a table indexed by a register.
INDEXED = re.compile(r"\[[^\]]*0x([0-9a-f]{5,})[^\]]*\]")
# The ten's tables, which a routine may index, and their bytes as the report counts them.
TEN_TABLES = {"NibbleDigits": 64, "ByteDigits": 2048}


def table_rows(command=None):
    """name -> (family, code bytes, table bytes, footprint, features, status)."""
    output = subprocess.run(command or RUNNER + [TABLE], check=True, capture_output=True, text=True).stdout
    rows = {}
    for line in output.splitlines():
        name, family, code, table, footprint, features, status = line.split("\t")
        rows[name] = (family, int(code), int(table), int(footprint), features, status)
    return rows


def sections(binary):
    """name -> (start, size) of the binary's sections."""
    table = {}
    for line in run(["objdump", "-h", binary]).splitlines():
        fields = line.split()
        if len(fields) >= 4 and fields[0].isdigit():
            table[fields[1]] = (int(fields[3], 16), int(fields[2], 16))
    return table


def indexed_tables(binary, linux_binary=None):
    """Start -> bytes of the tables a routine may index through a register: the ten's, and those
    of the routines' own sources, sized by TABLE_END (ELF). PE records no sizes of data, so
    there a table's bytes are those of its namesake in the Linux build."""
    named = {name: address for address, kind, name in defined_symbols(binary) if kind in "rRdD"}
    tables = {named[t]: size for t, size in TEN_TABLES.items() if t in named}
    sized = binary if not is_pe(binary) else linux_binary
    if sized:
        for _, size, symbol in rendition_sizes_test.sized_data_symbols(sized):
            if symbol in named and named[symbol] not in tables:
                tables[named[symbol]] = size
    return tables


def constant_reads(name, table, binary, linux_binary=None):
    """(address, size) of every absolute memory operand among the routine's instructions, and of
    each table that it indexes."""
    start = table[name]
    tables = None
    reads = []
    for _, _, instruction in disassemble(start, start + code_span(name, table, binary), binary):
        operand = ABSOLUTE.search(instruction)
        indexed = INDEXED.search(instruction)
        if operand:
            reads.append((int(operand[2], 16), OPERAND_BYTES[operand[1]]))
        elif indexed:
            tables = tables if tables is not None else indexed_tables(binary, linux_binary)
            address = int(indexed[1], 16)
            assert address in tables, "%s reads a table of no known size through a register (put it between " \
                                      "TABLE and TABLE_END): %r" % (name, instruction)
            reads.append((address, tables[address]))
    return reads


def code_bytes_read(name, family, table, binary):
    """The routine's code bytes as the machine code shows them: a routine in assembly up to its
    return, one written in C++ up to the filler before the next piece of code (a compiled
    function need not end with its return)."""
    if family == "C++":
        return rendition_sizes_test.code_bytes(table[name], binary)
    return code_span(name, table, binary)


def assembly_table_bytes(name, table, binary, linux_binary=None):
    """Bytes of read-only data that the routine's operands read; each must lie in it."""
    rodata = sections(binary)[".rdata" if is_pe(binary) else ".rodata"]
    read = set()
    for address, size in constant_reads(name, table, binary, linux_binary):
        assert rodata[0] <= address and address + size <= rodata[0] + rodata[1], (
            "%s reads 0x%x, outside the read-only data" % (name, address))
        read.update(range(address, address + size))
    return len(read)


def table_bytes_read(name, family, table, binary, linux_binary=None):
    """The constant bytes the routine reads, from the binary; where that is a PE, which records
    no sizes of data, with the sizes of the Linux build's data."""
    if family == "C++":
        if is_pe(binary):
            assert linux_binary and os.path.isfile(linux_binary), "no Linux build to read the tables from"
            binary, table = linux_binary, symbols(linux_binary)
        start = table[name]
        return rendition_sizes_test.table_bytes(start, code_bytes_read(name, family, table, binary), binary)
    return assembly_table_bytes(name, table, binary, linux_binary)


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
    @classmethod
    def setUpClass(cls):
        cls.rows = table_rows()
        cls.table = symbols(TABLE)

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
        for name, (family, code, table_bytes, footprint, _, _) in self.rows.items():
            with self.subTest(name):
                self.assertEqual(table_bytes, table_bytes_read(name, family, self.table, TABLE, LINUX_TABLE))
                self.assertEqual(footprint, code + 4 + table_bytes)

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


class WithoutAvx512AndGfni(unittest.TestCase):
    """The unit tests as on a processor without AVX-512 and GFNI: those rows are skipped, saying
    why, and the others still run."""

    HIDDEN = "AVX512F,AVX512DQ,AVX512BW,AVX512VL,AVX512VBMI,AVX512VBMI2,AVX512BITALG,GFNI"
    CASES = ("HandWritten/Routine.GivesTheReferenceTexts/*:"
             "HandWritten/Routine.PreservesTheRegistersOfTheContract/*")

    def unit_tests(self, hidden, cases):
        environment = dict(os.environ, LAMPS_HIDE_CPU_FEATURES=hidden)
        return subprocess.run(RUNNER + [UNIT_TESTS, "--gtest_filter=" + cases], env=environment,
                              capture_output=True, text=True, timeout=120)

    def test_rows_that_need_them_are_skipped_saying_why(self):
        rows = table_rows()
        proc = self.unit_tests(self.HIDDEN, self.CASES + ":HandWrittenContender.*:HandWrittenTable.*:"
                                                         "CpuFeatures.*")
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        for name, (_, _, _, _, features, status) in rows.items():
            with self.subTest(name):
                missing_here = status[len("needs "):].split(", ") if status.startswith("needs ") else []
                hidden = self.HIDDEN.split(",")
                needs = [f for f in features.split(", ") if f in hidden or f in missing_here]
                for case in ("GivesTheReferenceTexts", "PreservesTheRegistersOfTheContract"):
                    line = "HandWritten/Routine.%s/%s " % (case, name)
                    if needs:
                        self.assertIn("[  SKIPPED ] " + line, proc.stdout)
                        self.assertIn("%s needs %s" % (name, ", ".join(needs)), proc.stdout)
                    else:
                        self.assertIn("[       OK ] " + line, proc.stdout)

    def test_an_unknown_feature_name_is_refused(self):
        proc = self.unit_tests("AVX2,AVX3", "CpuFeatures.*")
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
