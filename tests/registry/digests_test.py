"""The digests of routines (registry/routine_digests.cmake), on small sources assembled here as
the build assembles the routines: a routine keeps its digest wherever it lies in its object,
and loses it when a byte of its code or of the table it reads changes.

ASM names the assembler (the build's C compiler), ASM_FLAGS its flags, ASM_INCLUDE the folder of
asm.h; NM, OBJDUMP and CMAKE the tools; FORMAT ELF or PE.
"""

import os
import re
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "registry", "routine_digests.cmake")
ASM = os.environ.get("ASM", "gcc")
ASM_FLAGS = os.environ.get("ASM_FLAGS", "-m32 -fno-pie").split()
ASM_INCLUDE = os.environ.get("ASM_INCLUDE", os.path.join(HERE, "..", "..", "convert"))
NM = os.environ.get("NM", "nm")
OBJDUMP = os.environ.get("OBJDUMP", "objdump")
CMAKE = os.environ.get("CMAKE", "cmake")
FORMAT = os.environ.get("FORMAT", "ELF")

# A routine that reads a table of its source, with places for what a variant changes.
SOURCE = """#include "asm.h"
        TABLE digits
        .ascii "{table}"
        TABLE_END digits
{before}
        ROUTINE reader
        mov     eax, [esp+4]
        and     eax, 15
        mov     eax, [digits+eax*4]
        mov     edx, [esp+8]
        mov     [edx], eax
        {instruction}
        ret     8
        ROUTINE_END reader
"""
TABLE = "0000000100100011010001010110011110001001101010111100110111101111"
PADDING = """        ROUTINE padding
        .rept 100
        nop
        .endr
        ret     8
        ROUTINE_END padding"""


class Digests(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()

    def tearDown(self):
        for name in os.listdir(self.folder):
            os.unlink(os.path.join(self.folder, name))
        os.rmdir(self.folder)

    def digests(self, name, table=TABLE, before="", instruction="mov byte ptr [edx+32], 0"):
        """name -> digest of each routine of the source as assembled."""
        source = os.path.join(self.folder, name + ".S")
        with open(source, "w") as f:
            f.write(SOURCE.format(table=table, before=before, instruction=instruction))
        object_file = os.path.join(self.folder, name + ".o")
        subprocess.run([ASM, *ASM_FLAGS, "-I", ASM_INCLUDE, "-c", source, "-o", object_file], check=True)
        output = os.path.join(self.folder, name + ".cpp")
        subprocess.run([CMAKE, "-Dformat=" + FORMAT, "-Dnm=" + NM, "-Dobjdump=" + OBJDUMP, "-Doutput=" + output,
                        "-P", SCRIPT, object_file], check=True, capture_output=True)
        with open(output) as f:
            return dict(re.findall(r'\{(\w+), "([0-9a-f]{64})"\}', f.read()))

    def test_the_same_bytes_anywhere_in_the_object_give_the_same_digest(self):
        plain = self.digests("plain")
        moved = self.digests("moved", before=PADDING)
        self.assertEqual(sorted(plain), ["reader"])
        self.assertEqual(sorted(moved), ["padding", "reader"])
        self.assertEqual(moved["reader"], plain["reader"])
        self.assertNotEqual(moved["padding"], plain["reader"])

    def test_a_changed_instruction_or_table_byte_gives_another_digest(self):
        plain = self.digests("plain")["reader"]
        cases = [
            ("an instruction", dict(instruction="mov byte ptr [edx+32], 1")),
            ("one more instruction", dict(instruction="mov byte ptr [edx+32], 0\n        nop")),
            ("a table byte", dict(table=TABLE[:-1] + "0")),
        ]
        for what, change in cases:
            with self.subTest(what):
                self.assertNotEqual(self.digests("changed", **change)["reader"], plain)


if __name__ == "__main__":
    unittest.main()
