"""The report as the tests expect it, written out here as an independent check of the program's
own table: its rows in order, their labels and footprint rules, the legend, and the form of a
result line."""

import math
import re

# The report's rows in order: routine symbol, label text, and either the bytes added to the
# code span (allowance and table bytes) or, for a label that carries it, the fixed footprint.
ROWS = [
    ("BIN_dollar", " cycles timing BIN$     \t ", {"added": 2}),
    ("pbin2", " cycles timing pbin2     \t ", {"added": 4}),
    ("tsDw2Bin", " cycles timing tsDw2Bin\t ", {"added": 4 + 64}),
    ("tsDw2BinKR", " cycles timing tsDw2BinKR\t ", {"added": 4 + 64}),
    ("Tessivane", " cycles timing Tessivane\t ", {"added": 4 + 64}),
    ("BinTolvo", " cycles timing BinTolvo\t ", {"added": 4 + 64}),
    ("b2aHarnuAt", " cycles timing b2aHarnuAt\t ", {"added": 4 + 64}),
    ("QwordMmx", " cycles timing QwordMmx\t ", {"added": 4 + 16}),
    ("dw2binstr", " cycles timing dw2binstr\t ", {"added": 4}),
    ("dw2bin_ex", " cycles timing dw2bin_ex\t 2140 bytes\t", {"fixed": 2140}),
]

LEGEND = b"\r\n\nLAMPs = Lean And Mean Points = cycles * sqrt(size)\r\n"
ITERATIONS = 10_000_000


def row_pattern(label, rule):
    """One result line: cycles, the label, the footprint unless the label carries it, LAMPs."""
    pattern = rb"(-?\d+)" + re.escape(label.encode())
    if "added" in rule:
        pattern += rb"(\d+) bytes\t"
    return re.compile(pattern + rb"(-?\d+) LAMPs")


def lamps(cycles, footprint):
    return round(cycles * math.sqrt(footprint or 200))
