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

from readings import code_bytes, data_addressed, defined_symbols, is_pe, run

DEFAULT_LISTING = os.path.join(os.path.dirname(__file__), "..", "..", "build", "tests", "contenders",
                               "rendition_listing")
LISTING = os.environ.get("RENDITION_LISTING", DEFAULT_LISTING)
RUNNER = [part for part in os.environ.get("LAMPS_RUNNER", "").split(";") if part]
LINUX_LISTING = os.environ.get("LINUX_RENDITION_LISTING", DEFAULT_LISTING)


def listed_rows(command):
    """name -> (family, routine address, measurement address, code bytes, table bytes)."""
    rows = {}
    for line in run(command).splitlines():
        name, family, routine, measurement, code, table = line.rstrip("\r").split("\t")
        rows[name] = (family, int(routine, 16), int(measurement, 16), int(code), int(table))
    return rows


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

    def test_each_routine_starts_a_page(self):
        # Where its loop falls in its lines is then the compiler's doing alone, in every build.
        for name, (_, routine, _, _, _) in self.renditions():
            with self.subTest(name):
                self.assertEqual(routine % 4096, 0, "%s at 0x%x" % (name, routine))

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
                                 r"^Sample measure_sample<&_?%s(@8)?>\(int\)$" % re.escape(symbol))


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
