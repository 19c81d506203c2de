"""Independent readings of the built programs: their symbols and machine code (with nm and
objdump), the code spans and table bytes the routines' machine code shows, and the listings
the test programs print. The tests of every room read the binaries through these, never
through the figures a program computes of itself.

LAMPS names the report program, the binary read where none is given (build/lamps by default).
"""

import os
import re
import subprocess

LAMPS = os.environ.get("LAMPS", os.path.join(os.path.dirname(__file__), "..", "..", "build", "lamps"))


def run(command, text=True):
    return subprocess.run(command, check=True, capture_output=True, text=text).stdout


def is_pe(binary):
    return binary.lower().endswith(".exe")


def source_name(name, binary):
    """The name as the sources write it: 32-bit Windows symbols carry a leading underscore, and
    stdcall ones their argument bytes (_tsDw2Bin@8)."""
    return re.sub(r"@\d+$", "", name[1:]) if is_pe(binary) and name.startswith("_") else name


def defined_symbols(binary):
    """(address, kind, name) of the binary's defined symbols, named as in the sources."""
    listing = run(["nm", "--defined-only", binary]).splitlines()
    return [(int(address, 16), kind, source_name(name, binary))
            for address, kind, name in (line.split(maxsplit=2) for line in listing)]


def symbols(binary=None):
    """Defined symbols of the binary: name -> address."""
    return {name: address for address, _, name in defined_symbols(binary or LAMPS)}


def code_symbols(binary=None):
    """(address, name) of the binary's code symbols."""
    return [(address, name) for address, kind, name in defined_symbols(binary or LAMPS) if kind in "tTwW"]


INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t(.*)$")
FILLER = re.compile(r"^(?:\S+ )*nop\b|^xchg\s+ax,ax$|^lea\s+(e[sd]i),\[\1\+(?:eiz\*1\+)?0x0\]$|^int3$")


def disassemble(start, stop, binary=None):
    """(address, length, instruction) from start up to stop."""
    listing = run(["objdump", "-d", "-M", "intel", "--insn-width=16", "--start-address=%d" % start,
                   "--stop-address=%d" % stop, binary or LAMPS])
    result = []
    for line in listing.splitlines():
        match = INSTRUCTION.match(line)
        if match:
            result.append((int(match[1], 16), len(match[2].split()), " ".join(match[3].split())))
    return result


def code_span(name, table=None, binary=None):
    """Bytes from the routine's entry to the end of its last instruction before the filler that
    aligns whatever follows; its last instruction must be a return."""
    table = table or symbols(binary)
    start = table[name]
    # Where the next piece of code starts, whatever the routine's own end marker says.
    following = [a for a, other in code_symbols(binary) if a > start and other != name + "_end"]
    instructions = disassemble(start, min(following), binary)
    while instructions and FILLER.search(instructions[-1][2]):
        instructions.pop()
    address, length, last = instructions[-1]
    assert last.startswith("ret"), "%s ends with %r" % (name, last)
    return address + length - start


def code_bytes(start, binary):
    """Bytes from start to the end of the last instruction before the filler that aligns the next
    piece of code. A compiled function need not end with its return (a loop may sit after it)."""
    following = min(address for address, kind, _ in defined_symbols(binary)
                    if kind in "tTwW" and address > start)
    instructions = disassemble(start, following, binary)
    while instructions and FILLER.search(instructions[-1][2]):
        instructions.pop()
    address, length, _ = instructions[-1]
    return address + length - start


def sized_data_symbols(binary):
    """(address, size, name) of the binary's data symbols that record a size."""
    result = []
    for line in run(["nm", "-S", "--defined-only", binary]).splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[2] in "rRdDbB":
            result.append((int(fields[0], 16), int(fields[1], 16), fields[3]))
    return result


def data_sections(binary):
    """(start, end) of the binary's allocated sections that hold no code."""
    sections = []
    lines = run(["objdump", "-h", binary]).splitlines()
    for header, flags in zip(lines, lines[1:]):
        match = re.match(r"\s*\d+\s+\S+\s+([0-9a-f]+)\s+([0-9a-f]+)", header)
        if match and "ALLOC" in flags and "CODE" not in flags:
            size, start = int(match[1], 16), int(match[2], 16)
            sections.append((start, start + size))
    return sections


