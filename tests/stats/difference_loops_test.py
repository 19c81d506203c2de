"""The loops by difference as lamps-stats holds them (measure/difference.h): every instance of
measure_throughput<R> and measure_latency<R> read from the built program's machine code, their
shape and not their timing. Each starts a 4096-byte page and holds three loops of 4, 8 and 16
copies of the report's iteration, each loop's head a 64-byte line, its counter ebx (a
register every routine preserves, so no chain through memory in the skeleton) and its ticks
read between two timestamps that CPUID serialises. The throughput loops push the benchmark
values as the report's loop does; the latency loops make each call's value from all eight
4-byte groups of the text the call before wrote, and the key.

STATS names lamps-stats (build/lamps-stats by default); a .exe is read as the Windows build.
"""

import os
import re
import unittest

from readings import absolute_operand, disassemble, run, source_name, symbols
from report import ROWS

HERE = os.path.dirname(__file__)
STATS = os.environ.get("STATS", os.path.join(HERE, "..", "..", "build", "lamps-stats"))

# The copies of the report's iteration in each loop, fewest first, and what the loops call with.
COPIES = [4, 8, 16]
BENCHMARK_VALUES = [0xF83E0FF0, 0x0F83E0FF]
KEY_STEP = 0x9E3779B9
FLOOR_SYMBOLS = ["floorCall", "floorStoreYmm", "floorStoreXmm", "floorStoreDword", "floorChain"]

INSTANCE = re.compile(r"LoopTicks measure_(throughput|latency)<&(\w+)>\(int\)")
JUMP = re.compile(r"^(j[a-z]+) ([0-9a-f]+)\b")
CALL = re.compile(r"^call ([0-9a-f]+)\b")
REGISTERS = {"eax", "ebx", "ecx", "edx", "esi", "edi", "ebp", "esp"}


def instances(binary):
    """(kind, routine symbol, start, stop) of each instance of the loops, stop the start of the
    code that follows it."""
    listing = run(["nm", "-C", "--defined-only", binary]).splitlines()
    code = sorted({int(address, 16) for address, kind, _ in (line.split(maxsplit=2) for line in listing)
                   if kind in "tTwW"})
    found = []
    for address, kind, name in (line.split(maxsplit=2) for line in listing):
        match = INSTANCE.fullmatch(name)
        if match and kind in "tTwW":
            start = int(address, 16)
            found.append((match[1], source_name(match[2], binary), start, min(a for a in code if a > start)))
    return found


def operands(instruction):
    """(mnemonic, [operands]) of an instruction as objdump writes it."""
    mnemonic, _, rest = instruction.partition(" ")
    return mnemonic, [operand for operand in rest.split(",") if operand]


def immediate(operand):
    return int(operand, 16) if re.fullmatch(r"0x[0-9a-f]+", operand) else None


