"""The digests of routines (registry/routine_digests.cmake), on small sources assembled here as
the build assembles the routines: a routine keeps its digest whatever other objects there are
and whatever their order, and in another build of the same source; it loses it when a byte of
its code or of a table it reads changes, or when it moves within its source (its place within
its page).

ASM names the assembler (the build's C compiler), ASM_FLAGS its flags, ASM_INCLUDE the folder of
asm.h; NM, OBJDUMP and CMAKE the tools; FORMAT ELF or PE.
"""

import os
import re
import shutil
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
# A table of another source, read by name, as the ten read NibbleDigits.
SHARED = """#include "asm.h"
        RODATA
        .p2align 6
        .globl DATA_SYMBOL(shared_digits)
DATA_SYMBOL(shared_digits):
        .ascii "{table}"
"""
# A routine that reads the tables of two other sources, and the second of those.
READER_OF_TWO = """#include "asm.h"
        ROUTINE two_reader
        mov     eax, [esp+4]
        and     eax, 15
        mov     ecx, [DATA_SYMBOL(shared_digits)+eax*4]
        xor     ecx, [DATA_SYMBOL(more_digits)+eax*4]
        mov     edx, [esp+8]
        mov     [edx], ecx
        ret     8
        ROUTINE_END two_reader
"""
MORE = SHARED.replace("shared_digits", "more_digits")
READER_OF_SHARED = """#include "asm.h"
        ROUTINE other_reader
        mov     eax, [esp+4]
        and     eax, 15
        mov     eax, [DATA_SYMBOL(shared_digits)+eax*4]
        mov     edx, [esp+8]
        mov     [edx], eax
        ret     8
        ROUTINE_END other_reader
"""


class Digests(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def assemble(self, name, text):
        """The object of the source text, assembled as name.S (name may hold a folder)."""
        source = os.path.join(self.folder, name + ".S")
        os.makedirs(os.path.dirname(source), exist_ok=True)
        with open(source, "w") as f:
            f.write(text)
        object_file = os.path.join(self.folder, name + ".o")
        subprocess.run([ASM, *ASM_FLAGS, "-I", ASM_INCLUDE, "-c", source, "-o", object_file], check=True)
        return object_file

    def read(self, *objects):
        """name -> digest of each routine of the objects; each line names the routine's symbol
        beside its entry."""
        output = os.path.join(self.folder, "digests.cpp")
        subprocess.run([CMAKE, "-Dformat=" + FORMAT, "-Dnm=" + NM, "-Dobjdump=" + OBJDUMP, "-Doutput=" + output,
                        "-P", SCRIPT, *objects], check=True, capture_output=True)
        with open(output) as f:
            lines = re.findall(r'\{(\w+), "(\w+)", "([0-9a-f]{64})"\}', f.read())
        for entry, symbol, _ in lines:
            self.assertEqual(symbol, entry)
        return {entry: digest for entry, _, digest in lines}

    def digests(self, name, table=TABLE, before="", instruction="mov byte ptr [edx+32], 0"):
        return self.read(self.assemble(name, SOURCE.format(table=table, before=before, instruction=instruction)))

    def test_other_objects_and_their_order_change_nothing(self):
        plain = self.assemble("plain", SOURCE.format(table=TABLE, before="", instruction="nop"))
        other = self.assemble("other", SOURCE.format(table=TABLE, before=PADDING, instruction="nop")
                              .replace("reader", "second"))
        alone = self.read(plain)
        self.assertEqual(sorted(alone), ["reader"])
        self.assertEqual(self.read(other, plain)["reader"], alone["reader"])
        self.assertEqual(self.read(plain, other)["reader"], alone["reader"])
        # A routine that reads the tables of two other objects, given in either order.
        two = self.assemble("two", READER_OF_TWO)
        shared = self.assemble("shared", SHARED.format(table=TABLE))
        more = self.assemble("more", MORE.format(table=TABLE[::-1]))
        self.assertEqual(self.read(two, shared, more)["two_reader"], self.read(more, two, shared)["two_reader"])

    def test_the_same_source_built_again_elsewhere_keeps_its_digest(self):
        # Another build of the same source: another folder, another object's name, another
        # time. Nothing of where or when it was built is read.
        text = SOURCE.format(table=TABLE, before="", instruction="nop")
        first = self.read(self.assemble("plain", text))
        again = self.read(self.assemble(os.path.join("another", "build", "reader_again"), text))
        self.assertEqual(again, first)

    def test_a_changed_instruction_table_byte_or_place_gives_another_digest(self):
        plain = self.digests("plain")["reader"]
        cases = [
            ("an instruction", dict(instruction="mov byte ptr [edx+32], 1")),
            ("one more instruction", dict(instruction="mov byte ptr [edx+32], 0\n        nop")),
            ("a table byte", dict(table=TABLE[:-1] + "0")),
            ("its place in its source", dict(before=PADDING)),
        ]
        for what, change in cases:
            with self.subTest(what):
                self.assertNotEqual(self.digests("changed", **change)["reader"], plain)

    def test_a_table_of_any_bytes_is_read_whole(self):
        # Brackets and backslashes, which the tool's text shows as they are, before the byte
        # that changes.
        odd = "[[[\\\\]" + TABLE[6:]
        self.assertNotEqual(self.digests("odd", table=odd)["reader"],
                            self.digests("changed", table=odd[:-1] + "0")["reader"])

    def test_a_table_read_from_another_object_is_part_of_the_digest(self):
        reader = self.assemble("reader", READER_OF_SHARED)
        first = self.read(reader, self.assemble("shared", SHARED.format(table=TABLE)))["other_reader"]
        again = self.read(reader, self.assemble("shared", SHARED.format(table=TABLE)))["other_reader"]
        changed = self.read(reader, self.assemble("shared", SHARED.format(table=TABLE[:-1] + "0")))["other_reader"]
        self.assertEqual(first, again)
        self.assertNotEqual(changed, first)


if __name__ == "__main__":
    unittest.main()
