"""The routines in assembly on a bare machine that Bochs models as an Intel Tiger Lake, a
processor with AVX-512 and GFNI: the check for the routines that neither this machine nor
qemu-user can run. Each image (bare_main.cpp) boots from a floppy, checks every routine of its
list on thousands of values, texts at four alignments, and reports on Bochs' debug port:
verified, wrong and why (a fault inside a routine among the reasons), or not supported. The
first image's list is contenders/hand_written.def, the second's the planted routines of
tests/contract/planted.def, each line of which says what this check must report.

Bochs 2.7 inverts every bit of GF2P8AFFINEQB's result. The image finds that out itself, against
the instruction's definition on random matrices, and then flips the immediate of each affine
step of the routines, which undoes it exactly; this test gives it their addresses, read from
the linked image's machine code. make test-cpus runs these (CTest label cpus).

BARE_IMAGE and BARE_IMAGE_PLANTED name the linked images (ELF), STATS the lamps-stats built
from the same list as the first, whose rows (--verify-only --format json) name the routines in
assembly that the image must report.
"""

import json
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

from planted import pattern, planted
from readings import disassemble, run, symbols

HERE = os.path.dirname(__file__)
BUILD = os.path.join(HERE, "..", "..", "build")
IMAGE = os.environ.get("BARE_IMAGE", os.path.join(BUILD, "tests", "bare", "bare_image"))
PLANTED = os.environ.get("BARE_IMAGE_PLANTED", os.path.join(BUILD, "tests", "bare", "bare_image_planted"))
STATS = os.environ.get("STATS", os.path.join(BUILD, "lamps-stats"))
BOCHS = shutil.which("bochs")
BIOS = "/usr/share/bochs/BIOS-bochs-latest"
VGA_BIOS = "/usr/share/bochs/VGABIOS-lgpl-latest"
LOAD_ADDRESS = 0x7C00
FLOPPY_BYTES = 1474560

CONFIGURATION = """\
megs: 32
cpu: model={model}, reset_on_triple_fault=0, ips=200000000
romimage: file={bios}
vgaromimage: file={vga_bios}
floppya: 1_44=floppy.img, status=inserted
boot: floppy
display_library: rfb, options="timeout=0"
sound: waveoutdrv=dummy, waveindrv=dummy, midioutdrv=dummy
port_e9_hack: enabled=1
clock: sync=none, time0=1
log: bochs.log
panic: action=fatal
error: action=report
info: action=ignore
debug: action=ignore
"""

# Debian's Bochs has no display library that opens nothing: its VNC one (rfb, which waits for no
# viewer here) listens on every address. In a network namespace of its own where one can be
# made (root, or a user namespace), nothing outside reaches it.
def isolation():
    command = ["unshare", "--net"] + ([] if os.geteuid() == 0 else ["--map-root-user"])
    if shutil.which("unshare") and subprocess.run(command + ["true"], capture_output=True).returncode == 0:
        return command
    return []


ISOLATED = isolation()

# The lines of the image's own report, among Bochs' debugger lines on the same output.
REPORT_LINE = re.compile(r"^(GF2P8AFFINEQB here |\w+: )")


def routine_names(stats):
    """The symbols of the hand-written contenders in assembly, as lamps-stats' rows give them."""
    proc = subprocess.run([stats, "--verify-only", "--format", "json"], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=120)
    return [row["symbol"] for row in json.loads(proc.stdout)["rows"] if row["family"] == "hand-written"]


def routine_code(image, names):
    """Each routine's (address, length, instruction), from its symbol to its end marker."""
    table = symbols(image)
    return {name: disassemble(table[name], table[name + "_end"], image) for name in names}


def affine_immediates(image, names):
    """The address of the image's table of affine immediates, and the addresses of the
    immediate bytes of the routines' GF2P8AFFINEQB instructions: the last byte of each."""
    found = []
    for code in routine_code(image, names).values():
        for address, length, instruction in code:
            if not re.match(r"(\{evex\} )?v?gf2p8affine", instruction):
                continue
            if "invqb" in instruction:
                raise AssertionError(f"{instruction}: the image flips only GF2P8AFFINEQB's immediates")
            # Bochs 2.7 masks the EVEX form by quadword, not by byte: a masked step is not
            # checked truly here.
            if re.search(r"\{k[1-7]\}", instruction):
                raise AssertionError(f"{instruction}: a masked affine step, which Bochs masks by quadword")
            found.append(address + length - 1)
    return symbols(image)["affine_immediates"], found


