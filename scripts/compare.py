#!/usr/bin/python3
"""Compares two saved lamps-stats runs, routine by routine: is the new one faster, slower, or is
the difference noise?

    scripts/compare.py BASE.json NEW.json

One line per routine measured in both runs (matched by name): the minimum and median cycles per
iteration of each, the change of the medians in percent, and the p-value of a two-sided
Mann-Whitney U test over the two runs' samples (one per repetition). A change counts as real
where p < 0.05 and the medians differ by more than 1 %: the test says the two sets of samples
differ, the threshold that they differ by enough to matter. Routines in only one run, or not
measured in one, are listed after the table. Exit status 0; 2 for a file that is missing, not
JSON or not a lamps-stats run; 1 when the comparison cannot be written (a reader that has gone
away, as with | head, is no failure). Needs Debian's python3-scipy: run it with /usr/bin/python3.
"""

import errno
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lamps_run  # noqa: E402

SIGNIFICANCE = 0.05   # p below this: the samples differ
THRESHOLD_PCT = 1.0   # and the medians by more than this: a real change


def p_value(base, new):
    """Two-sided Mann-Whitney U test; 1.0 where it cannot tell (all samples alike)."""
    from scipy.stats import mannwhitneyu
    p = mannwhitneyu(base, new, alternative="two-sided").pvalue
    return 1.0 if p != p else float(p)  # NaN where every sample is the same value


def compare_row(base, new):
    """(change of the medians in percent or None, p, verdict: "faster", "slower" or "")."""
    p = p_value(base.samples, new.samples)
    b, n = base.median, new.median
    if b <= 0:
        return None, p, ""  # a percentage of a median at or below 0 means nothing
    change = (n - b) / b * 100
    real = p < SIGNIFICANCE and abs(change) > THRESHOLD_PCT
    return change, p, ("slower" if change > 0 else "faster") if real else ""


def report(base_run, new_run):
    """The comparison as lines of text."""
    lines = [f"base  {base_run.path}", f"      {base_run.context.summary()}",
             f"new   {new_run.path}", f"      {new_run.context.summary()}"]
    if base_run.context.cpu and new_run.context.cpu and base_run.context.cpu != new_run.context.cpu:
        lines.append("note: the runs are from different CPUs")
    for label, run in (("base", base_run), ("new", new_run)):
        if run.context.clock_changed:
            lines.append(f"note: the core clock changed during the {label} run "
                         f"({run.context.core_cycles_text()} core cycles per tick)")
    lines.append("")

    compared, not_compared = [], []
    new_names = {row.name for row in new_run.rows}
    for base in base_run.rows:
        new = new_run.row(base.name)
        if new is None:
            continue
        if base.measured and new.measured:
            compared.append((base, new) + compare_row(base, new))
        else:
            if (base.status, base.problem) == (new.status, new.problem):
                not_compared.append(f"{base.name}: {_status(base)} in both")
            else:
                not_compared.append(f"{base.name}: {_status(base)} in base, {_status(new)} in new")
    only_base = [row.name for row in base_run.rows if row.name not in new_names]
    base_names = {row.name for row in base_run.rows}
    only_new = [row.name for row in new_run.rows if row.name not in base_names]

    if compared:
        width = max(len("routine"), *(len(base.name) for base, *_ in compared))
        figure = 9
        lines.append(f"{'':{width}}  {'base':^{2 * figure + 1}}  {'new':^{2 * figure + 1}}".rstrip())
        lines.append(f"{'routine':<{width}}  {'min':>{figure}} {'median':>{figure}}  "
                     f"{'min':>{figure}} {'median':>{figure}}  {'change':>8}  {'p':>7}")
        for base, new, change, p, verdict in compared:
            change_text = ("n/a" if change is None else "0.0 %" if round(change, 1) == 0
                           else f"{change:+.1f} %")
            p_text = "<0.001" if p < 0.001 else f"{p:.3f}"
            line = (f"{base.name:<{width}}  {base.min:>{figure}.2f} {base.median:>{figure}.2f}  "
                    f"{new.min:>{figure}.2f} {new.median:>{figure}.2f}  {change_text:>8}  {p_text:>7}")
            lines.append((line + "  " + verdict) if verdict else line)
    else:
        lines.append("No routine is measured in both runs.")

    if only_base or only_new or not_compared:
        lines.append("")
    if only_base:
        lines.append("Only in base: " + ", ".join(only_base))
    if only_new:
        lines.append("Only in new:  " + ", ".join(only_new))
    if not_compared:
        lines.append("Not measured in both:")
        lines += ["  " + entry for entry in not_compared]

    lines.append("")
    lines.append("Cycles per iteration (TSC ticks). change: of the medians. p: two-sided Mann-Whitney U")
    lines.append(f"test over the two runs' samples. faster, slower: p < {SIGNIFICANCE:g} and the medians "
                 f"differ by more than {THRESHOLD_PCT:g} %.")
    return lines


def _status(row):
    return row.status + (f" ({row.problem})" if row.problem and not row.measured else "")


def write_out(program, text):
    """Writes text and a line end to standard output. A reader that has gone away (| head) ends
    the output quietly; any other failure (a full disc, a closed standard output) ends the
    script with one line on stderr and status 1."""
    try:
        if sys.stdout is None:  # started with standard output closed
            raise OSError(errno.EBADF, os.strerror(errno.EBADF))
        sys.stdout.write(text + "\n")
        sys.stdout.flush()
    except OSError as e:
        if sys.stdout is not None:
            # What could not be written stays buffered; Python would try it again on the way
            # out and complain a second time.
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        if isinstance(e, BrokenPipeError):
            return
        print(f"{program}: cannot write the comparison: {e.strerror or e}", file=sys.stderr)
        sys.exit(1)


def main():
    program = "compare.py"
    arguments = sys.argv[1:]
    if any(a in ("-h", "--help") for a in arguments):
        write_out(program, __doc__.strip())
        return
    if len(arguments) != 2:
        lamps_run.fail(program, "usage: compare.py BASE.json NEW.json")
    try:
        base_run, new_run = (lamps_run.load(path) for path in arguments)
    except lamps_run.RunError as e:
        lamps_run.fail(program, str(e))
    try:
        lines = report(base_run, new_run)
    except ImportError:
        lamps_run.fail(program, "needs SciPy: install python3-scipy and run with /usr/bin/python3")
    write_out(program, "\n".join(lines))


if __name__ == "__main__":
    main()
