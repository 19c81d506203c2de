"""The Linux build on other processors: lamps-stats --verify-only, every row, under qemu-user's
models of processors from the Pentium III on (qemu-i386 -cpu MODEL runs the program as that
processor, its CPUID and its illegal instructions included), and the report program on the
oldest of them. Every row is verified or not supported, naming what it needs, as the model's
features decide; none is wrong and none crashes. Under emulation figures mean nothing, so none
is taken. make test-cpus runs these (CTest label cpus), and the first two on lamps-stats-own too,
the build with a copy of each template added as a user adds a routine; make test does not.

STATS names lamps-stats, LAMPS the report program, CONTENDER_TABLE the program that lists the
hand-written rows with the features each needs; QEMU the emulator (qemu-i386 on the path).
"""

import json
import os
import re
import shutil
import subprocess
import unittest

from readings import table_rows

HERE = os.path.dirname(__file__)
BUILD = os.path.join(HERE, "..", "..", "build")
STATS = os.environ.get("STATS", os.path.join(BUILD, "lamps-stats"))
LAMPS = os.environ.get("LAMPS", os.path.join(BUILD, "lamps"))
CONTENDER_TABLE = os.environ.get("CONTENDER_TABLE", os.path.join(BUILD, "tests", "contenders", "contender_table"))
QEMU = os.environ.get("QEMU", "qemu-i386")

TEN = ["BIN$", "pbin2", "tsDw2Bin", "tsDw2BinKR", "Tessivane", "BinTolvo", "b2aHarnuAt", "QwordMmx",
       "dw2binstr", "dw2bin_ex"]

# The features a row may need, in cpu.h's order (the order a "needs" text names them in).
FEATURES = ["SSE2", "SSE3", "SSSE3", "SSE4.1", "SSE4.2", "POPCNT", "MOVBE", "BMI1", "BMI2", "AVX", "AVX2",
            "AVX512F", "AVX512DQ", "AVX512BW", "AVX512VL", "AVX512VBMI", "AVX512VBMI2", "AVX512BITALG", "GFNI"]
# The same as qemu's warnings name them.
QEMU_NAMES = {"sse2": "SSE2", "pni": "SSE3", "ssse3": "SSSE3", "sse4.1": "SSE4.1", "sse4.2": "SSE4.2",
              "popcnt": "POPCNT", "movbe": "MOVBE", "bmi1": "BMI1", "bmi2": "BMI2", "avx": "AVX", "avx2": "AVX2",
              "avx512f": "AVX512F", "avx512dq": "AVX512DQ", "avx512bw": "AVX512BW", "avx512vl": "AVX512VL",
              "avx512vbmi": "AVX512VBMI", "avx512vbmi2": "AVX512VBMI2", "avx512bitalg": "AVX512BITALG",
              "gfni": "GFNI"}

NEHALEM = ["SSE2", "SSE3", "SSSE3", "SSE4.1", "SSE4.2", "POPCNT"]
SANDY_BRIDGE = NEHALEM + ["AVX"]
HASWELL = NEHALEM + ["MOVBE", "BMI1", "BMI2", "AVX", "AVX2"]
SKYLAKE_SERVER = HASWELL + ["AVX512F", "AVX512DQ", "AVX512BW", "AVX512VL"]
ICELAKE_SERVER = SKYLAKE_SERVER + ["AVX512VBMI", "AVX512VBMI2", "AVX512BITALG", "GFNI"]

# The models: what each processor has of the features above, and which of those qemu's TCG
# (the emulator without a hypervisor) does not emulate. It says so in a warning ("TCG doesn't
# support requested feature: CPUID.07H:EBX.avx512f [bit 16]"), clears the feature's CPUID bit
# and treats its instructions as illegal: lamps-stats must see the feature as missing. QEMU 7.2
# (Debian 12) emulates AVX and AVX2 but no AVX-512 and no GFNI, so the rows that need those are
# not supported under every model (their instructions fault even under -cpu max); the last two
# models show that a processor that has them but an emulator that drops them leaves those rows
# unsupported, not wrong. A row whose gate is too narrow shows as wrong (an illegal
# instruction) where the model lacks what it left out, with one exception: QEMU 7.2 runs SSE2
# instructions on the Pentium III. tests/contenders reads each gate from the machine code too.
MODELS = [
    ("pentium3", [], []),                                  # MMX and SSE, no SSE2
    ("Conroe", ["SSE2", "SSE3", "SSSE3"], []),
    ("Nehalem", NEHALEM, []),                              # SSE4.2, no AVX
    ("SandyBridge", SANDY_BRIDGE, []),                     # AVX, no AVX2
    ("Haswell", HASWELL, []),                              # AVX2 and BMI2, no AVX-512 or GFNI
    ("Skylake-Server", SKYLAKE_SERVER, ["AVX512F", "AVX512DQ", "AVX512BW", "AVX512VL"]),
    ("Icelake-Server", ICELAKE_SERVER, ["AVX512F", "AVX512DQ", "AVX512BW", "AVX512VL", "AVX512VBMI",
                                        "AVX512VBMI2", "AVX512BITALG", "GFNI"]),
]

