"""The bundle that make dist packs, as a user gets it: the files in dist/ and their SHA-256 list,
each archive's contents, the Linux programs run in an empty root (a chroot holding nothing but
the program: no library, no /proc, no /dev), and the Windows programs read back.

DIST names the folder make dist wrote; STATIC_BUILD and WINDOWS_BUILD the builds it packed, which
a second packing must turn into the same bytes. Needs root for chroot; skipped where the system
refuses it.
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import zipfile

from readings import built_commit
from report import LEGEND, ROWS, lamps, row_pattern

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
DIST = os.environ.get("DIST", os.path.join(ROOT, "dist"))
STATIC_BUILD = os.environ.get("STATIC_BUILD", os.path.join(ROOT, "build-static"))
WINDOWS_BUILD = os.environ.get("WINDOWS_BUILD", os.path.join(ROOT, "build-windows"))
# Each archive's members in the order they are packed, by name (as bytes compare), with their
# modes: another order, or a mode the packer's umask gave, is another archive's bytes. "" is
# the archive's one folder.
LINUX_LISTING = [("", 0o755), ("README.txt", 0o644), ("lamps", 0o755), ("lamps-stats", 0o755)]
WINDOWS_LISTING = [("README.txt", 0o644), ("lamps-stats.exe", 0o644), ("lamps.exe", 0o644)]
# What a Windows program may import: Windows' own libraries, no runtime of the compiler's.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "ntdll.dll"}


def bundle_name():
    """lamps-VERSION-COMMIT, from the name of the SHA-256 list."""
    lists = [name for name in os.listdir(DIST) if name.endswith("-SHA256SUMS")]
    if len(lists) != 1:
        raise AssertionError(f"{DIST}: one SHA-256 list expected, found {lists}")
    return lists[0][:-len("-SHA256SUMS")]


class Bundle(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.name = bundle_name()
        cls.linux = os.path.join(DIST, cls.name + "-linux-i386.tar.gz")
        cls.windows = os.path.join(DIST, cls.name + "-windows-i686.zip")
        cls.sums = os.path.join(DIST, cls.name + "-SHA256SUMS")
        cls.folder = tempfile.mkdtemp()
        with tarfile.open(cls.linux) as archive:
            archive.extractall(cls.folder, filter="tar")
        cls.unpacked = os.path.join(cls.folder, cls.name + "-linux-i386")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_the_list_names_each_archive_and_its_digest(self):
        self.assertEqual(sorted(os.listdir(DIST)), sorted(os.path.basename(p) for p in (self.linux, self.windows,
                                                                                          self.sums)))
        with open(self.sums, encoding="ascii") as f:
            lines = f.read().splitlines()
        listed = {}
        for line in lines:
            digest, name = re.fullmatch(r"([0-9a-f]{64})  (\S+)", line).groups()
            listed[name] = digest
        self.assertEqual(sorted(listed), sorted(os.path.basename(p) for p in (self.linux, self.windows)))
        for name, digest in listed.items():
            with self.subTest(name), open(os.path.join(DIST, name), "rb") as f:
                self.assertEqual(hashlib.sha256(f.read()).hexdigest(), digest)
        # As a user checks it.
        check = subprocess.run(["sha256sum", "-c", os.path.basename(self.sums)], cwd=DIST, capture_output=True,
                               text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

    def test_named_after_the_version_and_the_commit(self):
        version = subprocess.run([os.path.join(self.unpacked, "lamps-stats"), "--version"], capture_output=True,
                                 text=True, check=True).stdout
        program, number, commit = version.split()
        self.assertEqual(self.name, f"lamps-{number}-{commit}")
        self.assertEqual(commit, built_commit())

    def test_each_archive_holds_one_folder_of_the_programs_and_their_text(self):
        # Every member carries the time of the commit and owner 0.
        commit_time = int(subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%ct"], capture_output=True,
                                         text=True, check=True).stdout)
        with tarfile.open(self.linux) as archive:
            members = archive.getmembers()
        folder = self.name + "-linux-i386"
        self.assertEqual([(m.name, m.mode) for m in members],
                         [(f"{folder}/{name}" if name else folder, mode) for name, mode in LINUX_LISTING])
        for member in members:
            self.assertEqual((member.uid, member.gid, member.uname, member.gname, member.mtime),
                             (0, 0, "", "", commit_time), member.name)
            self.assertEqual(member.isdir(), member.name == folder, member.name)
        with zipfile.ZipFile(self.windows) as archive:
            entries = archive.infolist()
            text = archive.read(self.name + "-windows-i686/README.txt")
        self.assertEqual([(entry.filename, entry.external_attr >> 16) for entry in entries],
                         [(f"{self.name}-windows-i686/{name}", mode) for name, mode in WINDOWS_LISTING])
        # A zip keeps a time to two seconds: an odd second reads back as the even one before it.
        stamp = time.gmtime(commit_time)[:5] + (time.gmtime(commit_time)[5] // 2 * 2,)
        self.assertEqual({entry.date_time for entry in entries}, {stamp})
        # Each text says how to run the programs and where the results go, and names the bundle.
        with open(os.path.join(self.unpacked, "README.txt"), encoding="utf-8") as f:
            linux_text = f.read()
        for what, content, words in [
                ("linux", linux_text, ["./lamps ", "./lamps-stats ", "--out", "standard output", "scripts/table.py"]),
                ("windows", text.decode("utf-8"), ["lamps.exe ", "lamps-stats.exe ", "--out", "console",
                                                   "scripts/table.py"])]:
            with self.subTest(what):
                self.assertIn(self.name, content)
                for word in words:
                    self.assertIn(word, content)
                self.assertNotRegex(content, r"@[A-Z]+@")  # every placeholder filled
        self.assertTrue(all(line.endswith(b"\r") for line in text.split(b"\n")[:-1]), "CR LF line ends")
        self.assertTrue(text.endswith(b"\r\n"))
        self.assertNotIn(b"\r", linux_text.encode())

    def test_the_linux_programs_are_static_i386(self):
        for name in ("lamps", "lamps-stats"):
            with self.subTest(name):
                path = os.path.join(self.unpacked, name)
                header = subprocess.run(["readelf", "-hlW", path], capture_output=True, text=True, check=True).stdout
                self.assertRegex(header, r"Class:\s+ELF32")
                self.assertRegex(header, r"Machine:\s+Intel 80386")
                self.assertNotIn("INTERP", header)  # no dynamic loader to find
                dynamic = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True).stdout
                self.assertNotIn("NEEDED", dynamic)

    def test_the_windows_programs_need_only_windows_own_libraries(self):
        with zipfile.ZipFile(self.windows) as archive, tempfile.TemporaryDirectory() as folder:
            archive.extractall(folder)
            for name in ("lamps.exe", "lamps-stats.exe"):
                with self.subTest(name):
                    dump = subprocess.run(["objdump", "-p", os.path.join(folder, self.name + "-windows-i686", name)],
                                          capture_output=True, text=True, check=True).stdout
                    self.assertIn("file format pei-i386", dump)
                    dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", dump)}
                    self.assertTrue(dlls, dump)
                    self.assertLessEqual(dlls, SYSTEM_DLLS)

    def test_packing_again_gives_the_same_bytes(self):
        # By a packer whose umask lets nobody else read what it makes.
        with tempfile.TemporaryDirectory() as folder:
            again = os.path.join(folder, "dist")
            subprocess.run(["bash", os.path.join(ROOT, "scripts", "dist.sh"), STATIC_BUILD, WINDOWS_BUILD, again],
                           check=True, capture_output=True, preexec_fn=lambda: os.umask(0o077))
            with open(self.sums, encoding="ascii") as before, \
                    open(os.path.join(again, os.path.basename(self.sums)), encoding="ascii") as after:
                self.assertEqual(after.read(), before.read())


class EmptyRoot(unittest.TestCase):
    """Each Linux program alone in a root of its own, as on a system with no 32-bit library."""

    @classmethod
    def setUpClass(cls):
        cls.name = bundle_name()
        cls.folder = tempfile.mkdtemp()
        with tarfile.open(os.path.join(DIST, cls.name + "-linux-i386.tar.gz")) as archive:
            archive.extractall(cls.folder, filter="tar")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def in_empty_root(self, program, *arguments):
        root = tempfile.mkdtemp(dir=self.folder)
        shutil.copy2(os.path.join(self.folder, self.name + "-linux-i386", program), root)
        self.assertEqual(os.listdir(root), [program])
        try:
            proc = subprocess.run(["chroot", root, "/" + program, *arguments], stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=300)
        except PermissionError as e:
            self.skipTest(f"chroot is not permitted here: {e}")
        if proc.returncode == 125 and b"Operation not permitted" in proc.stderr:
            self.skipTest("chroot is not permitted here (run as root)")
        return proc

    def test_the_report_prints_every_row(self):
        proc = self.in_empty_root("lamps")
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        self.assertTrue(proc.stdout.endswith(LEGEND), proc.stdout)
        lines = proc.stdout[:-len(LEGEND)].removesuffix(b"\r\n").split(b"\r\n")
        self.assertEqual(len(lines), len(ROWS), proc.stdout)
        for line, (name, label, rule) in zip(lines, ROWS):
            with self.subTest(name):
                match = row_pattern(label, rule).fullmatch(line)
                self.assertIsNotNone(match, line)
                footprint = int(match[2]) if "added" in rule else rule["fixed"]
                self.assertEqual(int(match.groups()[-1]), lamps(int(match[1]), footprint), line)

    def test_lamps_stats_verifies_every_row(self):
        proc = self.in_empty_root("lamps-stats", "--verify-only", "--format", "json")
        self.assertEqual((proc.returncode, proc.stderr), (0, b""), proc.stderr)
        document = json.loads(proc.stdout)
        for row in document["rows"]:
            with self.subTest(row["name"]):
                expected = ("not_verified",) if row["kind"] == "floor" else ("verified", "unsupported")
                self.assertIn(row["status"], expected, row["problem"])
        self.assertEqual(len([row for row in document["rows"] if row["kind"] == "report"]), 10)
        context = document["context"]
        self.assertEqual(context["os"], {"name": "Linux", "version": os.uname().release, "wine": None})
        self.assertGreaterEqual(context["logical_cpus"], 1)
        self.assertEqual(context["build"]["commit"], self.name.split("-", 2)[2])
        # And the console table, as a user first sees it.
        proc = self.in_empty_root("lamps-stats", "--verify-only")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn(b"\nBIN$ ", proc.stdout)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
