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


OPERAND_BYTES = {"BYTE": 1, "WORD": 2, "DWORD": 4, "QWORD": 8, "XMMWORD": 16, "YMMWORD": 32, "ZMMWORD": 64}
# An operand at an absolute address, no register beside it; a broadcast reads one element.
ABSOLUTE = re.compile(r"\b(%s) (?:PTR|BCST) ds:0x([0-9a-f]+)\b" % "|".join(OPERAND_BYTES))
# The accumulator's load from an absolute address (A0, A1) names no size: it is its register's.
ACCUMULATOR_LOAD = re.compile(r"^mov (al|ax|eax),ds:0x([0-9a-f]+)$")
ACCUMULATOR_BYTES = {"al": 1, "ax": 2, "eax": 4}


def absolute_operand(instruction):
    """(address, bytes) of the instruction's operand at an absolute address, or None."""
    operand = ABSOLUTE.search(instruction)
    if operand:
        return int(operand[2], 16), OPERAND_BYTES[operand[1]]
    load = ACCUMULATOR_LOAD.match(instruction)
    return (int(load[2], 16), ACCUMULATOR_BYTES[load[1]]) if load else None
# The ten's tables, which a routine may read, and their bytes as the report counts them (their
# sources give them no size).
TEN_TABLES = {"NibbleDigits": 64, "ByteDigits": 2048}
# The relocations of 32-bit code, ELF's and PE's names: an address, or a distance from the end
# of the field.
ABSOLUTE_RELOCATIONS = {"R_386_32", "dir32"}
RELATIVE_RELOCATIONS = {"R_386_PC32", "R_386_PLT32", "DISP32"}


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


def relocated_fields(name, start, code, binary, objects):
    """(address, absolute) of each address field in the code of the routine at start, code bytes
    long, in the binary: where the relocations of the object that defines it (one of the archives
    or object files given, which the binary links) put one, and whether it holds the address
    itself or its distance from the field's end. Every reference to data or code outside the
    object has one; a compiler or assembler resolves no other."""
    for path in objects:
        defined = None
        for line in run(["nm", "-A", "--defined-only", path]).splitlines():
            match = re.match(r"^(.*):([0-9a-f]+) [Tt] (\S+)$", line)
            if match and source_name(match[3], binary) == name:
                member = match[1][len(path) + 1:] if match[1].startswith(path + ":") else match[1]
                defined = member, int(match[2], 16)
                break
        if defined is None:
            continue
        member, offset = defined
        fields = []
        current = None
        for line in run(["objdump", "-r", "-j", ".text", path]).splitlines():
            header = re.match(r"^(\S.*):\s+file format ", line)
            record = re.match(r"^([0-9a-f]{8}) (\S+)\s+\S", line)
            if header:
                current = header[1]
            elif record and current == member and offset <= int(record[1], 16) < offset + code:
                kind = record[2]
                assert kind in ABSOLUTE_RELOCATIONS | RELATIVE_RELOCATIONS, "%s: a relocation %s" % (name, kind)
                fields.append((start + int(record[1], 16) - offset, kind in ABSOLUTE_RELOCATIONS))
        return fields
    raise AssertionError("%s is defined by none of %s" % (name, ", ".join(objects)))


def code_contents(start, stop, binary):
    """The bytes of the binary's code from start up to stop, read from its file where objdump
    places its .text."""
    for line in run(["objdump", "-h", binary]).splitlines():
        fields = line.split()
        if len(fields) >= 6 and fields[0].isdigit() and fields[1] == ".text":
            size, address, offset = int(fields[2], 16), int(fields[3], 16), int(fields[5], 16)
            assert address <= start <= stop <= address + size, "0x%x to 0x%x: not in .text" % (start, stop)
            with open(binary, "rb") as f:
                f.seek(offset + start - address)
                return f.read(stop - start)
    raise AssertionError("%s has no .text" % binary)


def read_only_objects(binary, linux_binary=None):
    """(start, size, name) of the read-only data objects whose size is known: those a symbol of
    ELF sizes (TABLE_END gives one to a source's own table) and the ten's. PE records no sizes
    of data, so there an object's size is that of its namesake in the Linux build."""
    named = [(address, name) for address, kind, name in defined_symbols(binary) if kind in "rR"]
    sizes = {}
    for _, size, symbol in sized_data_symbols(linux_binary if is_pe(binary) else binary):
        # A name that objects of different sizes bear (a local table of two sources) sizes none.
        sizes[symbol] = size if sizes.get(symbol, size) == size else None
    sizes.update(TEN_TABLES)
    return sorted({(address, sizes[name], name) for address, name in named if sizes.get(name)})


