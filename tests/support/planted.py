"""The planted routines' list (tests/contract/planted.def), as the Python tests read it: each
routine's name, the CPU features its mistake needs, what lamps-stats' contract checker says of
it and what the bare machine's check says. A * in a message stands for any text."""

import os
import re

PLANTED_DEF = os.path.join(os.path.dirname(__file__), "..", "contract", "planted.def")

_STRING = r'"(?:[^"\\]|\\.)*"'
_ENTRY = re.compile(r"^PLANTED\(\s*(\w+),\s*([^,]+?),\s*((?:%s\s*)+),\s*((?:%s\s*)+)(?:,[^)]*)?\)" % (_STRING, _STRING),
                    re.M)


def _literal(strings):
    """The text of adjacent C string literals, their escapes read."""
    text = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', strings))
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t"}.get(m[1], m[1]), text)


def planted(path=PLANTED_DEF):
    """[(name, needs, message, bare)] in the list's order; needs as cpu.h names them
    ("cpu_avx2"), or "0"."""
    with open(path) as f:
        text = f.read()
    return [(m[1], m[2].strip(), _literal(m[3]), _literal(m[4])) for m in _ENTRY.finditer(text)]


def pattern(message):
    """A regular expression that matches a message as the list writes it, whole."""
    return "^" + ".*".join(re.escape(part) for part in message.split("*")) + "$"


def feature_names(needs):
    """The features' names as lamps-stats writes them ("AVX512F"), of a needs column."""
    return ", ".join(name.strip()[len("cpu_"):].upper() for name in needs.split("|") if name.strip() != "0")
