"""The reading of a C++ routine's bytes from its object (contenders/support/cpp_routine_bytes.cmake),
on small routines compiled here as the build compiles a hand-written C++ routine: the build
stops, with one line that names the routine and what the footprint would miss, at a routine
that calls code outside its object or leaves a helper apart from it, and reads the template.

CXX names the build's C++ compiler, CXX_FLAGS (space-separated) the flags of every C++
routine's build; NM, OBJDUMP, CXXFILT and CMAKE the tools; FORMAT ELF or PE.
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from readings import cmake_refusal

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
SCRIPT = os.path.join(ROOT, "contenders", "support", "cpp_routine_bytes.cmake")
CXX = os.environ.get("CXX", "g++")
CXX_FLAGS = os.environ.get("CXX_FLAGS", "-std=c++20 -m32 -fno-pie -I %s -include %s" % (
    os.path.join(ROOT, "convert"), os.path.join(ROOT, "contenders", "support", "page_aligned.h"))).split()
NM = os.environ.get("NM", "nm")
OBJDUMP = os.environ.get("OBJDUMP", "objdump")
CXXFILT = os.environ.get("CXXFILT", "c++filt")
CMAKE = os.environ.get("CMAKE", "cmake")
FORMAT = os.environ.get("FORMAT", "ELF")

HEAD = """#include <cstdint>
#include <cstring>
#include "convert.h"
extern "C" ConversionRoutine dw2binMine;
"""

# A routine with the body given, as a user's contenders/mine.cpp would hold it.
ROUTINE = HEAD + """{declaration}extern "C" __attribute__((stdcall)) void dw2binMine(std::uint32_t value, BinaryText* out) {{
    {body}
}}
"""

# The footprint would miss the code of each routine's callee: the message names it as the
# source does.
CALLING_OUT = [
    # A copy whose length is known only at run time.
    ("memcpy", "std::memcpy(out->text, out->text + 1, value);", "", "memcpy"),
    # A 64-bit division, which the 32-bit target leaves to the runtime.
    ("a 64-bit division", "out->text[0] = static_cast<char>((std::uint64_t{value} << 32 | value) / (value | 1));",
     "", "__udivdi3"),
    # A function of another source, demangled.
    ("a C++ function elsewhere", "fill_digits(out->text, value);", "void fill_digits(char*, std::uint32_t);\n",
     "fill_digits(char*, unsigned int)"),
]

# A helper of the routine's own source that the compiler keeps apart.
HELPER_APART = HEAD + """namespace {
__attribute__((noinline)) void clear_digits(char* text) { std::memset(text, '0', 32); }
}  // namespace
extern "C" __attribute__((stdcall)) void dw2binMine(std::uint32_t value, BinaryText* out) {
    clear_digits(out->text);
    for (int i = 0; i < 32; ++i) out->text[i] += value >> (31 - i) & 1;
    out->text[32] = 0;
}
"""


class CppRoutineBytes(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        os.mkdir(os.path.join(self.folder, "contenders"))

    def tearDown(self):
        shutil.rmtree(self.folder)

    def read(self, text, name="mine"):
        """The script run on the routine compiled from the text, as contenders/<name>.cpp."""
        source = os.path.join(self.folder, "contenders", name + ".cpp")
        with open(source, "w") as f:
            f.write(text)
        object_file = os.path.join(self.folder, name + ".o")
        subprocess.run([CXX, *CXX_FLAGS, "-O2", "-c", source, "-o", object_file], check=True)
        output = os.path.join(self.folder, "bytes.h")
        return subprocess.run([CMAKE, "-Dformat=" + FORMAT, "-Dnm=" + NM, "-Dobjdump=" + OBJDUMP,
                               "-Dcxxfilt=" + CXXFILT, "-Doutput=" + output, "-Dsource_root=" + self.folder,
                               "-P", SCRIPT, object_file, source], capture_output=True, text=True)

    def test_a_routine_that_calls_out_of_its_object_stops_the_build(self):
        for what, body, declaration, callee in CALLING_OUT:
            with self.subTest(what):
                text = ROUTINE.format(declaration=declaration, body=body)
                self.assertEqual(cmake_refusal(self.read(text)),
                                 "contenders/mine.cpp: dw2binMine calls %s, which its footprint would not "
                                 "count: do that work in the routine's own code (a copy of a fixed size, "
                                 "arithmetic on 32 bits), so that its size is all the code it runs" % callee)

    def test_a_helper_left_apart_stops_the_build_named_as_the_source_names_it(self):
        line = cmake_refusal(self.read(HELPER_APART))
        match = re.fullmatch(r"contenders/mine\.cpp: more code than one routine \((.*)\): make the helpers "
                             r"static inline, or fold them into the routine, so that its size is all its code", line)
        self.assertTrue(match, line)
        self.assertEqual(sorted(match[1].split(", ")),
                         ["(anonymous namespace)::clear_digits(char*)", "dw2binMine"])

    def test_the_template_is_read(self):
        with open(os.path.join(ROOT, "contenders", "template.cpp")) as f:
            proc = self.read(f.read(), "template")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(os.path.join(self.folder, "bytes.h")) as f:
            self.assertRegex(f.read(), r"\nCPP_ROUTINE_BYTES\(myDw2BinCpp, [1-9]\d*, 64\)\n")


if __name__ == "__main__":
    unittest.main()