def boot(image, names, model="tigerlake"):
    """The image's report lines under Bochs as the model."""
    with tempfile.TemporaryDirectory() as folder:
        floppy = os.path.join(folder, "floppy.img")
        run(["objcopy", "-O", "binary", image, floppy])
        table, immediates = affine_immediates(image, names)
        if len(immediates) >= 64:
            raise AssertionError("more affine steps than the image's table holds")
        with open(floppy, "r+b") as f:
            f.seek(table - LOAD_ADDRESS)
            f.write(struct.pack(f"<{len(immediates)}I", *immediates))
            f.truncate(FLOPPY_BYTES)
        with open(os.path.join(folder, "bochsrc"), "w") as f:
            f.write(CONFIGURATION.format(model=model, bios=BIOS, vga_bios=VGA_BIOS))
        # Debian's Bochs starts in its debugger: continue, and quit if it stops again.
        with open(os.path.join(folder, "commands"), "w") as f:
            f.write("c\nquit\n")
        proc = subprocess.run(ISOLATED + [BOCHS, "-q", "-f", "bochsrc", "-rc", "commands"], cwd=folder,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              errors="replace", timeout=240)
        with open(os.path.join(folder, "bochs.log"), errors="replace") as f:
            log = f.read()
    lines = [line for line in proc.stdout.splitlines() if REPORT_LINE.match(line)]
    if not any(line.startswith("features:") for line in lines):
        raise AssertionError(f"the image reported nothing:\n{proc.stdout[-2000:]}\n{proc.stderr[-2000:]}\n{log[-2000:]}")
    return lines, len(immediates)


@unittest.skipUnless(BOCHS, "bochs is not installed (scripts/setup.sh test-cpus installs it)")
class BareMachine(unittest.TestCase):
    def test_every_routine_in_assembly_is_verified(self):
        names = routine_names(STATS)
        lines, immediates = boot(IMAGE, names)
        text = "\n".join(lines)
        for name in names:
            with self.subTest(name):
                self.assertTrue(any(line.startswith(f"{name}: verified (") for line in lines), text)
        self.assertIn(f"done: {len(names)} verified, 0 wrong, 0 not supported", lines, text)
        counts = {re.search(r"verified \((\d+) values", line)[1] for line in lines if ": verified (" in line}
        self.assertEqual(len(counts), 1, text)
        # Upper halves left 0 but in use pass the image's check of their contents, and Bochs'
        # XINUSE tells nothing: the build refuses a routine that can return so, reading its code
        # (contenders/support/asm_routines.cmake), before it links this image.

        # The emulator's affine fault is found and undone for every affine step, or is not there.
        inverted = [line for line in lines if line.startswith("GF2P8AFFINEQB")]
        if inverted:
            self.assertEqual(
                inverted, [f"GF2P8AFFINEQB here inverts every bit of its result (an emulator's fault): the "
                           f"{immediates} immediates of the routines' affine steps are flipped to undo it"])
        self.assertGreater(immediates, 0, "no routine has an affine step: is dw2binGfni gone?")

    def test_planted_mistakes_are_named(self):
        # The planted routines' list, which lamps-stats' checker is tested with too: each line
        # as the list has it for this check. A fault inside a routine comes back to the check,
        # which goes on with the next routine.
        rows = planted()
        lines, _ = boot(PLANTED, [name for name, _, _, _ in rows])
        text = "\n".join(lines)
        for name, _, _, bare in rows:
            with self.subTest(name):
                line = next((line for line in lines if line.startswith(name + ": ")), None)
                self.assertIsNotNone(line, text)
                self.assertRegex(line, pattern(name + ": " + bare))
        verified = sum(bare.startswith("verified") for _, _, _, bare in rows)
        wrong = sum(bare.startswith("wrong") for _, _, _, bare in rows)
        self.assertIn(f"done: {verified} verified, {wrong} wrong, 0 not supported", lines, text)
        self.assertFalse(any(line.startswith("fault:") for line in lines), text)

if __name__ == "__main__":
    unittest.main()
