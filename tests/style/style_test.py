"""The sources' layout, as the formatters' configurations at the top of the tree describe it:
every C++ source but those laid out by hand beyond what clang-format expresses (.clang-format),
every Python script and test (.flake8)."""

import os
import pathlib
import shutil
import subprocess
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]

# Laid out by hand in ways clang-format does not keep: tables aligned in columns, comments
# aligned across lines, several case labels on a line, assembly text and designated
# initializers broken by meaning, enums and nested conditionals on one line. Their lines are
# formatted as they change (git clang-format), never the whole file at once; a file that comes
# to follow the formatter leaves the list, and is checked from then on.
LAID_OUT_BY_HAND = {
    "bench/console.cpp",
    "bench/run_table.cpp",
    "bench/run_table.h",
    "benchmarks/calls_alone.cpp",
    "contenders/renditions/renditions.cpp",
    "contenders/support/hand_written_records.h",
    "contenders/support/hand_written_table.cpp",
    "contract/call_layout.h",
    "contract/contract_values.h",
    "contract/contract.cpp",
    "contract/contract.h",
    "convert/asm.h",
    "convert/convert.h",
    "measure/difference.h",
    "measure/measure.h",
    "platform/children.cpp",
    "platform/cpu.cpp",
    "platform/cpu_names.cpp",
    "platform/faults.cpp",
    "platform/faults.h",
    "platform/files.cpp",
    "platform/posix.cpp",
    "platform/terminal_keys.h",
    "registry/routine.h",
    "registry/the_ten.h",
    "stats/floor.cpp",
    "stats/options.cpp",
    "stats/options.h",
    "stats/output.cpp",
    "stats/run.h",
    "stats/timing_layout.h",
    "tests/bare/affine_repair.cpp",
    "tests/bare/bare.h",
    "tests/bare/bare_main.cpp",
    "tests/bare/check.cpp",
    "tests/bare/fault_report.cpp",
    "tests/bench/console_test.cpp",
    "tests/bench/run_table_test.cpp",
    "tests/contract/contract_test.cpp",
    "tests/contract/planted.cpp",
    "tests/convert/exhaustive_test.cpp",
    "tests/measure/measure_test.cpp",
    "tests/platform/children_test.cpp",
    "tests/platform/cpu_test.cpp",
    "tests/platform/host_test.cpp",
    "tests/platform/posix_layer_test.cpp",
    "tests/stats/planted_main.cpp",
    "tests/stats/rogue.cpp",
    "tests/stats/stats_test.cpp",
    "tests/support/routines.h",
}


def sources(*patterns):
    """The files of the tree that match, as git knows them (tracked, or new and not ignored);
    without git, every file under the tree but the build folders."""
    try:
        listed = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard", "--", *patterns],
                                cwd=ROOT, capture_output=True, text=True, check=True).stdout.split()
        return sorted(name for name in set(listed) if (ROOT / name).is_file())
    except (OSError, subprocess.CalledProcessError):
        found = []
        for folder, folders, files in os.walk(ROOT):
            folders[:] = [f for f in folders if not f.startswith((".", "build", "dist"))]
            found += [os.path.relpath(os.path.join(folder, f), ROOT) for f in files
                      if any(pathlib.PurePath(f).match(p) for p in patterns)]
        return sorted(found)


def tool(name):
    path = shutil.which(name)
    if path is None:
        raise AssertionError("%s is missing: make test installs it (scripts/setup.sh test)" % name)
    return path


class CppLayout(unittest.TestCase):
    def formatted(self, names):
        """The files of `names` that clang-format would change."""
        changed = []
        for name in names:
            proc = subprocess.run([tool("clang-format"), "--dry-run", "--Werror", "--style=file", name],
                                  cwd=ROOT, capture_output=True, text=True)
            if proc.returncode != 0:
                changed.append(name)
        return changed

    def test_every_source_follows_the_formatter(self):
        names = [n for n in sources("*.cpp", "*.h") if n not in LAID_OUT_BY_HAND]
        self.assertGreater(len(names), 0)
        changed = self.formatted(names)
        self.assertEqual(changed, [], "clang-format would change these (clang-format --dry-run FILE shows how; "
                                      "git clang-format formats the lines you changed)")

    def test_the_list_names_only_files_laid_out_by_hand(self):
        present = set(sources("*.cpp", "*.h"))
        self.assertEqual(sorted(LAID_OUT_BY_HAND - present), [], "no such source: take it off LAID_OUT_BY_HAND")
        still = set(self.formatted(sorted(LAID_OUT_BY_HAND)))
        self.assertEqual(sorted(LAID_OUT_BY_HAND - still), [],
                         "these follow the formatter now: take them off LAID_OUT_BY_HAND, so that they are checked")


class PythonStyle(unittest.TestCase):
    def test_scripts_and_tests_pass_flake8(self):
        names = [n for n in sources("*.py") if n.startswith(("scripts/", "tests/"))]
        self.assertGreater(len(names), 0)
        proc = subprocess.run([tool("flake8"), *names], cwd=ROOT, capture_output=True, text=True)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)


if __name__ == "__main__":
    unittest.main()
