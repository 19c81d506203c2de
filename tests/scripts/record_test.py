"""The record of every machine: scripts/record.py (make record), which picks the quietest CPU,
runs lamps-stats there, names the run after its machine and keeps or replaces the run of that
machine, and scripts/machines.py (make machines), which writes the page of every run and its
picture. Run as a user runs them, on fixture runs made from tests/scripts/data/run-figures.json
(a run of lamps-stats 2.0, see scripts_test.py), and with a stand-in for lamps-stats that
answers the pilots with the figures a test gives each CPU and writes a fixture run as its run:
nothing here depends on the machine it runs on, whose CPUs serve only as the numbers the
record script may choose among (its affinity). Run with /usr/bin/python3, which has matplotlib.
"""

import copy
import json
import os
import re
import stat
import subprocess
import sys
import tempfile
import textwrap
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
SCRIPTS = os.path.join(ROOT, "scripts")
FIGURES_RUN = os.path.join(HERE, "data", "run-figures.json")
sys.path.insert(0, SCRIPTS)
import record  # noqa: E402

SVG = "{http://www.w3.org/2000/svg}"
EXTENSIONS = ["SSE2", "SSE3", "SSSE3", "SSE4.1", "SSE4.2", "POPCNT", "MOVBE", "BMI1", "BMI2", "AVX", "AVX2",
              "AVX512F", "AVX512DQ", "AVX512BW", "AVX512VL", "AVX512VBMI", "AVX512VBMI2", "AVX512BITALG", "GFNI"]


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def machine_run(vendor="AuthenticAMD", family=26, model=2, hypervisor="KVMKVMKVM", commit="1a2b3c4",
                date="2026-12-31T18:42:04Z", cpu="AMD EPYC", extensions=EXTENSIONS):
    """run-figures.json as a run of the machine and build given (hypervisor None: a bare machine)."""
    run = load(FIGURES_RUN)
    context = run["context"]
    context.update(cpu=cpu, date=date, hypervisor=hypervisor is not None, hypervisor_vendor=hypervisor,
                   extensions=extensions)
    context["cpuid"].update(vendor=vendor, family=family, model=model)
    context["build"]["commit"] = commit
    return run


def with_digest(run, name, digest):
    run = copy.deepcopy(run)
    next(row for row in run["rows"] if row["name"] == name)["digest"] = digest
    return run