class DifferenceLoops(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.table = symbols(STATS)
        cls.instances = instances(STATS)
        cls.out = cls.table["difference_output"]

    def test_every_row_has_one_instance_of_each(self):
        kinds = {}
        for kind, routine, _, _ in self.instances:
            kinds.setdefault(routine, []).append(kind)
        self.assertEqual({routine: sorted(found) for routine, found in kinds.items()},
                         {routine: ["latency", "throughput"] for routine in kinds})
        # The ten and the floor among them; the contenders are every other.
        for symbol in [symbol for symbol, _, _ in ROWS] + FLOOR_SYMBOLS:
            self.assertIn(symbol, kinds)

    def loops(self, start, stop):
        """The instance's code, and for each of its loops (head index, index of its dec ebx), after
        checking what every instance shares: its page, its serialised timestamps, and three loops
        each between its two timestamps, its head a 64-byte line, counted down in ebx."""
        code = disassemble(start, stop, STATS)
        text = [instruction for _, _, instruction in code]
        at = {address: i for i, (address, _, _) in enumerate(code)}
        self.assertEqual(start % 4096, 0, "the instance at 0x%x" % start)
        stamps = [i for i, instruction in enumerate(text) if instruction == "rdtsc"]
        self.assertEqual(len(stamps), 2 * len(COPIES))
        for i in stamps:
            self.assertEqual(text[i - 2:i], ["xor eax,eax", "cpuid"], "rdtsc at 0x%x" % code[i][0])
        ends = [i for i, instruction in enumerate(text) if instruction == "dec ebx"]
        self.assertEqual(len(ends), len(COPIES))
        loops = []
        for loop, end in enumerate(ends):
            jump = JUMP.match(text[end + 1])
            self.assertIsNotNone(jump, text[end + 1])
            self.assertEqual(jump[1], "jne")
            head = int(jump[2], 16)
            self.assertEqual(head % 64, 0, "loop %d's head at 0x%x" % (loop, head))
            self.assertIn(head, at)
            first = at[head]
            opening, closing = stamps[2 * loop], stamps[2 * loop + 1]
            self.assertTrue(opening < first < end < closing, "loop %d outside its timestamps" % loop)
            # CPUID again after the opening timestamp, so that nothing of the loop starts before it.
            self.assertIn("cpuid", text[opening + 1:first])
            body = text[first:end]
            # The counter is the loop's alone: the body neither branches nor touches ebx.
            self.assertEqual([i for i in body if JUMP.match(i) or "ebx" in i], [])
            loops.append((first, end))
        return code, text, loops

    def calls(self, body, routine):
        """The indices of the body's calls, each checked to call the routine by its address."""
        found = [i for i, instruction in enumerate(body) if instruction.startswith("call")]
        for i in found:
            target = CALL.match(body[i])
            self.assertIsNotNone(target, body[i])
            self.assertEqual(int(target[1], 16), self.table[routine], body[i])
        return found

    def test_the_throughput_loops_make_the_reports_iteration(self):
        for kind, routine, start, stop in self.instances:
            if kind != "throughput":
                continue
            with self.subTest(routine):
                _, text, loops = self.loops(start, stop)
                for copies, (first, end) in zip(COPIES, loops):
                    body = text[first:end]
                    self.assertEqual(len(self.calls(body, routine)), 2 * copies)
                    # The buffer pushed, then the value (the first argument, pushed last), then
                    # the call: nothing else between the calls.
                    iteration = []
                    for value in BENCHMARK_VALUES:
                        iteration += [("push", self.out), ("push", value), ("call", self.table[routine])]
                    read = [(mnemonic, immediate(ops[0]) if mnemonic == "push" else int(CALL.match(i)[1], 16))
                            for i in body for mnemonic, ops in [operands(i)]]
                    self.assertEqual(read, iteration * copies, "the loop of %d copies" % copies)

    def test_the_latency_loops_make_each_value_from_the_text_before(self):
        groups = {(self.out + 4 * group, 4) for group in range(8)}
        for kind, routine, start, stop in self.instances:
            if kind != "latency":
                continue
            with self.subTest(routine):
                code, text, loops = self.loops(start, stop)
                for copies, (first, end) in zip(COPIES, loops):
                    body = text[first:end]
                    calls = self.calls(body, routine)
                    self.assertEqual(len(calls), 2 * copies)
                    for before, call in zip([-1] + calls, calls):
                        self.chained_call(body[before + 1:call], groups, "call at 0x%x" % code[first + call][0])

    def chained_call(self, instructions, groups, where):
        """What runs before a latency call: the text's eight groups loaded, each once, and with the
        key XORed into the value it pushes, the buffer pushed after it; the key stepped."""
        loads = [absolute_operand(i) for i in instructions if absolute_operand(i)]
        self.assertEqual(sorted(loads), sorted(groups), where)
        self.assertEqual(operands(instructions[-2]), ("push", [hex(self.out)]), where)
        self.assertIn("add esi,%s" % hex(KEY_STEP), instructions, where)
        # What each register holds is made of: the groups it was loaded or XORed from, and the
        # key (esi).
        made_of = {"esi": {"key"}}
        for instruction in instructions[:-2]:
            mnemonic, ops = operands(instruction)
            if mnemonic not in ("mov", "xor") or len(ops) != 2 or ops[0] not in REGISTERS:
                continue
            load = absolute_operand(instruction)
            source = {load[0]} if load else set(made_of.get(ops[1], ()))
            made_of[ops[0]] = source if mnemonic == "mov" else made_of.get(ops[0], set()) | source
        mnemonic, (pushed,) = operands(instructions[-1])
        self.assertEqual(mnemonic, "push", where)
        self.assertEqual(made_of.get(pushed), {address for address, _ in groups} | {"key"}, where)


if __name__ == "__main__":
    unittest.main()