def table_reads(name, family, table, binary, objects, linux_binary=None):
    """The read-only data the routine reads, as the relocations of its code name it: the
    objects of known size it refers to, whole, and the bytes of each absolute operand that
    reads data of no known size (a source's unnamed constant). A reference through a register
    to data of no known size fails, as does one to writable data (a table built at run time,
    in .bss, is no constant and not counted) or to code outside the routine."""
    start = table[name]
    code = code_bytes_read(name, family, table, binary)
    fields = relocated_fields(name, start, code, binary, objects)
    contents = code_contents(start, start + code, binary)
    instructions = disassemble(start, start + code, binary)
    layout = sections(binary)
    objects_read, bytes_read = set(), set()
    known = None
    for field, absolute in fields:
        value = int.from_bytes(contents[field - start:field - start + 4], "little", signed=not absolute)
        target = (value if absolute else field + 4 + value) & 0xFFFFFFFF
        section = next((s for s, (at, size) in layout.items() if at <= target < at + size), None)
        instruction = next(i for at, length, i in instructions if at <= field < at + length)
        if section in (".rodata", ".rdata"):
            known = known if known is not None else read_only_objects(binary, linux_binary)
            owners = [o for o in known if o[0] <= target < o[0] + o[1]]
            operand = absolute_operand(instruction)
            if len(owners) == 1:
                objects_read.add(owners[0])
            elif not owners and operand and operand[0] == target:
                bytes_read.update(range(target, target + operand[1]))
            else:
                raise AssertionError("%s reads read-only data at 0x%x of no known size through a register (put it "
                                     "between TABLE and TABLE_END): %r" % (name, target, instruction))
        elif section != ".bss" and not start <= target < start + code:
            raise AssertionError("%s refers to 0x%x in %s, outside its code and the read-only data: %r"
                                 % (name, target, section, instruction))
    for object_start, size, _ in objects_read:
        bytes_read -= set(range(object_start, object_start + size))
    return objects_read, bytes_read


def code_bytes_read(name, family, table, binary):
    """The routine's code bytes as the machine code shows them: a routine in assembly up to its
    return, one written in C++ up to the filler before the next piece of code (a compiled
    function need not end with its return)."""
    if family == "C++":
        return code_bytes(table[name], binary)
    return code_span(name, table, binary)


def table_bytes_read(name, family, table, binary, objects, linux=None):
    """The constant bytes the routine reads (table_reads), from the binary and the objects it
    links it from. On PE, which records no sizes of data, the sizes of data are read from the
    Linux build, linux: (its binary, its objects); a routine written in C++ is read there whole,
    as the same compiler builds the same code for both, since its tables are local objects that
    many sources may name alike."""
    linux_binary = None
    if is_pe(binary):
        assert linux and os.path.isfile(linux[0]), "no Linux build to read the sizes of data from"
        linux_binary = linux[0]
        if family == "C++":
            binary, objects, table = linux[0], linux[1], symbols(linux[0])
    objects_read, bytes_read = table_reads(name, family, table, binary, objects, linux_binary)
    return sum(size for _, size, _ in objects_read) + len(bytes_read)


COMMON_INFORMATION = re.compile(r"^([0-9a-f]+) [0-9a-f]+ [0-9a-f]+ CIE ")
FRAME_DESCRIPTION = re.compile(r"^[0-9a-f]+ [0-9a-f]+ [0-9a-f]+ FDE cie=([0-9a-f]+) pc=([0-9a-f]+)\.\.([0-9a-f]+)$")
# The CFA as esp plus or minus an offset: minus where a routine has popped its return address
# and arguments (TAKE_ARGUMENTS, convert/asm.h).
CFA_RULE = re.compile(r"^([0-9a-f]+) esp([+-]\d+) ")