# The stand-in for lamps-stats. --verify-only writes FAKE_RUN to standard output and ends with
# FAKE_VERIFY_STATUS. A pilot (a run with --filter) answers with the median throughput
# FAKE_SCORES gives its CPU in its pass (the count of pilots that CPU has had), a third to each of
# the three rows; the run (no --filter) writes FAKE_RUN to --out with its CPU as cpu_pinned, and
# ends with FAKE_STATUS. Every command line goes to FAKE_LOG, one JSON list a line.
FAKE_STATS = textwrap.dedent("""\
    import json, os, sys
    arguments = sys.argv[1:]
    with open(os.environ["FAKE_LOG"], "a") as log:
        log.write(json.dumps(arguments) + "\\n")
    option = lambda name: arguments[arguments.index(name) + 1] if name in arguments else None
    if "--verify-only" in arguments:
        with open(os.environ["FAKE_RUN"]) as f:
            print(f.read())
        sys.exit(int(os.environ.get("FAKE_VERIFY_STATUS", "0")))
    cpu = int(option("--cpu"))
    if option("--filter") is not None:
        if os.environ.get("FAKE_PILOT_STATUS"):
            print("lamps-stats: --cpu %d: not allowed" % cpu, file=sys.stderr)
            sys.exit(int(os.environ["FAKE_PILOT_STATUS"]))
        with open(os.environ["FAKE_LOG"]) as log:
            passes = sum(1 for line in log if "--filter" in json.loads(line) and ["--cpu", str(cpu)] ==
                         json.loads(line)[0:2])
        score = json.loads(os.environ["FAKE_SCORES"])[str(cpu)][passes - 1]
        rows = [{"name": name, "status": "measured", "figures": {"throughput": {"median": score / 3}}}
                for name in ("BIN$", "Tessivane", "dw2binstr")]
        print(json.dumps({"program": "lamps-stats", "context": {}, "rows": rows}))
        sys.exit(0)
    print("round 41 of 41", file=sys.stderr)
    with open(os.environ["FAKE_RUN"]) as f:
        run = json.load(f)
    run["context"]["cpu_pinned"] = cpu
    with open(option("--out"), "w") as f:
        json.dump(run, f)
    sys.exit(int(os.environ.get("FAKE_STATUS", "0")))
    """)


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="record-test-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.folder])
        self.runs = os.path.join(self.folder, "runs")
        os.mkdir(self.runs)
        self.fake = os.path.join(self.folder, "lamps-stats")
        with open(self.fake, "w") as f:
            f.write(f"#!{sys.executable}\n" + FAKE_STATS)
        os.chmod(self.fake, 0o755)
        self.log = os.path.join(self.folder, "log")

    def write(self, path, content):
        with open(path, "w", encoding="utf-8") as f:
            f.write(content if isinstance(content, str) else json.dumps(content))
        return path

    def record(self, run, *arguments, cpus=None, scores=None, status=0, pilot_status=None, verify_status=0):
        """record.py with the stand-in writing `run`; cpus: the affinity to give it (default
        this process's); scores: each CPU's pilot figures by pass (default the same for all)."""
        cpus = sorted(cpus or os.sched_getaffinity(0))
        scores = scores or {cpu: [30.0] * 5 for cpu in cpus}
        if os.path.exists(self.log):
            os.unlink(self.log)
        env = dict(os.environ, FAKE_LOG=self.log, FAKE_RUN=self.write(os.path.join(self.folder, "run.json"), run),
                   FAKE_SCORES=json.dumps({str(cpu): values for cpu, values in scores.items()}),
                   FAKE_STATUS=str(status), FAKE_VERIFY_STATUS=str(verify_status))
        if pilot_status is not None:
            env["FAKE_PILOT_STATUS"] = str(pilot_status)
        return subprocess.run([sys.executable, os.path.join(SCRIPTS, "record.py"), "--stats", self.fake,
                               "--runs", self.runs, *arguments], capture_output=True, text=True, timeout=120,
                              env=env, preexec_fn=lambda: os.sched_setaffinity(0, cpus))

    def calls(self):
        with open(self.log) as f:
            return [json.loads(line) for line in f]

    def listing(self):
        return sorted(os.listdir(self.runs))


def allowed(fewest):
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < fewest:
        raise unittest.SkipTest(f"this process may use {len(cpus)} CPU{'s' if len(cpus) != 1 else ''}, the test "
                                f"needs {fewest} to choose among")
    return cpus


class RecordNameTest(unittest.TestCase):
    def test_a_run_is_named_by_its_cpuid_signature_and_hypervisor(self):
        import lamps_run
        cases = [
            ("AMD under KVM", machine_run(), "amd-26-2-kvm"),
            ("Intel under Hyper-V", machine_run("GenuineIntel", 6, 143, "Microsoft Hv"), "intel-6-143-hyperv"),
            ("VMware", machine_run("GenuineIntel", 6, 85, "VMwareVMware"), "intel-6-85-vmware"),
            ("a bare machine", machine_run(family=23, model=1, hypervisor=None), "amd-23-1"),
            ("a hypervisor of another name", machine_run(hypervisor="Acme V/M 2"), "amd-26-2-acmevm2"),
            ("a hypervisor that names none", machine_run(hypervisor=""), "amd-26-2-vm"),
            ("Zhaoxin, whose vendor string is padded", machine_run("  Shanghai  ", 7, 59, None), "zhaoxin-7-59"),
            ("a vendor of another name", machine_run("Foo-Bar Chips", 5, 8, None), "foobarchips-5-8"),
        ]
        older = machine_run(family=25, model=97)
        del older["context"]["hypervisor_vendor"]
        cases.append(("a run of a lamps-stats that did not name the hypervisor", older, "amd-25-97-vm"))
        for what, run, name in cases:
            with self.subTest(what):
                self.assertEqual(record.machine_name(lamps_run.Run("run.json", run)), name)
        for what, cpuid in [("no CPUID", None), ("no model", {"vendor": "AuthenticAMD", "family": 23}),
                            ("a family that is no number", {"vendor": "AuthenticAMD", "family": "23", "model": 1})]:
            with self.subTest(what):
                run = machine_run()
                run["context"]["cpuid"] = cpuid
                with self.assertRaisesRegex(record.RecordError, r"^run\.json: the run gives no CPUID vendor"):
                    record.machine_name(lamps_run.Run("run.json", run))


