"""scripts/wine-run.sh, the Wine runner of the Windows build and of docs/windows.md: it makes and
replaces only prefixes of its own, so that a program or a folder named where the prefix goes by
mistake is left as it was, with one line and status 2. (Making a prefix and running under it are
what make test-windows does.)
"""

import os
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(__file__)
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "wine-run.sh")


class Prefix(unittest.TestCase):
    def test_what_is_no_prefix_of_its_own_is_left_as_it_was(self):
        with tempfile.TemporaryDirectory() as folder:
            program = os.path.join(folder, "lamps.exe")
            with open(program, "w") as file:
                file.write("the program")
            foreign = os.path.join(folder, "work")
            os.mkdir(foreign)
            with open(os.path.join(foreign, "notes"), "w") as file:
                file.write("the user's")
            for prefix in (program, foreign):
                with self.subTest(os.path.basename(prefix)):
                    before = sorted(os.listdir(folder))
                    proc = subprocess.run(["sh", SCRIPT, prefix, program], capture_output=True, text=True,
                                          timeout=60)
                    self.assertEqual(proc.returncode, 2)
                    self.assertEqual(proc.stderr.splitlines(),
                                     ["%s: %s is no Wine prefix made by this script: name a new folder as PREFIX"
                                      % (SCRIPT, prefix)])
                    self.assertEqual(sorted(os.listdir(folder)), before)
            with open(program) as file:
                self.assertEqual(file.read(), "the program")
            self.assertEqual(os.listdir(foreign), ["notes"])


if __name__ == "__main__":
    unittest.main()