def data_addressed(routine, code, binary):
    """(address, size, name) of the sized data objects that the routine's instructions address
    (ELF only: PE records no sizes of data). An address inside the data sections that no sized
    object holds, or that two do, fails."""
    objects = sized_data_symbols(binary)
    sections = data_sections(binary)
    read = set()
    for _, _, instruction in disassemble(routine, routine + code, binary):
        for number in (int(n, 16) for n in re.findall(r"0x([0-9a-f]+)", instruction)):
            if not any(start <= number < end for start, end in sections):
                continue
            owners = [o for o in objects if o[0] <= number < o[0] + o[1]]
            assert len(owners) == 1, "%s addresses 0x%x" % (instruction, number)
            read.add(owners[0])
    return read


def table_bytes(routine, code, binary):
    """Bytes of the data the routine addresses."""
    return sum(size for _, size, _ in data_addressed(routine, code, binary))


OPERAND_BYTES = {"BYTE": 1, "WORD": 2, "DWORD": 4, "QWORD": 8, "XMMWORD": 16, "YMMWORD": 32, "ZMMWORD": 64}
# An operand at an absolute address; a broadcast reads one element.
ABSOLUTE = re.compile(r"\b(%s) (?:PTR|BCST) ds:0x([0-9a-f]+)\b" % "|".join(OPERAND_BYTES))
# Any other operand whose displacement looks like an address: a table indexed by a register.
INDEXED = re.compile(r"\[[^\]]*0x([0-9a-f]{5,})[^\]]*\]")
# The ten's tables, which a routine may index, and their bytes as the report counts them.
TEN_TABLES = {"NibbleDigits": 64, "ByteDigits": 2048}


def table_rows(command):
    """The rows contender_table prints, run by the command given: name -> (family, code bytes,
    table bytes, footprint, features, status)."""
    output = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    rows = {}
    for line in output.splitlines():
        name, family, code, table, footprint, features, status = line.split("\t")
        rows[name] = (family, int(code), int(table), int(footprint), features, status)
    return rows


def sections(binary):
    """name -> (start, size) of the binary's sections."""
    table = {}
    for line in run(["objdump", "-h", binary]).splitlines():
        fields = line.split()
        if len(fields) >= 4 and fields[0].isdigit():
            table[fields[1]] = (int(fields[3], 16), int(fields[2], 16))
    return table


def indexed_tables(binary, linux_binary=None):
    """Start -> bytes of the tables a routine may index through a register: the ten's, and those
    of the routines' own sources, sized by TABLE_END (ELF). PE records no sizes of data, so
    there a table's bytes are those of its namesake in the Linux build."""
    named = {name: address for address, kind, name in defined_symbols(binary) if kind in "rRdD"}
    tables = {named[t]: size for t, size in TEN_TABLES.items() if t in named}
    sized = binary if not is_pe(binary) else linux_binary
    if sized:
        for _, size, symbol in sized_data_symbols(sized):
            if symbol in named and named[symbol] not in tables:
                tables[named[symbol]] = size
    return tables


def constant_reads(name, table, binary, linux_binary=None):
    """(address, size) of every absolute memory operand among the routine's instructions, and of
    each table that it indexes."""
    start = table[name]
    tables = None
    reads = []
    for _, _, instruction in disassemble(start, start + code_span(name, table, binary), binary):
        operand = ABSOLUTE.search(instruction)
        indexed = INDEXED.search(instruction)
        if operand:
            reads.append((int(operand[2], 16), OPERAND_BYTES[operand[1]]))
        elif indexed:
            tables = tables if tables is not None else indexed_tables(binary, linux_binary)
            address = int(indexed[1], 16)
            assert address in tables, "%s reads a table of no known size through a register (put it between " \
                                      "TABLE and TABLE_END): %r" % (name, instruction)
            reads.append((address, tables[address]))
    return reads