class RecordScriptTest(Folder):
    def assert_done(self, result, action, name="amd-26-2-kvm"):
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stdout, rf"^{re.escape(os.path.join(self.runs, name))}\.json: {action}, .+\n$")
        self.assertEqual([f for f in os.listdir(self.runs) if f.startswith(".")], [])

    def test_the_quietest_cpu_of_those_allowed_is_picked(self):
        cpus = allowed(2)
        # Among CPUs given to it as the first two allowed here; the others would score lower
        # still, and are not tried.
        low, high = cpus[0], cpus[1]
        others = {cpu: [1.0, 1.0] for cpu in cpus[2:]}
        cases = [
            ("the lower figures win", {low: [40.0, 41.0], high: [30.0, 31.0]}, high),
            ("a CPU disturbed in one pass is not quiet", {low: [40.0, 41.0], high: [20.0, 45.0]}, low),
            ("level: the lower-numbered", {low: [30.0, 30.0], high: [30.0, 30.0]}, low),
        ]
        for what, scores, chosen in cases:
            with self.subTest(what):
                result = self.record(machine_run(), cpus=[low, high], scores={**scores, **others})
                self.assert_done(result, "written")
                calls = self.calls()
                # What the run will be of first, then the pilots and the run.
                self.assertEqual(calls[0], ["--verify-only", "--format", "json"])
                pilots, runs = calls[1:-1], calls[-1:]
                # Two passes over the allowed CPUs, in order, each a short run of three rows.
                self.assertEqual([call[:2] for call in pilots], [["--cpu", str(cpu)] for cpu in (low, high) * 2])
                for call in pilots:
                    self.assertEqual(call[2:], ["--repetitions", "5", "--filter", r"^(BIN\$|Tessivane|dw2binstr)$",
                                                "--format", "json"])
                # Then one default run of every row, pinned there.
                self.assertEqual(runs[0][:4], ["--cpu", str(chosen), "--format", "json"])
                self.assertEqual(runs[0][4], "--out")
                self.assertEqual(len(runs[0]), 6)
                self.assertIn(f"CPU {chosen}, the quietest", result.stderr)
                self.assertEqual(load(os.path.join(self.runs, "amd-26-2-kvm.json"))["context"]["cpu_pinned"], chosen)
                os.unlink(os.path.join(self.runs, "amd-26-2-kvm.json"))
        # The pilots' length and passes as asked.
        result = self.record(machine_run(), "--pilot-repetitions", "3", "--pilot-passes", "1", cpus=[low, high])
        self.assert_done(result, "written")
        self.assertEqual([call[:4] for call in self.calls()[1:-1]],
                         [["--cpu", str(cpu), "--repetitions", "3"] for cpu in (low, high)])

    def test_with_one_cpu_allowed_no_pilot_is_run(self):
        cpu = sorted(os.sched_getaffinity(0))[-1]
        result = self.record(machine_run(), cpus=[cpu])
        self.assert_done(result, "written")
        self.assertEqual([call[:2] for call in self.calls()], [["--verify-only", "--format"], ["--cpu", str(cpu)]])

    def test_a_run_replaces_the_machines_run_only_where_the_build_changed(self):
        cpu = sorted(os.sched_getaffinity(0))[:1]
        first = machine_run()
        cases = [
            # (what, the new run, options, what is done, words of why, whether the file is the new run)
            ("the same build", first, [], "kept", "the same build (lamps-stats 2.0 1a2b3c4, every routine's bytes "
                                                  "the same) is recorded there; --replace replaces it", False),
            ("the same build, --replace", first, ["--replace"], "replaced", "--replace", True),
            ("another commit", machine_run(commit="5e6f7a8"), [], "replaced",
             "the build changed: commit 1a2b3c4 to 5e6f7a8", True),
            ("a routine's bytes", with_digest(first, "Tessivane", "ab" * 32), [], "replaced",
             "the build changed: 1 routine bytes: Tessivane", True),
            ("a routine added", dict(first, rows=first["rows"] + [dict(first["rows"][0], name="dw2binNew")]), [],
             "replaced", "the build changed: 1 routine added: dw2binNew", True),
            ("a routine dropped", dict(first, rows=first["rows"][1:]), [], "replaced",
             "the build changed: 1 routine dropped: BIN$", True),
            ("another version", dict(first, context=dict(first["context"], build={"version": "2.1",
                                                                                  "commit": "1a2b3c4"})),
             [], "replaced", "the build changed: lamps-stats 2.0 to 2.1", True),
            # The same machine measured on another day: no reason to replace.
            ("the same build on another date", machine_run(date="2027-01-02T10:00:00Z"), [], "kept", "the same build",
             False),
        ]
        for what, new, options, action, why, replaced in cases:
            with self.subTest(what):
                path = self.write(os.path.join(self.runs, "amd-26-2-kvm.json"), first)
                with open(path, "rb") as f:
                    before = f.read()
                result = self.record(new, *options, cpus=cpu)
                self.assert_done(result, action)
                self.assertIn(why, result.stdout)
                self.assertEqual(self.listing(), ["amd-26-2-kvm.json"])
                with open(path, "rb") as f:
                    after = f.read()
                if replaced:
                    self.assertEqual(json.loads(after)["rows"], new["rows"])
                    self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o666 & ~umask())
                else:
                    self.assertEqual(after, before)
                    # Known to be kept from the verification alone: nothing was timed.
                    self.assertEqual(self.calls(), [["--verify-only", "--format", "json"]])
        # Another machine's run stands beside it.
        result = self.record(machine_run("GenuineIntel", 6, 143, "KVMKVMKVM"), cpus=cpu)
        self.assert_done(result, "written", "intel-6-143-kvm")
        self.assertEqual(self.listing(), ["amd-26-2-kvm.json", "intel-6-143-kvm.json"])

    def test_a_run_of_an_older_lamps_stats_is_replaced_as_one_it_cannot_compare(self):
        cpu = sorted(os.sched_getaffinity(0))[:1]
        for what, change, why in [
            ("no commit", lambda run: run["context"].pop("build"), "the old run names no commit"),
            ("commit unknown", lambda run: run["context"]["build"].update(commit="unknown"),
             "the old run names no commit"),
            ("no digests", lambda run: [row.pop("digest") for row in run["rows"]], "the old run has no digests"),
        ]:
            with self.subTest(what):
                old = machine_run()
                change(old)
                self.write(os.path.join(self.runs, "amd-26-2-kvm.json"), old)
                result = self.record(machine_run(), cpus=cpu)
                self.assert_done(result, "replaced")
                self.assertIn(why, result.stdout)

    def test_a_file_that_is_no_run_of_the_machine_is_kept_unless_replace(self):
        cpu = sorted(os.sched_getaffinity(0))[:1]
        for what, content, message in [
            ("not JSON", "half a run", "not JSON"),
            ("not a run", "[]", "not a lamps-stats run"),
            ("another machine's run", json.dumps(machine_run(family=25, model=97)), "a run of amd-25-97-kvm, not "
                                                                                    "amd-26-2-kvm"),
        ]:
            with self.subTest(what):
                path = self.write(os.path.join(self.runs, "amd-26-2-kvm.json"), content)
                result = self.record(machine_run(), cpus=cpu)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertIn(message, result.stderr)
                self.assertTrue(result.stderr.endswith("not replaced (--replace replaces it)\n"), result.stderr)
                with open(path) as f:
                    self.assertEqual(f.read(), content)
                self.assertEqual(self.listing(), ["amd-26-2-kvm.json"])
                result = self.record(machine_run(), "--replace", cpus=cpu)
                self.assert_done(result, "replaced")
                self.assertEqual(load(path)["rows"], machine_run()["rows"])

    def test_a_folder_in_the_runs_place_is_left_as_it_is(self):
        cpu = sorted(os.sched_getaffinity(0))[:1]
        os.mkdir(os.path.join(self.runs, "amd-26-2-kvm.json"))
        for options, message in [([], "not replaced (--replace replaces it)\n"), (["--replace"], "cannot write: ")]:
            with self.subTest(options=options):
                result = self.record(machine_run(), *options, cpus=cpu)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1 if not options else 3, result.stderr)
                self.assertIn(message, result.stderr.splitlines()[-1] + "\n")
                self.assertEqual(self.listing(), ["amd-26-2-kvm.json"])
                self.assertEqual(os.listdir(os.path.join(self.runs, "amd-26-2-kvm.json")), [])

    def test_failures_save_nothing(self):
        cpus = sorted(os.sched_getaffinity(0))
        wrong = machine_run()
        wrong["rows"][1].update(status="wrong", figures=None, problem="0x00000001 gives the wrong text")
        cases = [
            ("a row failed verification", wrong, {"verify_status": 1}, cpus[:1], 1,
             "record.py: not recorded: pbin2 failed verification (lamps-stats ended with status 1)\n"),
            ("a row found wrong while timed", wrong, {"status": 1}, cpus[:1], 1,
             "record.py: not recorded: pbin2 failed verification (lamps-stats ended with status 1)\n"),
            ("the verification failed otherwise", machine_run(), {"verify_status": 3}, cpus[:1], 1,
             "record.py: not recorded: lamps-stats --verify-only ended with status 3\n"),
            ("lamps-stats failed", machine_run(), {"status": 3}, cpus[:1], 1,
             "record.py: not recorded: lamps-stats ended with status 3\n"),
            ("a run that cannot be named", dict(machine_run(), context=dict(machine_run()["context"], cpuid=None)),
             {}, cpus[:1], 2, "the run gives no CPUID vendor, family and model to name its machine by\n"),
        ]
        if len(cpus) >= 2:
            cases.append(("a pilot failed", machine_run(), {"pilot_status": 2}, cpus[:2], 1,
                          f"record.py: the pilot on CPU {cpus[0]} failed: lamps-stats ended with status 2 "
                          f"(lamps-stats: --cpu {cpus[0]}: not allowed)\n"))
        for what, run, options, affinity, status, message in cases:
            with self.subTest(what):
                result = self.record(run, cpus=affinity, **options)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertTrue(result.stderr.endswith(message), result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(os.listdir(self.runs), [])

    def test_bad_arguments_are_refused_in_one_line(self):
        not_there = os.path.join(self.folder, "none")
        cases = [
            ("no folder", ["--stats", self.fake, "--runs", not_there], f"record.py: {not_there}: no such folder\n"),
            ("no program", ["--stats", not_there, "--runs", self.runs, "--pilot-passes", "1"], None),
            ("no --stats", ["--runs", self.runs], None),
            ("a pilot of no rounds", ["--stats", self.fake, "--runs", self.runs, "--pilot-repetitions", "0"], None),
            ("passes that are no number", ["--stats", self.fake, "--runs", self.runs, "--pilot-passes", "two"], None),
        ]
        for what, arguments, message in cases:
            with self.subTest(what):
                result = subprocess.run([sys.executable, os.path.join(SCRIPTS, "record.py"), *arguments],
                                        capture_output=True, text=True, timeout=60,
                                        env=dict(os.environ, FAKE_LOG=self.log))
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                if message:
                    self.assertEqual(result.stderr, message)
                self.assertEqual(os.listdir(self.runs), [])


def umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


class MachinesScriptTest(Folder):
    def machines(self, *arguments, picture="machines.png"):
        return subprocess.run([sys.executable, os.path.join(SCRIPTS, "machines.py"), "--runs", self.runs,
                               "--page", os.path.join(self.folder, "machines.md"),
                               "--picture", os.path.join(self.folder, picture), *arguments],
                              capture_output=True, text=True, timeout=120,
                              env=dict(os.environ, MPLCONFIGDIR=os.path.join(self.folder, "matplotlib")))

    def two_machines(self):
        """A newer run of this build (amd-26-2-kvm) and an older one of another (intel-6-143-kvm),
        whose Tessivane has other bytes and which ran dw2binVbmiGfni (unsupported in the other)."""
        amd = machine_run(commit="5e6f7a8", date="2027-01-02T10:00:00Z")
        intel = machine_run("GenuineIntel", 6, 143, "KVMKVMKVM", commit="1a2b3c4", date="2026-12-20T09:12:00Z",
                            cpu="Intel(R) Xeon(R) Platinum 8480+", extensions=EXTENSIONS[:15] + ["GFNI"])
        intel = with_digest(intel, "Tessivane", "ab" * 32)
        vbmi = next(row for row in intel["rows"] if row["name"] == "dw2binVbmiGfni")
        tessivane = next(row for row in intel["rows"] if row["name"] == "Tessivane")
        vbmi.update(status="measured", problem=None, figures=copy.deepcopy(tessivane["figures"]))
        self.write(os.path.join(self.runs, "amd-26-2-kvm.json"), amd)
        self.write(os.path.join(self.runs, "intel-6-143-kvm.json"), intel)
        return amd, intel

    @staticmethod
    def sections(text):
        """The page's sections: title -> the lines of its table, as lists of cells."""
        sections, title = {}, None
        for line in text.splitlines():
            if line.startswith("## "):
                title = line[3:]
                sections[title] = []
            elif line.startswith("|") and title:
                sections[title].append([cell.strip() for cell in line.strip("|").split(" | ")])
        return sections

    def test_a_table_per_figure_a_column_per_machine_a_row_per_routine(self):
        amd, intel = self.two_machines()
        result = self.machines()
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.folder, "machines.md"), encoding="utf-8") as f:
            text = f.read()
        sections = self.sections(text)
        self.assertEqual(list(sections), ["The machines", "Throughput", "Latency", "Bytes", "LAMPs", "The picture"])
        heads = ["routine", "AMD EPYC (amd-26-2-kvm, 5e6f7a8)",
                 "Intel(R) Xeon(R) Platinum 8480+ (intel-6-143-kvm, 1a2b3c4, older build)"]
        for title, key in [("Throughput", ("throughput", "p10")), ("Latency", ("latency", "p10")),
                           ("Bytes", None), ("LAMPs", ("throughput", "lamps_p10"))]:
            with self.subTest(title):
                rows = sections[title]
                self.assertEqual(rows[0], heads)
                self.assertEqual([cells[0] for cells in rows[2:]], [row["name"] for row in amd["rows"]])
                for cells in rows[2:]:
                    for cell, run in zip(cells[1:], (amd, intel)):
                        row = next(r for r in run["rows"] if r["name"] == cells[0])
                        mark = " [A]" if run is amd else " [B]"
                        if cells[0] == "Tessivane":
                            self.assertTrue(cell.endswith(mark), cell)
                            cell = cell[:-len(mark)]
                        if key is None:
                            expected = "n/a" if row["footprint"] is None else f"{row['footprint']:g}"
                        elif row["status"] == "unsupported":
                            expected = "not supported: needs AVX512VBMI"
                        else:
                            value = row["figures"][key[0]][key[1]]
                            expected = "n/a" if value is None else f"{value:.1f}"
                        self.assertEqual(cell.rstrip("*"), expected, (cells[0], run["context"]["cpu"]))
        # The machines: name, file, signature, hypervisor, extensions, build (the older one marked).
        machines = sections["The machines"]
        self.assertEqual(machines[0], ["machine", "file", "CPUID", "hypervisor", "extensions", "build", "run"])
        self.assertEqual([cells[:6] for cells in machines[2:]], [
            ["AMD EPYC", "[amd-26-2-kvm.json](runs/amd-26-2-kvm.json)", "AuthenticAMD family 26 model 2 stepping 1",
             "KVMKVMKVM", ", ".join(EXTENSIONS), "lamps-stats 2.0 5e6f7a8"],
            ["Intel(R) Xeon(R) Platinum 8480+", "[intel-6-143-kvm.json](runs/intel-6-143-kvm.json)",
             "GenuineIntel family 6 model 143 stepping 1", "KVMKVMKVM", ", ".join(EXTENSIONS[:15] + ["GFNI"]),
             "lamps-stats 2.0 1a2b3c4 (older build)"],
        ])
        self.assertRegex(machines[2][6], r"^2027-01-02 10:00 UTC; Linux 7\.3\.0-fc-v793; 15 logical CPUs; pinned to "
                                         r"CPU 6; 1\.459 \(spread 2\.6 %\) core cycles per tick; 5 repetitions")
        self.assertIn("\nDifferent builds, [A], [B], ... by the digest of the routine's bytes: Tessivane.\n", text)
        self.assertIn("\n![Cycles against bytes, a panel per machine](machines.png)\n", text)
        with open(os.path.join(self.folder, "machines.png"), "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        # The same runs make the same page and picture again.
        with open(os.path.join(self.folder, "machines.png"), "rb") as f:
            picture = f.read()
        self.assertEqual(self.machines().returncode, 0)
        with open(os.path.join(self.folder, "machines.md"), encoding="utf-8") as f:
            self.assertEqual(f.read(), text)
        with open(os.path.join(self.folder, "machines.png"), "rb") as f:
            self.assertEqual(f.read(), picture)

    def test_the_picture_has_a_panel_per_machine(self):
        self.two_machines()
        result = self.machines(picture="machines.svg")
        self.assertEqual(result.returncode, 0, result.stderr)
        root = ElementTree.parse(os.path.join(self.folder, "machines.svg")).getroot()
        points = [g.get("id") for g in root.iter(SVG + "g") if (g.get("id") or "").startswith("run ")
                  and "/point:" in g.get("id")]
        self.assertEqual({point.split("/")[0] for point in points}, {"run 1", "run 2"})
        # The Intel ran dw2binVbmiGfni, the AMD did not.
        self.assertIn("run 2/point:dw2binVbmiGfni", points)
        self.assertNotIn("run 1/point:dw2binVbmiGfni", points)

    def test_only_a_run_made_before_the_latest_of_another_build_is_older(self):
        cases = [
            ("one build", [("a", "1a2b3c4", "2026-12-20"), ("b", "1a2b3c4", "2027-01-02")], []),
            ("the latest build last", [("a", "1a2b3c4", "2026-12-20"), ("b", "5e6f7a8", "2027-01-02")], ["a"]),
            ("the latest build first", [("a", "5e6f7a8", "2027-01-02"), ("b", "1a2b3c4", "2026-12-20"),
                                        ("c", "1a2b3c4", "2026-12-21")], ["b", "c"]),
        ]
        for what, runs, older in cases:
            with self.subTest(what):
                for name in os.listdir(self.runs):
                    os.unlink(os.path.join(self.runs, name))
                for name, commit, date in runs:
                    self.write(os.path.join(self.runs, f"{name}.json"), machine_run(commit=commit,
                                                                                     date=date + "T10:00:00Z"))
                self.assertEqual(self.machines().returncode, 0)
                with open(os.path.join(self.folder, "machines.md"), encoding="utf-8") as f:
                    heads = self.sections(f.read())["Throughput"][0][1:]
                self.assertEqual([head.split(" (")[1].split(",")[0] for head in heads if "older build" in head], older)

    def test_bad_runs_write_nothing(self):
        page = os.path.join(self.folder, "machines.md")
        lacking = machine_run()
        lacking["context"]["figures"] = ["throughput"]
        for row in lacking["rows"]:
            if row["figures"]:
                del row["figures"]["latency"]
        cases = [
            ("no runs", [], f"machines.py: {self.runs}: no runs (*.json) to make the page of\n"),
            ("a file that is no run", [("a.json", "[]")], "not a lamps-stats run"),
            ("a run without latency", [("a.json", json.dumps(lacking))], "no latency figure"),
        ]
        for what, files, message in cases:
            with self.subTest(what):
                for name in os.listdir(self.runs):
                    os.unlink(os.path.join(self.runs, name))
                for name, content in files:
                    self.write(os.path.join(self.runs, name), content)
                self.write(page, "the page as it was")
                result = self.machines()
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn(message, result.stderr)
                with open(page) as f:
                    self.assertEqual(f.read(), "the page as it was")
                self.assertEqual(sorted(os.listdir(self.folder)), ["lamps-stats", "machines.md", "runs"])

    def test_a_recorded_run_is_on_the_page(self):
        # make record as it runs: record.py, then machines.py over the folder.
        self.two_machines()
        result = self.record(machine_run(family=25, model=97, cpu="AMD Ryzen 9 7950X 16-Core Processor"),
                             cpus=sorted(os.sched_getaffinity(0))[:1])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.machines().returncode, 0)
        with open(os.path.join(self.folder, "machines.md"), encoding="utf-8") as f:
            heads = self.sections(f.read())["Latency"][0]
        # In the order of the files' names.
        self.assertEqual(heads[1:], ["AMD Ryzen 9 7950X 16-Core Processor (amd-25-97-kvm, 1a2b3c4, older build)",
                                     "AMD EPYC (amd-26-2-kvm, 5e6f7a8)",
                                     "Intel(R) Xeon(R) Platinum 8480+ (intel-6-143-kvm, 1a2b3c4, older build)"])


