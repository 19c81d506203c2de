"""The Makefile's front door as a user meets it: the one line a check of the project's own stops
the build with, last (scripts/build.sh, on a small CMake project that assembles a routine and
checks it as the build checks contenders/*.S); ARGS passed to lamps-stats as the words written,
nothing in it run (make stats, as a user runs it); and make dist refusing a tree with changes
not committed (on a temporary clone).

STATS names the lamps-stats build whose folder make stats is given as BUILD.
"""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
STATS = os.environ.get("STATS", os.path.join(ROOT, "build", "lamps-stats"))

# The make of a test run by make test must not join that one's jobs.
ENVIRONMENT = {key: value for key, value in os.environ.items() if key not in ("MAKEFLAGS", "MAKELEVEL", "MFLAGS")}

# A line only the nested makes print, once per level, to repeat that something failed.
NESTED_MAKE = re.compile(r"^g?make(\[\d+\])?: \*\*\* (\[.*\] Error \d+|Waiting for unfinished jobs)")


def run(command, **options):
    return subprocess.run(command, capture_output=True, text=True, timeout=280, env=ENVIRONMENT,
                          stdin=subprocess.DEVNULL, **options)


# The fixture: mine.S and what the build does with a user's contenders/*.S, assembled with the
# project's asm.h and checked by contenders/support/asm_routines.cmake against a list of its
# own; two slow jobs beside it, that go on printing after the check has stopped the build.
FIXTURE = r"""cmake_minimum_required(VERSION 3.20)
project(fixture C ASM)
set(root "@ROOT@")
file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/contenders/*.S)
add_library(mine OBJECT ${sources})
target_include_directories(mine PRIVATE ${root}/convert)
list(JOIN sources "|" joined)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/asm_routines.h
  COMMAND ${CMAKE_COMMAND} -Dformat=ELF -Dnm=${CMAKE_NM} -Dobjdump=${CMAKE_OBJDUMP}
          -Dlist=${CMAKE_CURRENT_SOURCE_DIR}/contenders/hand_written.def -Dten_tables=${root}/convert/convert.h
          -Dsources=${joined} -Doutput=${CMAKE_CURRENT_BINARY_DIR}/asm_routines.h
          -Dsource_root=${CMAKE_CURRENT_SOURCE_DIR} -P ${root}/contenders/support/asm_routines.cmake
          $<TARGET_OBJECTS:mine>
  DEPENDS $<TARGET_OBJECTS:mine> ${CMAKE_CURRENT_SOURCE_DIR}/contenders/hand_written.def
  COMMAND_EXPAND_LISTS VERBATIM)
add_custom_target(checked ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/asm_routines.h)
add_dependencies(checked mine)
foreach(slow slow1 slow2)
  add_custom_target(${slow} ALL COMMAND sleep 1 COMMAND ${CMAKE_COMMAND} -E echo ${slow} done VERBATIM)
endforeach()
"""

MINE = """#include "asm.h"
        ROUTINE dw2binMine
        mov     eax, [esp+4]
        ret     8
        ROUTINE_END dw2binMine
"""


