"""The built benchmark as a user runs it, and an independent reading of its binary.

LAMPS names the program (build/lamps by default). The code spans are read from objdump's
disassembly (readings.py), not from the program's end markers, so a misplaced marker cannot
pass.
LAMPS_RUNNER, a ;-separated command, runs the program where it does not run natively (lamps.exe
under Wine); windows_program_test runs the tests here that apply to that program.
"""

import collections
import errno
import fcntl
import os
import pty
import re
import resource
import select
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

from readings import (FILLER, INSTRUCTION, LAMPS, code_span, code_symbols, defined_symbols,  # noqa: F401
                      disassemble, frame_descriptions, is_pe, run, source_name, symbols, unwinding_fault)
from report import ITERATIONS, LEGEND, ROWS, lamps, row_pattern  # noqa: F401

RUNNER = [part for part in os.environ.get("LAMPS_RUNNER", "").split(";") if part]





class Report(unittest.TestCase):
    def test_report_is_exact_without_a_terminal(self):
        proc = subprocess.run(RUNNER + [LAMPS], stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(proc.stderr, b"")
        self.assertTrue(proc.stdout.endswith(LEGEND), proc.stdout)
        body = proc.stdout[:-len(LEGEND)]
        self.assertTrue(body.endswith(b"\r\n"), body)
        lines = body[:-2].split(b"\r\n")
        # Each row is read from its own line, so that one wrong figure fails that row alone.
        table = symbols()
        places = []
        for name, label, rule in ROWS:
            with self.subTest(name):
                pattern = row_pattern(label, rule)
                matches = [(place, match) for place, match in enumerate(map(pattern.fullmatch, lines)) if match]
                self.assertEqual(len(matches), 1, "the row of %s: %d lines of its form in %r" % (name, len(matches), body))
                place, match = matches[0]
                places.append(place)
                # Once, from the footprint suffix or from a label that carries the footprint.
                self.assertEqual(lines[place].count(b"bytes"), 1, lines[place])
                cycles = int(match[1])
                if "added" in rule:
                    footprint = int(match[2])
                    span = code_span(name, table)
                    self.assertEqual(footprint, span + rule["added"], "the row of %s: %d bytes printed, its code "
                                     "spans %d and adds %d" % (name, footprint, span, rule["added"]))
                else:
                    footprint = rule["fixed"]
                    self.assertEqual(label.count("bytes"), 1)
                    self.assertIn(" %d bytes\t" % footprint, label)
                score = int(match.groups()[-1])
                self.assertEqual(score, lamps(cycles, footprint), "the row of %s: %d LAMPs printed for %d cycles "
                                 "and %d bytes" % (name, score, cycles, footprint))
                print("%s: %d cycles, %d bytes, %d LAMPs" % (name, cycles, footprint, score))
        self.assertEqual(len(lines), len(ROWS), "one line per row, then the legend: %r" % body)
        self.assertEqual(places, list(range(len(ROWS))), "the rows in report order")

    def test_the_mmx_vectors_are_the_sixteen_table_bytes(self):
        # QwordMmx reads two 8-byte vectors from 8-byte-aligned read-only data: the masks of
        # bits 7 down to 0, and eight "1" digits.
        table = symbols()
        loads = [i for _, _, i in disassemble(table["QwordMmx"], table["QwordMmx_end"])
                 if re.match(r"movq mm\d,QWORD PTR ds:0x", i)]
        self.assertEqual(len(loads), 2, loads)
        addresses = [int(i.split(":")[1], 16) for i in loads]
        sections = {}
        for line in run(["objdump", "-h", LAMPS]).splitlines():
            fields = line.split()
            if len(fields) >= 4 and fields[0].isdigit():
                sections[fields[1]] = (int(fields[3], 16), int(fields[2], 16))
        rodata = ".rdata" if is_pe(LAMPS) else ".rodata"
        rodata_start, rodata_size = sections[rodata]
        contents = b""
        for address in addresses:
            self.assertEqual(address % 8, 0, hex(address))
            self.assertTrue(rodata_start <= address and address + 8 <= rodata_start + rodata_size)
            dump = run(["objdump", "-s", "-j", rodata, "--start-address=%d" % address,
                        "--stop-address=%d" % (address + 8), LAMPS])
            words = [line.split()[1:3] for line in dump.splitlines() if re.match(r"^ [0-9a-f]+ ", line)]
            contents += bytes.fromhex("".join(w for pair in words for w in pair))
        self.assertEqual({contents[:8], contents[8:]},
                         {bytes([0x80, 0x40, 0x20, 0x10, 8, 4, 2, 1]), b"11111111"})

    def test_a_closed_pipe_neither_kills_nor_fails_the_run(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        proc = subprocess.run(RUNNER + [LAMPS], stdin=subprocess.DEVNULL, stdout=write_end, stderr=subprocess.PIPE,
                              timeout=120)
        os.close(write_end)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(proc.stderr, b"")

    @unittest.skipIf(RUNNER, "the file size limit is POSIX's")
    def test_a_file_size_limit_is_a_failed_write(self):
        # Beyond the limit a write fails with EFBIG, told as any failed write, instead of the
        # process dying of SIGXFSZ (which the child gets at its default action here).
        def small_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (256, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)

        with tempfile.TemporaryFile() as report:
            proc = subprocess.run([LAMPS], stdin=subprocess.DEVNULL, stdout=report, stderr=subprocess.PIPE,
                                  timeout=120, preexec_fn=small_files)
            report.seek(0)
            self.assertEqual(len(report.read()), 256)
        self.assertEqual((proc.returncode, proc.stderr), lost(errno.EFBIG))

    def test_closed_standard_input_does_not_wait(self):
        proc = subprocess.run(["sh", "-c", 'exec "$@" <&-', "sh"] + RUNNER + [LAMPS], capture_output=True, timeout=120)
        self.assertEqual(proc.returncode, 0)
        self.assertTrue(proc.stdout.endswith(LEGEND))
        self.assertEqual(proc.stderr, b"")


class Layout(unittest.TestCase):
    """Where the built binary places the routines and the data they touch."""

    def test_routines_and_their_data_sit_on_their_boundaries(self):
        table = symbols()
        boundaries = [(name, 16) for name, _, _ in ROWS] + [
            ("shared_output", 64), ("NibbleDigits", 64), ("ByteDigits", 64),
            ("BIN_dollar_digits", 64), ("pbin2_digits", 64)]
        for name, boundary in boundaries:
            with self.subTest(name):
                self.assertIn(name, table)
                self.assertEqual(table[name] % boundary, 0, "%s at 0x%x, not on a %d-byte boundary"
                                 % (name, table[name], boundary))


class Unwinding(unittest.TestCase):
    """The unwind information that lets debuggers and profilers walk out of a routine."""

    def test_every_routine_tells_its_stack_depth_at_each_instruction(self):
        table = symbols()
        descriptions = frame_descriptions()
        for name, _, _ in ROWS:
            with self.subTest(name):
                self.assertIsNone(unwinding_fault(name, table, descriptions))


class Debugger(unittest.TestCase):
    def test_a_backtrace_from_inside_a_routine_reaches_main(self):
        # Stopped past b2aHarnuAt's three pushes, while row 7 is measured.
        table = symbols()
        code = disassemble(table["b2aHarnuAt"], table["b2aHarnuAt_end"])
        inside = next(address for address, _, instruction in code if not instruction.startswith("push"))
        proc = subprocess.run(["gdb", "-nx", "-batch", "-ex", "break *0x%x" % inside, "-ex", "run",
                               "-ex", "backtrace", "-ex", "kill", LAMPS],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
        if "ptrace: Operation not permitted" in proc.stderr + proc.stdout:
            self.skipTest("this system does not let gdb trace a program")
        frames = [line for line in proc.stdout.splitlines() if re.match(r"#\d+ ", line)]
        callers = ["b2aHarnuAt", "run_timed_loops<&b2aHarnuAt>", "measure_cycles<&b2aHarnuAt>", "start", "main"]
        self.assertEqual(len(frames), len(callers), proc.stdout + proc.stderr)
        for frame, caller in zip(frames, callers):
            self.assertRegex(frame, r"^#\d+ +(0x[0-9a-f]+ in )?(\S+ )?%s ?\(" % re.escape(caller), proc.stdout)


# What a job-control shell does for a job it runs on its terminal: the job gets a process group
# of its own, the terminal's foreground group, whose parent is in the same session, so that
# SIGTSTP stops it as under an interactive shell (a group without such a parent is not stopped
# by it). Arguments: the terminal's descriptor, "closed" to start the job with standard output
# closed (or "open"), the command. It waits through the job's stops and ends as the job ended.
JOB_SHELL = r"""
import fcntl, os, signal, sys, termios
tty, stdout, command = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
fcntl.ioctl(tty, termios.TIOCSCTTY, 0)
job = os.fork()
if job == 0:
    os.setpgid(0, 0)
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    os.tcsetpgrp(tty, os.getpid())
    for s in (signal.SIGTTOU, signal.SIGPIPE, signal.SIGXFSZ):
        signal.signal(s, signal.SIG_DFL)
    os.close(tty)
    if stdout == "closed":
        os.close(1)
    os.execv(command[0], command)
status = os.waitpid(job, 0)[1]
if os.WIFSIGNALED(status):
    signal.signal(os.WTERMSIG(status), signal.SIG_DFL)
    os.kill(os.getpid(), os.WTERMSIG(status))
os._exit(os.waitstatus_to_exitcode(status))
"""


class TerminalSession:
    """The program run as a job on a pseudo-terminal that is its controlling terminal; its
    standard input and output are the terminal unless a case sends them elsewhere."""

    def __init__(self, test, stdin="terminal", stdout="terminal"):
        self.test = test
        self.master, self.slave = pty.openpty()
        self.modes_before = termios.tcgetattr(self.slave)
        self.held = []  # descriptors the test keeps open until the end
        self.longest_gap = 0.0  # between two writes of a paste
        self.stdin_kind = stdin
        if stdin == "terminal":
            job_stdin = self.slave
        elif stdin == "open pipe":  # a writer that stays silent, as in `sleep 30 | lamps`
            job_stdin, writer = os.pipe()
            self.held += [job_stdin, writer]
        elif stdin == "file":
            self.input_file = tempfile.TemporaryFile()
            self.input_file.write(b"data")
            self.input_file.seek(0)
            job_stdin = self.input_file.fileno()
        if stdout in ("terminal", "closed"):
            job_stdout = self.slave
        elif stdout == "/dev/full":
            job_stdout = os.open("/dev/full", os.O_WRONLY)
            self.held.append(job_stdout)
        elif stdout == "pipe without reader":  # as in `lamps | true`
            reader, job_stdout = os.pipe()
            os.close(reader)
            self.held.append(job_stdout)
        errors_read, errors_write = os.pipe()
        self.proc = subprocess.Popen(
            [sys.executable, "-c", JOB_SHELL, str(self.slave), stdout, LAMPS], stdin=job_stdin,
            stdout=job_stdout, stderr=errors_write, start_new_session=True, pass_fds=[self.slave])
        os.close(errors_write)
        self.errors = errors_read
        self.output = b""
        self.job = None

    def close(self):
        if self.job is not None and self.proc.poll() is None:
            try:
                os.killpg(self.job, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        for fd in [self.master, self.slave, self.errors] + self.held:
            os.close(fd)
        if self.stdin_kind == "file":
            self.input_file.close()

    def job_group(self, seconds=10):
        """The program's process group, once the shell has made it the terminal's foreground."""
        deadline = time.monotonic() + seconds
        while self.job is None:
            group = os.tcgetpgrp(self.master)
            if group != self.proc.pid:
                self.job = group
            else:
                self.test.assertLess(time.monotonic(), deadline, "the job never got the terminal")
                time.sleep(0.01)
        return self.job

    def signal(self, number):
        """As the terminal or a kill sends it: to the job's process group."""
        os.killpg(self.job_group(), number)

    def wait_until_stopped(self, seconds=10):
        deadline = time.monotonic() + seconds
        while True:
            with open("/proc/%d/stat" % self.job_group()) as stat:
                if stat.read().rpartition(")")[2].split()[0] == "T":
                    return
            self.test.assertLess(time.monotonic(), deadline, "not stopped")
            time.sleep(0.01)

    def type(self, keys):
        os.write(self.master, keys)

    def read_until(self, text, seconds=60):
        deadline = time.monotonic() + seconds
        while text not in self.output:
            ready, _, _ = select.select([self.master], [], [], max(0, deadline - time.monotonic()))
            self.test.assertTrue(ready, "no %r in %r" % (text, self.output))
            self.output += os.read(self.master, 4096)

    def raw(self):
        return not termios.tcgetattr(self.slave)[3] & termios.ICANON

    def wait_for_key_read(self, seconds=60):
        """Until the program has put the terminal in raw mode to read its key."""
        deadline = time.monotonic() + seconds
        while not self.raw():
            self.test.assertIsNone(self.proc.poll(), "ended without waiting for a key")
            self.test.assertLess(time.monotonic(), deadline, "never waited for a key")
            time.sleep(0.01)

    def unread_input(self):
        count = bytearray(4)
        fcntl.ioctl(self.slave, termios.FIONREAD, count)
        return int.from_bytes(count, "little")

    def still_waiting(self):
        time.sleep(0.3)
        return self.proc.poll() is None

    def status(self, seconds=60):
        try:
            return self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.test.fail("still running after %d s" % seconds)

    def errors_written(self):
        os.set_blocking(self.errors, False)
        try:
            return os.read(self.errors, 4096)
        except BlockingIOError:
            return b""


# What happens at the wait, on the terminal.
def press(keys):
    def act(session):
        session.wait_for_key_read()
        session.type(keys)
    return act


# The quiet that ends the program's discard of what came with the key (platform/terminal_keys.h).
QUIET_SECONDS = 0.1


def paste(text, chunks=1, gap=0.0):
    """A paste as a terminal delivers it: in chunks, a gap apart. A chunk that does not fit the
    terminal's input queue waits for room, as a terminal's writer does. The longest time between
    two writes is kept: where the machine held the writer up for as long as the quiet that ends
    the discard, the program rightly stopped discarding, and the case did not run as meant."""
    def act(session):
        session.wait_for_key_read()
        size = -(-len(text) // chunks)
        os.set_blocking(session.master, False)
        last = None
        for start in range(0, len(text), size):
            chunk = text[start:start + size]
            deadline = time.monotonic() + 20
            while chunk:
                try:
                    chunk = chunk[os.write(session.master, chunk):]
                    now = time.monotonic()
                    if last is not None:
                        session.longest_gap = max(session.longest_gap, now - last)
                    last = now
                except BlockingIOError:
                    session.test.assertLess(time.monotonic(), deadline, "the paste found no room")
                    time.sleep(0.001)
            time.sleep(gap)
        os.set_blocking(session.master, True)
    return act


def send(number):
    def act(session):
        session.wait_for_key_read()
        session.signal(number)
    return act


def stop_then_continue(number):
    """SIGTSTP or SIGSTOP from outside (at the wait Ctrl-Z is a key); while the job is stopped
    the shell puts its own modes on the terminal; then `fg`. A key must end the wait that goes
    on."""
    def act(session):
        session.wait_for_key_read()
        session.signal(number)
        session.wait_until_stopped()
        if number != signal.SIGSTOP:
            session.test.assertEqual(termios.tcgetattr(session.slave), session.modes_before,
                                     "stopped without putting the terminal back")
        termios.tcsetattr(session.slave, termios.TCSANOW, session.modes_before)
        session.signal(signal.SIGCONT)
        session.wait_for_key_read()
        session.test.assertTrue(session.still_waiting())
        session.type(b"k")
    return act


def waits_then(keys):
    def act(session):
        session.wait_for_key_read()
        session.test.assertTrue(session.still_waiting(), "did not wait for a key")
        session.type(keys)
    return act


def lost(error):
    return 1, b"lamps: cannot write the report: %s\n" % os.strerror(error).encode()


CLEAN = 0, b""

# name, standard input, standard output, keys typed during the run, what happens at the wait,
# and the status and standard error expected.
TerminalCase = collections.namedtuple("TerminalCase", "name stdin stdout during_run at_wait outcome")
TERMINAL_CASES = [
    TerminalCase("Up ends the wait", "terminal", "terminal", None, waits_then(b"\x1b[A"), CLEAN),
    TerminalCase("a key typed during the run is discarded", "terminal", "terminal", b"%",
                 waits_then(b"q"), CLEAN),
    TerminalCase("Ctrl-C is a key", "terminal", "terminal", None, press(b"\x03"), CLEAN),
    TerminalCase("the zero byte is one key", "terminal", "terminal", None, press(b"\x00"), CLEAN),
    TerminalCase("a paste leaves nothing for the shell", "terminal", "terminal", None,
                 press(b"echo one\recho two\r"), CLEAN),
    # More arrivals than the discard once counted, and more than the terminal's queue holds.
    TerminalCase("a paste in 40 chunks 50 ms apart", "terminal", "terminal", None,
                 paste(b"".join(b"echo %d\r" % n for n in range(40)), chunks=40, gap=0.05), CLEAN),
    TerminalCase("a paste of 200 KB", "terminal", "terminal", None,
                 paste(b"echo 0123456789abcdef\r" * 10000), CLEAN),
    TerminalCase("SIGTSTP, then fg", "terminal", "terminal", None,
                 stop_then_continue(signal.SIGTSTP), CLEAN),
    TerminalCase("SIGSTOP, then SIGCONT", "terminal", "terminal", None,
                 stop_then_continue(signal.SIGSTOP), CLEAN),
    TerminalCase("SIGTERM", "terminal", "terminal", None, send(signal.SIGTERM),
                 (-signal.SIGTERM, b"")),
    TerminalCase("SIGUSR1", "terminal", "terminal", None, send(signal.SIGUSR1),
                 (-signal.SIGUSR1, b"")),
    TerminalCase("an open pipe without data is not waited on", "open pipe", "terminal", None,
                 None, CLEAN),
    TerminalCase("a file is left unread", "file", "terminal", None, None, CLEAN),
    TerminalCase("standard output full", "terminal", "/dev/full", None, press(b"q"),
                 lost(errno.ENOSPC)),
    TerminalCase("standard output closed", "terminal", "closed", None, press(b"q"),
                 lost(errno.EBADF)),
    TerminalCase("standard output a pipe whose reader is gone", "terminal", "pipe without reader",
                 None, press(b"q"), CLEAN),
]


class OnATerminal(unittest.TestCase):
    def test_cases(self):
        # Every session starts at once, so the table costs about one run of the program.
        sessions = []
        for case in TERMINAL_CASES:
            session = TerminalSession(self, case.stdin, case.stdout)
            self.addCleanup(session.close)
            sessions.append(session)
        for case, session in zip(TERMINAL_CASES, sessions):
            if case.during_run:
                session.read_until(b"cycles timing BIN$")
                session.type(case.during_run)
        for case, session in zip(TERMINAL_CASES, sessions):
            with self.subTest(case.name):
                if case.stdout == "terminal":
                    session.read_until(b"LAMPs = Lean And Mean Points = cycles * sqrt(size)")
                    # The terminal echoes a key typed during the run wherever the output is then,
                    # even inside a line; the report is what is left without it.
                    report = session.output.replace(case.during_run or b"", b"")
                    self.assertRegex(report, rb"(?m)^-?\d+ cycles timing tsDw2Bin\t \d+ bytes\t-?\d+ LAMPs\r")
                if case.at_wait:
                    case.at_wait(session)
                status, errors = case.outcome
                self.assertEqual(session.status(), status)
                self.assertEqual(session.errors_written(), errors)
                held_up = session.unread_input() and session.longest_gap >= QUIET_SECONDS
                if not held_up:
                    self.assertEqual(session.unread_input(), 0, "input left for the shell")
                self.assertEqual(termios.tcgetattr(session.slave), session.modes_before,
                                 "terminal not put back")
                if case.stdin == "file":
                    self.assertEqual(os.read(session.input_file.fileno(), 16), b"data")
                if case.stdout == "terminal":
                    self.assertNotIn(b"lamps:", session.output)
                if held_up:
                    self.skipTest("input left for the shell, but the paste's writer was held up %.0f ms between "
                                  "two writes, as long as the quiet that ends the discard: a busy machine, the "
                                  "case not run as meant" % (session.longest_gap * 1000))


class Measurement(unittest.TestCase):
    """The machine code of every row's measurement, as disassembled."""

    def instance(self, name):
        listing = run(["objdump", "-d", "-C", "-M", "intel", "--insn-width=16", LAMPS])
        body = re.search(r"<void run_timed_loops<&%s>\(\)>:\n(.*?)\n\n" % re.escape(name), listing, re.S)
        self.assertIsNotNone(body, "no run_timed_loops instance for " + name)
        return [(int(m[1], 16), " ".join(m[3].split())) for m in map(INSTRUCTION.match, body[1].splitlines()) if m]

    def test_loops_are_serialised_aligned_and_call_directly(self):
        table = symbols()
        routine_calls = 0
        for name, _, _ in ROWS:
            with self.subTest(name):
                code = self.instance(name)
                text = [i for _, i in code]
                address = {i: a for i, (a, _) in enumerate(code)}
                reads = [i for i, t in enumerate(text) if t == "rdtsc"]
                self.assertEqual(len(reads), 4)
                for i in reads:
                    self.assertEqual(text[i - 2:i], ["xor eax,eax", "cpuid"])
                # The MMX state a routine left is cleared after the last read, outside both
                # timed intervals and before any call.
                self.assertEqual(text[reads[-1] + 1], "emms", "no EMMS right after the last timestamp")
                self.assertEqual(text.count("emms"), 1)
                decrements = [i for i, t in enumerate(text) if t.startswith("dec DWORD PTR ds:")]
                self.assertEqual(len(decrements), 2)
                counter = text[decrements[0]].split(":")[1]
                self.assertEqual(text[decrements[1]].split(":")[1], counter, "one counter in memory")
                reloads = [i for i, t in enumerate(text) if t == "mov DWORD PTR ds:%s,0x989680" % counter]
                self.assertEqual(len(reloads), 2)
                for i in reloads:
                    self.assertEqual(text[i + 1:i + 3], ["xor eax,eax", "cpuid"])
                heads = []
                for i in decrements:
                    jump = re.fullmatch(r"jne ([0-9a-f]+) <.*>", text[i + 1])
                    self.assertIsNotNone(jump, text[i + 1])
                    heads.append(int(jump[1], 16))
                    self.assertEqual(heads[-1] % 64, 0, "loop head not at the start of a 64-byte line")
                self.assertEqual(heads[0], address[decrements[0]], "the empty loop is more than its skeleton")
                first = next(i for i, (a, _) in enumerate(code) if a == heads[1])
                out = "push 0x%x" % table["shared_output"]
                call = "call %x <%s%s>" % (table[name], name, "@8" if is_pe(LAMPS) else "")
                self.assertEqual(text[first:decrements[1]], [
                    out, "push 0xf83e0ff0", call, out, "push 0xf83e0ff", call])
                # Nothing else is called between the first and last timestamp; the priority is
                # raised before and lowered after, and nothing is printed in between.
                calls = [(i, t) for i, t in enumerate(text) if t.startswith("call")]
                inside = [t for i, t in calls if reads[0] < i < reads[-1]]
                self.assertEqual(len(inside), 2)
                routine_calls += 1
                self.assertFalse([t for _, t in calls if "write" in t.lower()])
                # Windows' own services are called through their import slots, by register, so
                # only the Linux program's calls of the priority service are checked by name.
                if is_pe(LAMPS):
                    continue
                priority = [i for i, t in calls if "SetPriorityClass" in t]
                self.assertEqual(len(priority), 2)
                self.assertLess(priority[0], reads[0])
                self.assertGreater(priority[1], reads[-1])
                self.assertIn("push 0x80", text[priority[0] - 3:priority[0]])
                self.assertIn("push 0x20", text[priority[1] - 3:priority[1]])
        self.assertEqual(routine_calls, len(ROWS))

    def test_the_report_links_none_of_the_loops_by_difference(self):
        # lamps-stats' throughput and latency loops are made for its own rows; the ten's records
        # in the report are plain, and the report keeps its bytes whatever lamps-stats measures.
        listing = run(["nm", "-C", LAMPS])
        for name in ("measure_throughput", "measure_latency", "difference_state"):
            self.assertNotIn(name, listing)


if __name__ == "__main__":
    unittest.main()