class CommittedPageTest(unittest.TestCase):
    def test_the_committed_page_is_what_the_committed_runs_make(self):
        # docs/machines.md is written from docs/runs/ and from nothing else; a change of the
        # scripts or the runs that is not written into it shows here (make machines writes it).
        runs = os.path.join(ROOT, "docs", "runs")
        if not os.path.isdir(runs):
            self.skipTest("no docs/runs")
        with tempfile.TemporaryDirectory() as folder:
            page = os.path.join(folder, "docs", "machines.md")
            os.mkdir(os.path.dirname(page))
            os.symlink(os.path.abspath(runs), os.path.join(folder, "docs", "runs"))
            result = subprocess.run([sys.executable, os.path.join(SCRIPTS, "machines.py"),
                                     "--runs", os.path.join(folder, "docs", "runs"), "--page", page,
                                     "--picture", os.path.join(folder, "docs", "machines.png")],
                                    capture_output=True, text=True, timeout=120,
                                    env=dict(os.environ, MPLCONFIGDIR=os.path.join(folder, "matplotlib")))
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(page, encoding="utf-8") as f:
                made = f.read()
        with open(os.path.join(ROOT, "docs", "machines.md"), encoding="utf-8") as f:
            self.assertEqual(f.read(), made, "docs/machines.md is not what docs/runs/ makes: run make machines")


if __name__ == "__main__":
    unittest.main()