def frame_descriptions(binary=None):
    """Start -> (end, [(address, CFA offset from esp, return address rule)]) of the unwind
    information (.eh_frame) of every piece of code that has one, as objdump reads it: the rule
    as objdump writes it ("c-4" at CFA - 4, "r1 (ecx)" in a register), None where objdump shows
    no such column. A description starts from the rules of its common entry."""
    initial = {}
    descriptions = {}
    rules = None
    column = None
    for line in run(["objdump", "--dwarf=frames-interp", binary or LAMPS]).splitlines():
        common = COMMON_INFORMATION.match(line)
        described = FRAME_DESCRIPTION.match(line)
        if common:
            rules = initial.setdefault(int(common[1], 16), [])
        elif described:
            start = int(described[2], 16)
            rules = [(start, offset, ra) for _, offset, ra in initial.get(int(described[1], 16), [])]
            descriptions[start] = (int(described[3], 16), rules)
        elif line.strip().startswith("LOC") and rules is not None:
            # The columns: LOC, CFA, the saved registers, then ra; a rule may hold a space.
            at = line.find(" ra ")
            column = at + 1 if at >= 0 else None
        elif CFA_RULE.match(line) and rules is not None:
            rule = CFA_RULE.match(line)
            ra = line[column:].strip() if column is not None and len(line) > column else None
            rules.append((int(rule[1], 16), int(rule[2]), ra))
        elif not line.strip():
            rules = None
    return descriptions


def unwinding_fault(name, table, descriptions, binary=None):
    """Where the unwind information of the routine (from its entry to its end marker, table its
    binary's symbols, descriptions its frame_descriptions) does not tell the stack depth that its
    pushes and pops leave at an instruction, or where the return address is, or where it covers
    another range; None where it holds throughout. A bare push or pop, without SAVE or RESTORE
    (convert/asm.h), shows here; so does a return address popped (TAKE_ARGUMENTS) whose move
    the information does not follow."""
    start, end = table[name], table[name + "_end"]
    if start not in descriptions:
        return "no unwind information for %s" % name
    described_end, rules = descriptions[start]
    if described_end != end:
        return "%s's unwind information ends at 0x%x, its end marker at 0x%x" % (name, described_end, end)
    depth = 4  # the return address
    holder = None  # the register that holds the return address, where one does
    where = "c-4"
    for address, _, instruction in disassemble(start, end, binary):
        described = [(offset, ra) for at, offset, ra in rules if at <= address][-1:]
        if [offset for offset, _ in described] != [depth]:
            return "%s+%d, %s: the stack holds %d bytes, the unwind information says %s" % (
                name, address - start, instruction, depth, described[0][0] if described else "nothing")
        ra = described[0][1]
        if ra is not None and (ra != where if holder is None else not ra.endswith("(%s)" % holder)):
            return "%s+%d, %s: the return address is %s, the unwind information says %s" % (
                name, address - start, instruction, where if holder is None else "in " + holder, ra)
        operand = instruction.split()[-1]
        if instruction.startswith("push"):
            depth += 4
            if operand == holder:
                holder, where = None, "c%+d" % -depth
        elif instruction.startswith("pop"):
            if depth == 4 and holder is None and where == "c-4":
                holder = operand
            depth -= 4
    return None


def built_commit():
    """The commit the source tree is at, as the build names it: "-dirty" where tracked files
    have changed, "unknown" where it is no git checkout."""
    root = os.path.join(os.path.dirname(__file__), "..", "..")
    head = subprocess.run(["git", "-C", root, "rev-parse", "--short=7", "HEAD"], capture_output=True, text=True)
    if head.returncode != 0:
        return "unknown"
    changes = subprocess.run(["git", "-C", root, "status", "--porcelain", "--untracked-files=no"],
                             capture_output=True, text=True).stdout
    return head.stdout.strip() + ("-dirty" if changes else "")


def cmake_refusal(proc):
    """The one line a build script (cmake -P) stopped with, after CMake's own "CMake Error"
    line; an AssertionError where it did not stop, or said more than one line."""
    if proc.returncode == 0:
        raise AssertionError("the script did not stop: " + proc.stdout + proc.stderr)
    lines = proc.stderr.splitlines()
    error = [i for i, line in enumerate(lines) if line.startswith("CMake Error")]
    if len(error) != 1:
        raise AssertionError("not one CMake Error: " + proc.stderr)
    after = [line for line in lines[error[0] + 1:] if line.strip()]
    if len(after) != 1:
        raise AssertionError("more than one line: " + proc.stderr)
    return after[0].strip()
