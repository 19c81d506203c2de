"""lamps.exe, the Windows build, as a user runs it, and its machine code against the Linux build's.

LAMPS names lamps.exe, LAMPS_RUNNER the command that runs it (Wine, when cross-built) and
LAMPS_LINUX the Linux build of the same sources. The report without a console, the placement of
the routines and their data, their unwind information and the measurement loops are checked by
program_test's own tests, imported here; the terminal tests are the POSIX layer's, and the
debugger's backtrace, stay with the Linux program.
"""

import os
import re
import subprocess
import unittest

from program_test import LAMPS, ROWS, RUNNER, Layout, Measurement, Report, Unwinding, code_span, run, symbols  # noqa: F401

LINUX_LAMPS = os.environ.get("LAMPS_LINUX", os.path.join(os.path.dirname(__file__), "..", "..", "build", "lamps"))

# What the driver calls of the system: the real services, not a layer of the program's own.
SERVICES = {
    "kernel32.dll": {"GetStdHandle", "WriteFile", "FlushConsoleInputBuffer", "GetCurrentProcess",
                     "SetPriorityClass", "Sleep", "ExitProcess"},
    "msvcrt.dll": {"_getch"},
}


def imports():
    """DLL name (lower case) -> the names the program imports from it."""
    table = {}
    dll = None
    for line in run(["objdump", "-p", LAMPS]).splitlines():
        named = re.match(r"\s*DLL Name: (\S+)", line)
        if named:
            dll = table.setdefault(named[1].lower(), set())
        elif dll is not None:
            entry = re.match(r"\s*[0-9a-f]+\s+[0-9a-f]+\s+(\S+)\s*$", line)
            if entry:
                dll.add(entry[1])
    return table


class Build(unittest.TestCase):
    def test_is_a_32_bit_console_program(self):
        header = run(["objdump", "-p", LAMPS])
        self.assertIn("file format pei-i386", header)
        self.assertRegex(header, r"Subsystem\s+00000003\s+\(Windows CUI\)")

    def test_needs_no_dll_beyond_the_systems_own(self):
        table = imports()
        self.assertLessEqual(set(table), set(SERVICES), "the runtimes must be linked in")
        for dll, names in SERVICES.items():
            self.assertLessEqual(names, table.get(dll, set()), dll)


class LostReport(unittest.TestCase):
    """Standard output that fails (Wine maps the host's descriptors to Windows handles): one line
    on standard error and status 1; a reader that has gone away is no failure."""

    def test_a_failed_write_is_told_and_fails_the_run(self):
        cases = [
            ("full", ["sh", "-c", 'exec "$@" >/dev/full', "sh"], 1),
            ("closed", ["sh", "-c", 'exec "$@" >&-', "sh"], 1),
            ("reader gone", ["bash", "-c", 'set -o pipefail; "$@" | true', "bash"], 0),
        ]
        runs = [(name, status, subprocess.Popen(shell + RUNNER + [LAMPS], stdin=subprocess.DEVNULL,
                                                stderr=subprocess.PIPE))
                for name, shell, status in cases]
        for name, status, proc in runs:
            with self.subTest(name):
                _, errors = proc.communicate(timeout=120)
                self.assertEqual(proc.returncode, status)
                if status:
                    self.assertRegex(errors, rb"\Alamps: cannot write the report: [^\r\n]+\r\n\Z")
                else:
                    self.assertEqual(errors, b"")


class SameMachineCode(unittest.TestCase):
    def test_every_routine_spans_as_many_bytes_as_on_linux(self):
        self.assertTrue(os.path.isfile(LINUX_LAMPS), "no Linux build at %s (make builds it)" % LINUX_LAMPS)
        windows, linux = symbols(), symbols(LINUX_LAMPS)
        for name, _, _ in ROWS:
            with self.subTest(name):
                ours, theirs = code_span(name, windows), code_span(name, linux, LINUX_LAMPS)
                self.assertEqual(ours, theirs, "the row of %s: %d bytes of code in lamps.exe, %d on Linux"
                                 % (name, ours, theirs))


if __name__ == "__main__":
    unittest.main()
