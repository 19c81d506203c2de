"""The renditions' recorded code and table bytes against an independent reading of the linked
program that lists them, and each row's measurement against its routine.

RENDITION_LISTING names the listing program (rendition_listing), LAMPS_RUNNER, a ;-separated
command, what runs it where it does not run natively (Wine). For the Windows program,
LINUX_RENDITION_LISTING names the Linux build's, whose figures it must match: the same compilers
build the same machine code for both, and PE's figures are read in another way than ELF's. The code bytes are read from the
disassembly between the routine's symbol and the next piece of code, not from the symbol size
that the build read from the object file; the table bytes from the sized data symbols that the
routine's instructions address (ELF only: PE records no sizes of data).
"""

import os
import re
import unittest

from program_test import FILLER, defined_symbols, disassemble, is_pe, run

LISTING = os.environ.get("RENDITION_LISTING",
                         os.path.join(os.path.dirname(__file__), "..", "build", "tests", "rendition_listing"))
RUNNER = [part for part in os.environ.get("LAMPS_RUNNER", "").split(";") if part]
LINUX_LISTING = os.environ.get("LINUX_RENDITION_LISTING",
                               os.path.join(os.path.dirname(__file__), "..", "build", "tests", "rendition_listing"))


def listed_rows(command):
    """name -> (family, routine address, measurement address, code bytes, table bytes)."""
    rows = {}
    for line in run(command).splitlines():
        name, family, routine, measurement, code, table = line.rstrip("\r").split("\t")
        rows[name] = (family, int(routine, 16), int(measurement, 16), int(code), int(table))
    return rows


def code_bytes(start, binary):
    """Bytes from start to the end of the last instruction before the filler that aligns the next
    piece of code. A compiled function need not end with its return (a loop may sit after it)."""
    following = min(address for address, kind, _ in defined_symbols(binary)
                    if kind in "tTwW" and address > start)
    instructions = disassemble(start, following, binary)
    while instructions and FILLER.search(instructions[-1][2]):
        instructions.pop()
    address, length, _ = instructions[-1]
    return address + length - start


def sized_data_symbols(binary):
    """(address, size, name) of the binary's data symbols that record a size."""
    result = []
    for line in run(["nm", "-S", "--defined-only", binary]).splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[2] in "rRdDbB":
            result.append((int(fields[0], 16), int(fields[1], 16), fields[3]))
    return result


def data_sections(binary):
    """(start, end) of the binary's allocated sections that hold no code."""
    sections = []
    lines = run(["objdump", "-h", binary]).splitlines()
    for header, flags in zip(lines, lines[1:]):
        match = re.match(r"\s*\d+\s+\S+\s+([0-9a-f]+)\s+([0-9a-f]+)", header)
        if match and "ALLOC" in flags and "CODE" not in flags:
            size, start = int(match[1], 16), int(match[2], 16)
            sections.append((start, start + size))
    return sections


def data_addressed(routine, code, binary):
    """(address, size, name) of the sized data objects that the routine's instructions address
    (ELF only: PE records no sizes of data). An address inside the data sections that no sized
    object holds, or that two do, fails."""
    objects = sized_data_symbols(binary)
    sections = data_sections(binary)
    read = set()
    for _, _, instruction in disassemble(routine, routine + code, binary):
        for number in (int(n, 16) for n in re.findall(r"0x([0-9a-f]+)", instruction)):
            if not any(start <= number < end for start, end in sections):
                continue
            owners = [o for o in objects if o[0] <= number < o[0] + o[1]]
            assert len(owners) == 1, "%s addresses 0x%x" % (instruction, number)
            read.add(owners[0])
    return read


def table_bytes(routine, code, binary):
    """Bytes of the data the routine addresses."""
    return sum(size for _, size, _ in data_addressed(routine, code, binary))


class RecordedBytes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rows = listed_rows(RUNNER + [LISTING])
        cls.symbols = {address: name for address, kind, name in defined_symbols(LISTING) if kind in "tT"}

    def renditions(self):
        found = [(name, row) for name, row in self.rows.items() if row[0] != "library"]
        self.assertGreaterEqual(len(found), 10, "g++ -O2 and -Os of each of the five algorithms")
        return found

    def test_code_bytes_are_the_functions_bytes_in_the_binary(self):
        for name, (_, routine, _, recorded, _) in self.renditions():
            with self.subTest(name):
                self.assertIn(routine, self.symbols, "no function symbol at the row's routine")
                self.assertEqual(code_bytes(routine, LISTING), recorded)

    def test_each_routine_starts_a_64_byte_line(self):
        # Where its loop falls in its lines is then the compiler's doing alone, in every build.
        for name, (_, routine, _, _, _) in self.renditions():
            with self.subTest(name):
                self.assertEqual(routine % 64, 0, "%s at 0x%x" % (name, routine))

    @unittest.skipIf(is_pe(LISTING), "PE records no sizes of data")
    def test_table_bytes_are_the_data_the_code_addresses(self):
        for name, (_, routine, _, code, recorded) in self.renditions():
            with self.subTest(name):
                read = data_addressed(routine, code, LISTING)
                self.assertEqual(sum(size for _, size, _ in read), recorded, sorted(read))

    def test_each_measurement_times_its_own_routine(self):
        demangled = {address: name for address, kind, name in
                     ((int(a, 16), k, n) for a, k, n in
                      (line.split(maxsplit=2) for line in
                       run(["nm", "-C", "--defined-only", LISTING]).splitlines()))}
        for name, (_, routine, measurement, _, _) in self.rows.items():
            with self.subTest(name):
                symbol = re.sub(r"^_|@8$", "", self.symbols[routine]) if is_pe(LISTING) else self.symbols[routine]
                self.assertIn(measurement, demangled)
                self.assertRegex(demangled[measurement],
                                 r"^int measure_cycles<&_?%s(@8)?>\(\)$" % re.escape(symbol))


    @unittest.skipUnless(is_pe(LISTING), "the Windows program's figures against the Linux program's")
    def test_figures_are_the_linux_programs(self):
        self.assertTrue(os.path.isfile(LINUX_LISTING), "no Linux build at %s" % LINUX_LISTING)
        linux = listed_rows([LINUX_LISTING])
        self.assertEqual(sorted(self.rows), sorted(linux))
        for name, (family, _, _, code, table) in self.rows.items():
            with self.subTest(name):
                self.assertEqual((family, code, table), (linux[name][0], linux[name][3], linux[name][4]))


if __name__ == "__main__":
    unittest.main()