# The floor's rows, in their order, and what each needs (stats/floor.cpp): a row whose store
# the processor lacks is left out.
FLOOR = [("floorCall", []), ("floorStore/ymm", ["AVX"]), ("floorStore/xmm", ["SSE2"]), ("floorStore/dword", []),
         ("floorChain", [])]

WARNING = re.compile(r"^qemu-i386: warning: TCG doesn't support requested feature: CPUID\.[0-9A-F]+H:[A-Z]+\.(\S+) "
                     r"\[bit \d+\]")


def emulated(model, *command):
    return subprocess.run([QEMU, "-cpu", model] + list(command), capture_output=True, stdin=subprocess.DEVNULL,
                          timeout=240)


def split_warnings(stderr):
    """The program's own lines on stderr, and the features qemu warned it does not emulate (as
    cpu.h names them; those no row needs are left out)."""
    own, dropped = [], set()
    for line in stderr.decode().splitlines():
        match = WARNING.match(line)
        if match:
            if match[1] in QEMU_NAMES:
                dropped.add(QEMU_NAMES[match[1]])
        else:
            own.append(line)
    return own, dropped


def needs_text(needed, available):
    missing = [feature for feature in FEATURES if feature in needed and feature not in available]
    return "needs " + ", ".join(missing) if missing else ""


class EmulatedProcessors(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Without the emulator nothing here is shown, and the run is not green.
        assert shutil.which(QEMU), "no %s: make test-cpus installs Debian's qemu-user" % QEMU
        # What each hand-written row needs, as the build lists it; every other contender (the
        # renditions, built for the i686, and the library calls) needs nothing.
        cls.gates = {name: row[4].split(", ") if row[4] else [] for name, row in table_rows([CONTENDER_TABLE]).items()}
        native = json.loads(subprocess.run([STATS, "--verify-only", "--format", "json"], check=True,
                                           capture_output=True, stdin=subprocess.DEVNULL).stdout)
        cls.contenders = [row["name"] for row in native["rows"] if row["kind"] == "contender"]

    def verification_under(self, model):
        proc = emulated(model, STATS, "--verify-only", "--format", "json")
        own, dropped = split_warnings(proc.stderr)
        return proc, own, dropped

    def test_every_row_is_verified_or_not_supported_as_the_model_decides(self):
        for model, has, not_emulated in MODELS:
            with self.subTest(model):
                proc, own, dropped = self.verification_under(model)
                # qemu's word on what it leaves out is the table's.
                self.assertEqual(dropped, set(not_emulated), "qemu leaves out other features than the table says")
                self.assertEqual((proc.returncode, own), (0, []), proc.stderr.decode())
                available = set(has) - dropped
                expected = [(name, "verified", None) for name in TEN]
                for name in self.contenders:
                    missing = needs_text(self.gates.get(name, []), available)
                    expected.append((name, "unsupported", "not supported: " + missing) if missing
                                    else (name, "verified", None))
                expected += [(name, "not_verified", None) for name, needs in FLOOR
                             if not needs_text(needs, available)]
                rows = json.loads(proc.stdout)["rows"]
                self.assertEqual([(row["name"], row["status"], row["problem"]) for row in rows], expected)
                for row in rows:
                    self.assertIsNone(row["figures"], row["name"])

    def test_the_models_span_the_gates(self):
        # Each hand-written row that needs a feature verified under some model, and not supported
        # under another, unless it needs one that no model emulates (AVX-512 and GFNI: see
        # MODELS; the bare machine's test runs the routines in assembly that need them). A row
        # that needs nothing, as a user's copy of the template, has no gate to span: the test
        # above verifies it under every model.
        gated = {name: needs for name, needs in self.gates.items() if needs}
        outcomes = {}
        for model, has, not_emulated in MODELS:
            available = set(has) - set(not_emulated)
            for name, needs in gated.items():
                outcomes.setdefault(name, set()).add(not needs_text(needs, available))
        spanned = {name for name, seen in outcomes.items() if seen == {True, False}}
        emulated = set().union(*(set(has) - set(not_emulated) for _, has, not_emulated in MODELS))
        beyond = {name for name, needs in gated.items() if set(needs) - emulated}
        self.assertEqual(spanned | beyond, set(gated))
        self.assertTrue(spanned)

    def test_the_report_runs_on_the_oldest(self):
        # The report needs CPUID, RDTSC and MMX, all of which the Pentium III has. Standard input
        # is not a terminal, so it does not wait for a key; its figures are the emulator's.
        proc = emulated("pentium3", LAMPS)
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        lines = proc.stdout.decode().split("\r\n")
        names = [re.fullmatch(r"-?\d+ cycles timing (\S+)\s*\t \d+ bytes\t-?\d+ LAMPs", line) for line in lines[:10]]
        self.assertTrue(all(names), lines[:10])
        self.assertEqual([match[1] for match in names], TEN)
        self.assertEqual(lines[10:], ["", "\nLAMPs = Lean And Mean Points = cycles * sqrt(size)", ""])


if __name__ == "__main__":
    unittest.main()