class BuildMessages(unittest.TestCase):
    """What a build that stops says on standard error, through scripts/build.sh."""

    def setUp(self):
        if shutil.which("cmake") is None:
            self.skipTest("no cmake")
        self.folder = tempfile.mkdtemp(prefix="build-messages-")
        self.addCleanup(shutil.rmtree, self.folder)
        os.mkdir(os.path.join(self.folder, "contenders"))
        self.write("CMakeLists.txt", FIXTURE.replace("@ROOT@", ROOT))
        self.write("contenders/mine.S", MINE)
        self.write("contenders/hand_written.def", "HAND_WRITTEN(dw2binMine, 0, 0)\n")
        self.build_folder = os.path.join(self.folder, "build")
        configured = run(["cmake", "--log-level=WARNING", "-S", self.folder, "-B", self.build_folder,
                          "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(ROOT, "cmake", "i686-linux.cmake")])
        self.assertEqual(configured.returncode, 0, configured.stderr)

    def write(self, name, text):
        with open(os.path.join(self.folder, name), "w") as f:
            f.write(text)

    def build(self):
        return run(["bash", os.path.join(ROOT, "scripts", "build.sh"), self.build_folder, "-j", "4"])

    def test_what_each_build_says_on_stderr(self):
        # In order, on one fixture: each change, then the lines of stderr (regular expressions),
        # whole, and whether the build passes.
        no_line = "contenders/mine.S defines dw2binMine, which has no line in hand_written.def"
        steps = [
            ("the routine and its line", {}, [], True),
            ("the line taken out: the check's one line, last",
             {"contenders/hand_written.def": ""}, [re.escape(no_line)], False),
            ("again, until it is mended", {}, [re.escape(no_line)], False),
            ("mended", {"contenders/hand_written.def": "HAND_WRITTEN(dw2binMine, 0, 0)\n"}, [], True),
            ("a source added: said in words, not as GLOB mismatch!",
             {"contenders/more.S": MINE.replace("dw2binMine", "dw2binMore"),
              "contenders/hand_written.def": "HAND_WRITTEN(dw2binMine, 0, 0)\nHAND_WRITTEN(dw2binMore, 0, 0)\n"},
             [r"-- a source was added to or removed from a folder whose sources the build collects: "
              r"configuring again"], True),
            ("the assembler's own error, as it is, without the makes' lines",
             {"contenders/more.S": MINE.replace("mov     eax, [esp+4]", "bogus   eax")},
             [r".*more\.S: Assembler messages:", r".*more\.S:\d+: Error: no such instruction: `bogus eax'"], False),
        ]
        for what, files, expected, passes in steps:
            with self.subTest(what):
                for name, text in files.items():
                    self.write(name, text)
                proc = self.build()
                self.assertEqual(proc.returncode == 0, passes, proc.stdout + proc.stderr)
                lines = [line for line in proc.stderr.splitlines() if line.strip()]
                self.assertEqual(len(lines), len(expected), proc.stderr)
                for line, pattern in zip(lines, expected):
                    self.assertRegex(line, "^" + pattern + "$")
                self.assertFalse([line for line in proc.stdout.splitlines() if NESTED_MAKE.match(line)])
                if not passes:
                    # The other jobs went on and finished before the message.
                    self.assertIn("slow2 done", proc.stdout)


class Arguments(unittest.TestCase):
    """make stats ARGS=...: the words reach lamps-stats as written; nothing in them is run."""

    @classmethod
    def setUpClass(cls):
        if not os.path.exists(STATS):
            raise unittest.SkipTest("no lamps-stats built")
        cls.build = os.path.relpath(os.path.dirname(STATS), ROOT)
        cls.folder = tempfile.mkdtemp(prefix="make args ")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def make_stats(self, args):
        # The recipe as it stands, its build step left out (build_cmd=:): lamps-stats is built,
        # and a build here could relink it under the other tests that read it.
        return run(["make", "stats", "BUILD=" + self.build, "build_cmd=:", "ARGS=" + args], cwd=ROOT)

    def test_the_words_reach_lamps_stats_as_written(self):
        # Quotes keep blanks and a $ in a word; the file's folder has a space in its name.
        out = os.path.join(self.folder, "run.json")
        proc = self.make_stats('--verify-only --format json --filter "^(BIN\\$|pbin2)$" --out \'%s\'' % out)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(out) as f:
            self.assertEqual([row["name"] for row in json.load(f)["rows"]], ["BIN$", "pbin2"])

    def test_nothing_in_them_is_run(self):
        # Shell and make syntax, each meant to create a file: each reaches lamps-stats as text,
        # which refuses the words or the filter that matches nothing, and no file is made.
        marks = {name: os.path.join(self.folder, name) for name in
                 ("dollar", "backquote", "semicolon", "pipe", "make", "quoted")}
        cases = [
            ("$(...) and `...` in a quoted word",
             '--verify-only --filter "x$(touch %s)`touch %s`"' % (marks["dollar"], marks["backquote"]),
             r"^lamps-stats: --filter x\$\(touch .*\)`touch .*`: matches no row"),
            ("; and | between words", "--verify-only ; touch %s | touch %s" % (marks["semicolon"], marks["pipe"]),
             r"^lamps-stats: unexpected argument ; "),
            ("make's $(shell ...)", "--verify-only --filter '$(shell touch %s)'" % marks["make"],
             r"^lamps-stats: --filter \$\(shell touch .*\): matches no row"),
            ("a quote that would end the recipe's own quoting",
             "--verify-only --filter x' ; touch %s ; echo '" % marks["quoted"],
             r"^lamps-stats: --filter x ; touch .* ; echo : matches no row"),
        ]
        for what, args, refusal in cases:
            with self.subTest(what):
                proc = self.make_stats(args)
                self.assertNotEqual(proc.returncode, 0)
                self.assertRegex(proc.stderr, re.compile(refusal, re.M))
        self.assertEqual([name for name, path in marks.items() if os.path.exists(path)], [])

    def test_an_unmatched_quote_stops_before_the_program(self):
        out = os.path.join(self.folder, "unmatched.json")
        proc = self.make_stats("--verify-only --out %s --filter 'BIN" % out)
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn("ARGS: unmatched single quote: --verify-only --out %s --filter 'BIN\n" % out, proc.stderr)
        self.assertNotIn("lamps-stats:", proc.stderr)
        self.assertFalse(os.path.exists(out))

    def test_make_plot_hands_them_to_its_run_too(self):
        proc = run(["make", "-n", "plot", "BUILD=" + self.build, "ARGS=--cpu 3 --filter 'a b'"], cwd=ROOT)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("LAMPS_ARGS='--cpu 3 --filter '\\''a b'\\''' bash scripts/with-args.sh ./%s/lamps-stats "
                      "--format json" % self.build, proc.stdout)


class DirtyTree(unittest.TestCase):
    """make dist from a temporary clone, with the Makefile and scripts of this tree."""

    @classmethod
    def setUpClass(cls):
        if shutil.which("git") is None or run(["git", "-C", ROOT, "rev-parse", "HEAD"]).returncode != 0:
            raise unittest.SkipTest("not a git checkout")
        cls.parent = tempfile.mkdtemp(prefix="dirty-tree-")
        cls.clone = os.path.join(cls.parent, "clone")
        git = ["git", "-c", "user.name=test", "-c", "user.email=test@localhost"]
        proc = run(git + ["clone", "--quiet", "--shared", ROOT, cls.clone])
        if proc.returncode != 0:
            raise AssertionError(proc.stderr)
        # This tree's front door, committed there, so that the clone starts without a change.
        shutil.copy(os.path.join(ROOT, "Makefile"), cls.clone)
        for script in ("dist-check.sh", "build.sh", "setup.sh"):
            shutil.copy(os.path.join(ROOT, "scripts", script), os.path.join(cls.clone, "scripts"))
        for command in (["add", "-A"], ["commit", "--quiet", "--allow-empty", "-m", "front door"]):
            proc = run(git + ["-C", cls.clone] + command)
            if proc.returncode != 0:
                raise AssertionError(proc.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.parent)

    def check(self, *arguments):
        return run(["bash", os.path.join(self.clone, "scripts", "dist-check.sh"), *arguments])

    def test_a_clean_tree_passes_silently(self):
        proc = self.check()
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (0, "", ""))

    def test_changes_are_refused_before_anything_is_built(self):
        readme = os.path.join(self.clone, "README.md")
        mine = os.path.join(self.clone, "contenders", "mine.S")
        cases = [
            ("a tracked file changed", readme, "README.md"),
            ("a file git does not know, which the build would pick up", mine, "contenders/mine.S"),
        ]
        for what, path, named in cases:
            with self.subTest(what):
                existed = os.path.exists(path)
                if existed:
                    with open(path) as f:
                        before = f.read()
                with open(path, "a") as f:
                    f.write("\n// an experiment\n")
                try:
                    proc = run(["make", "dist"], cwd=self.clone)
                    self.assertNotEqual(proc.returncode, 0)
                    lines = proc.stderr.splitlines()
                    self.assertEqual(lines[0], "make dist: the tree has changes not committed (%s): commit them, "
                                               "or pack them anyway with make dist DIRTY=1" % named)
                    self.assertEqual(len(lines), 2, proc.stderr)
                    self.assertRegex(lines[1], r"^make: \*\*\* \[Makefile:\d+: dist\] Error 1$")
                    self.assertEqual(proc.stdout, "")
                    for folder in ("build-static", "build-windows", "dist"):
                        self.assertFalse(os.path.exists(os.path.join(self.clone, folder)), folder)
                    # With DIRTY=1 it packs them, saying so in one line.
                    allowed = self.check("1")
                    self.assertEqual(allowed.returncode, 0)
                    self.assertEqual(allowed.stderr, "make dist: packing changes not committed (%s): no commit "
                                                     "holds this code\n" % named)
                    dry = run(["make", "-n", "dist", "DIRTY=1"], cwd=self.clone)
                    self.assertIn("bash scripts/dist-check.sh 1\n", dry.stdout)
                finally:
                    if existed:
                        with open(path, "w") as f:
                            f.write(before)
                    else:
                        os.remove(path)
        self.assertEqual(self.check().returncode, 0)


if __name__ == "__main__":
    unittest.main()