def code_bytes_read(name, family, table, binary):
    """The routine's code bytes as the machine code shows them: a routine in assembly up to its
    return, one written in C++ up to the filler before the next piece of code (a compiled
    function need not end with its return)."""
    if family == "C++":
        return code_bytes(table[name], binary)
    return code_span(name, table, binary)


def assembly_table_bytes(name, table, binary, linux_binary=None):
    """Bytes of read-only data that the routine's operands read; each must lie in it."""
    rodata = sections(binary)[".rdata" if is_pe(binary) else ".rodata"]
    read = set()
    for address, size in constant_reads(name, table, binary, linux_binary):
        assert rodata[0] <= address and address + size <= rodata[0] + rodata[1], (
            "%s reads 0x%x, outside the read-only data" % (name, address))
        read.update(range(address, address + size))
    return len(read)


def table_bytes_read(name, family, table, binary, linux_binary=None):
    """The constant bytes the routine reads, from the binary; where that is a PE, which records
    no sizes of data, with the sizes of the Linux build's data."""
    if family == "C++":
        if is_pe(binary):
            assert linux_binary and os.path.isfile(linux_binary), "no Linux build to read the tables from"
            binary, table = linux_binary, symbols(linux_binary)
        start = table[name]
        return table_bytes(start, code_bytes_read(name, family, table, binary), binary)
    return assembly_table_bytes(name, table, binary, linux_binary)


COMMON_INFORMATION = re.compile(r"^([0-9a-f]+) [0-9a-f]+ [0-9a-f]+ CIE ")
FRAME_DESCRIPTION = re.compile(r"^[0-9a-f]+ [0-9a-f]+ [0-9a-f]+ FDE cie=([0-9a-f]+) pc=([0-9a-f]+)\.\.([0-9a-f]+)$")
CFA_RULE = re.compile(r"^([0-9a-f]+) esp\+(\d+) ")


def frame_descriptions(binary=None):
    """Start -> (end, [(address, CFA offset from esp)]) of the unwind information (.eh_frame)
    of every piece of code that has one, as objdump reads it. A description starts from the
    rule of its common entry."""
    initial = {}
    descriptions = {}
    rules = None
    for line in run(["objdump", "--dwarf=frames-interp", binary or LAMPS]).splitlines():
        common = COMMON_INFORMATION.match(line)
        described = FRAME_DESCRIPTION.match(line)
        if common:
            rules = initial.setdefault(int(common[1], 16), [])
        elif described:
            start = int(described[2], 16)
            rules = [(start, offset) for _, offset in initial.get(int(described[1], 16), [])]
            descriptions[start] = (int(described[3], 16), rules)
        elif CFA_RULE.match(line) and rules is not None:
            rule = CFA_RULE.match(line)
            rules.append((int(rule[1], 16), int(rule[2])))
        elif not line.strip():
            rules = None
    return descriptions


def unwinding_fault(name, table, descriptions, binary=None):
    """Where the unwind information of the routine (from its entry to its end marker, table its
    binary's symbols, descriptions its frame_descriptions) does not tell the stack depth that its
    pushes and pops leave at an instruction, or where it covers another range; None where it
    holds throughout. A bare push or pop, without SAVE or RESTORE (convert/asm.h), shows here."""
    start, end = table[name], table[name + "_end"]
    if start not in descriptions:
        return "no unwind information for %s" % name
    described_end, rules = descriptions[start]
    if described_end != end:
        return "%s's unwind information ends at 0x%x, its end marker at 0x%x" % (name, described_end, end)
    depth = 4  # the return address
    for address, _, instruction in disassemble(start, end, binary):
        described = [offset for at, offset in rules if at <= address][-1:]
        if described != [depth]:
            return "%s+%d, %s: the stack holds %d bytes, the unwind information says %s" % (
                name, address - start, instruction, depth, described[0] if described else "nothing")
        if instruction.startswith("push"):
            depth += 4
        elif instruction.startswith("pop"):
            depth -= 4
    return None
