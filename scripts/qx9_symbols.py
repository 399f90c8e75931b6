#!/usr/bin/env python3
"""Symbols and C lines of a 16-bit DOS program for gdb.

From the linker's map of bcc (bcc -Md -M) with the listings of its modules
(bcc -C-t -A-l -ANAME.lst, as sdk/Makefile makes them), or from nasm's map
([map symbols NAME.map]), an ELF file holding nothing but the program's symbols,
its functions and its C line records (DWARF), laid out relative to CS * 16: text
at its CS offsets, data at bcc's DS = CS + __segoff. So gdb loads it with

    add-symbol-file NAME.elf -o $cs*16

whatever segment DOS loaded the program at. scripts/qx9-gdb.py's `symbols16`
does that in one step; run as a command, this prints the line:

    scripts/qx9_symbols.py build/sdk/formpage.map
"""
import os
import re
import struct
import sys

PARAGRAPH = 16
# The prologue bcc gives every function: push bp, mov bp,sp, push di, push si,
# then its locals (dec sp, add sp,*-N).
PROLOGUE = re.compile(r"^(55|89E5|57|56|4C|83C4[89A-F][0-9A-F])$")


class Program:
    """Where everything is, as CS offsets: functions, data, lines by module."""

    def __init__(self):
        self.functions = []  # (name, offset, module, global)
        self.data = []       # (name, offset, global)
        self.data_base = 0   # DS - CS, in bytes
        self.text_end = 0
        self.modules = {}    # name -> Module with lines


class Module:
    def __init__(self, name):
        self.name = name
        self.source = None
        self.directory = None
        self.files = []
        self.sequences = []  # runs of (address, file index, line), each with its end


def read_bcc_map(text, program):
    segoff = None
    for line in text.splitlines():
        fields = line.split()
        if len(fields) < 4 or not fields[2].isdigit() or not re.fullmatch(r"[0-9a-f]{8}", fields[3]):
            continue
        module, name, segment, value = fields[0], fields[1], int(fields[2]), int(fields[3], 16)
        flags = fields[4:]
        if name == "__segoff":
            segoff = value
            continue
        if "a" in flags or name.startswith("."):
            continue
        visible = name[1:] if name.startswith("_") else name  # C's names
        is_global = "R" in flags
        if segment == 0:
            program.functions.append((visible, value, module, is_global))
        else:
            program.data.append((visible, value, is_global))
    if segoff is None:
        raise ValueError("no __segoff in the map: not a map of bcc -Md")
    program.data_base = segoff * PARAGRAPH
    program.text_end = program.data_base


def read_nasm_map(text, program):
    in_symbols = False
    for line in text.splitlines():
        if line.startswith("---- Section"):
            in_symbols = ".text" in line or ".data" in line or ".bss" in line
            continue
        fields = line.split()
        if not in_symbols or len(fields) != 3 or not re.fullmatch(r"[0-9A-F]+", fields[1]):
            continue
        name, value = fields[2], int(fields[1], 16)
        if "." in name:
            continue  # a local label: part of the function before it
        program.functions.append((name, value, "", True))
    # A .COM: CS = DS. What follows the last label is its own to the end of
    # what the map knows.
    program.text_end = max((f[1] for f in program.functions), default=0) + 1


def listing_lines(text):
    """bcc's listing read: its instructions in the text section, each with the
    C line read before it (a function's prologue: the line of its head; #asm
    blocks: none), its labels' offsets and the module's source file."""
    column = next((raw.index("!") for raw in text.splitlines() if "!" in raw), 0)
    instructions = []  # dicts: offset, size, file, line, jump, led_by_label
    labels = {}        # name -> (offset, line)
    state = {"file": None, "line": None, "function_line": None, "prologue": False, "text": True, "asm": False,
             "source": None, "fresh_line": False, "label_since": False}
    for raw in text.splitlines():
        source, head = raw[column:].strip(), raw[:column]
        comment = re.match(r"^! (\d+) ?(.*)$", source)
        if comment:
            said = comment.group(2).strip()
            directive = re.match(r'^# ?(\d+)(?: "([^"]*)")?', said)
            if directive:
                if directive.group(2):
                    state["file"] = directive.group(2)
                    if state["source"] is None and state["file"].endswith(".c"):
                        state["source"] = state["file"]
            elif said in ("#asm", "endasm"):
                state["asm"] = said == "#asm"
            else:
                state["line"] = int(comment.group(1))
                state["fresh_line"], state["label_since"] = True, False
            continue
        label = re.match(r"^\d{5}\s+([0-9A-F]{8})>\s*$", head)
        if label and re.match(r"^[A-Za-z_.$][\w.$]*:", source) and state["text"]:
            name = source.split(":")[0]
            labels[name] = (int(label.group(1), 16), state["line"])
            if name.startswith("."):
                state["label_since"] = True
            elif not state["asm"]:
                state["function_line"], state["prologue"] = state["line"], True
            continue
        if source.startswith(".text"):
            state["text"] = True
        elif source.startswith((".data", ".bss", ".rom")):
            state["text"] = False
        offset = head[6:10]
        if not state["text"] or not re.fullmatch(r"[0-9A-F]{4}", offset):
            continue
        code = "".join(token.rstrip(">") for token in head[10:].split())
        if not code or state["asm"] or state["file"] is None or state["line"] is None:
            continue
        state["prologue"] = state["prologue"] and bool(PROLOGUE.match(code))
        jump = re.match(r"^(?:j[a-z]+|br|b[a-z]{2})\s+(\.\w+)", source)
        instructions.append({
            "offset": int(offset, 16), "size": len(code) // 2, "file": state["file"],
            "line": state["function_line"] if state["prologue"] else state["line"],
            "jump": jump.group(1) if jump else None,
            "led_by_label": state["fresh_line"] and state["label_since"]})
        state["fresh_line"] = False
    attribute_loop_tails(instructions, labels)
    return instructions, labels, state["source"]


def attribute_loop_tails(instructions, labels):
    """bcc reads the next line before it writes a loop's increment and test, so
    they follow that line's comment. Code that starts at a label right after a
    comment and runs to a jump back is such a tail: it goes to the line where
    the loop's body begins, where the jump's target was put."""
    for start, first in enumerate(instructions):
        if not first["led_by_label"]:
            continue
        for end in range(start, len(instructions)):
            here = instructions[end]
            if here["line"] != first["line"] or (end > start and here["led_by_label"]):
                break
            target = labels.get(here["jump"]) if here["jump"] else None
            if target is not None and target[0] <= first["offset"] and target[1] is not None:
                for tail in instructions[start:end + 1]:
                    tail["line"] = target[1]
                break


def read_listing(text, module_name, program):
    """The module's C lines, placed where the map put the module."""
    instructions, labels, source = listing_lines(text)
    base = None
    for name, offset, owner, _ in program.functions:
        listed = labels.get(name, labels.get("_" + name))
        if owner == module_name and listed is not None:
            base = offset - listed[0]
            break
    if base is None or source is None:
        return
    module = Module(module_name)
    module.source = source
    module.directory = os.path.dirname(source) or "."
    file_index = {}
    run, last_end = [], None
    for instruction in instructions:
        at = base + instruction["offset"]
        if run and at != last_end:
            module.sequences.append((run, last_end))
            run = []
        name = instruction["file"]
        if name not in file_index:
            file_index[name] = len(module.files) + 1
            module.files.append(name)
        row = (at, file_index[name], instruction["line"])
        if not run or run[-1][1:] != row[1:]:
            run.append(row)
        last_end = at + instruction["size"]
    if run:
        module.sequences.append((run, last_end))
    program.modules[module_name] = module


def uleb(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        out.append(byte | (0x80 if value else 0))
        if not value:
            return bytes(out)


def sleb(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        done = (value == 0 and not byte & 0x40) or (value == -1 and byte & 0x40)
        out.append(byte | (0 if done else 0x80))
        if done:
            return bytes(out)


DW_TAG_compile_unit, DW_TAG_subprogram = 0x11, 0x2E
DW_AT_name, DW_AT_stmt_list, DW_AT_low_pc, DW_AT_high_pc = 0x03, 0x10, 0x11, 0x12
DW_AT_language, DW_AT_comp_dir, DW_AT_producer, DW_AT_external = 0x13, 0x1B, 0x25, 0x3F
DW_FORM_addr, DW_FORM_data4, DW_FORM_string, DW_FORM_flag_present, DW_FORM_sec_offset = 0x01, 0x06, 0x08, 0x19, 0x17
DW_LANG_C89, DW_LANG_ASSEMBLER = 0x0001, 0x8001


def abbreviations():
    def entry(code, tag, children, attributes):
        body = uleb(code) + uleb(tag) + bytes([1 if children else 0])
        for attribute, form in attributes:
            body += uleb(attribute) + uleb(form)
        return body + b"\0\0"
    unit = [(DW_AT_name, DW_FORM_string), (DW_AT_producer, DW_FORM_string), (DW_AT_language, DW_FORM_data4),
            (DW_AT_low_pc, DW_FORM_addr), (DW_AT_high_pc, DW_FORM_data4)]
    function = [(DW_AT_name, DW_FORM_string), (DW_AT_low_pc, DW_FORM_addr), (DW_AT_high_pc, DW_FORM_data4)]
    return (entry(1, DW_TAG_compile_unit, True, unit + [(DW_AT_comp_dir, DW_FORM_string),
                                                        (DW_AT_stmt_list, DW_FORM_sec_offset)])
            + entry(2, DW_TAG_compile_unit, True, unit)
            + entry(3, DW_TAG_subprogram, False, function + [(DW_AT_external, DW_FORM_flag_present)])
            + entry(4, DW_TAG_subprogram, False, function) + b"\0")


def line_program(module):
    """A DWARF 4 line program: the module's runs, each its own sequence."""
    header = bytes([1, 1, 1]) + struct.pack("<bBB", -5, 14, 13) + bytes([0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1])
    header += b"\0"  # no include directories: the names are whole
    for name in module.files:
        header += name.encode() + b"\0" + uleb(0) + uleb(0) + uleb(0)
    header += b"\0"
    program = bytearray()
    for rows, end in module.sequences:
        address, file, line = rows[0][0], 1, 1
        program += b"\0" + uleb(5) + bytes([2]) + struct.pack("<I", address)
        for at, row_file, row_line in rows:
            if row_file != file:
                program += bytes([4]) + uleb(row_file)
                file = row_file
            if at != address:
                program += bytes([2]) + uleb(at - address)
                address = at
            if row_line != line:
                program += bytes([3]) + sleb(row_line - line)
                line = row_line
            program += bytes([1])
        program += bytes([2]) + uleb(end - address) + b"\0" + uleb(1) + bytes([1])
    body = struct.pack("<H", 4) + struct.pack("<I", len(header)) + header + program
    return struct.pack("<I", len(body)) + body


def debug_sections(program):
    """.debug_abbrev, .debug_info and .debug_line: one unit a module, its
    functions, and the lines of those with a listing."""
    functions = sorted(program.functions, key=lambda f: f[1])
    ends = [f[1] for f in functions[1:]] + [program.text_end]
    by_module = {}
    for (name, start, module, is_global), end in zip(functions, ends):
        by_module.setdefault(module, []).append((name, start, max(end, start + 1), is_global))
    info, lines = bytearray(), bytearray()
    for module, members in by_module.items():
        listed = program.modules.get(module)
        low, high = members[0][1], members[-1][2]
        if listed and listed.source:
            unit = uleb(1) + listed.source.encode() + b"\0bcc\0" + struct.pack("<IIi", DW_LANG_C89, low, high - low)
            unit += listed.directory.encode() + b"\0" + struct.pack("<I", len(lines))
            lines += line_program(listed)
        else:
            unit = uleb(2) + (module or "program").encode() + b"\0as\0"
            unit += struct.pack("<IIi", DW_LANG_ASSEMBLER, low, high - low)
        for name, start, end, is_global in members:
            unit += uleb(3 if is_global else 4) + name.encode() + b"\0" + struct.pack("<II", start, end - start)
        unit += b"\0"
        body = struct.pack("<HIB", 4, 0, 4) + unit
        info += struct.pack("<I", len(body)) + body
    return abbreviations(), bytes(info), bytes(lines)


def elf(program):
    """An ELF32 i386 file of sections and symbols only: .text (CS offsets) and
    .data (DS offsets, at data_base) hold no bytes; gdb reads memory from the
    target."""
    abbrev, info, lines = debug_sections(program)
    names = [b"", b".text", b".data", b".debug_abbrev", b".debug_info", b".debug_line", b".symtab", b".strtab",
             b".shstrtab"]
    shstrtab = b"\0".join(names) + b"\0"
    name_at = {}
    offset = 0
    for name in names:
        name_at[name] = offset
        offset += len(name) + 1

    functions = sorted(program.functions, key=lambda f: f[1])
    ends = [f[1] for f in functions[1:]] + [program.text_end]
    strtab = bytearray(b"\0")
    local, visible = [], []
    STT_OBJECT, STT_FUNC, STB_LOCAL, STB_GLOBAL = 1, 2, 0, 1
    for (name, start, _, is_global), end in zip(functions, ends):
        entry = (len(strtab), start, max(end - start, 1), STT_FUNC, 1)
        strtab += name.encode() + b"\0"
        (visible if is_global else local).append((entry, is_global))
    for name, start, is_global in program.data:
        entry = (len(strtab), program.data_base + start, 0, STT_OBJECT, 2)
        strtab += name.encode() + b"\0"
        (visible if is_global else local).append((entry, is_global))
    symtab = bytearray(16)
    for (name, value, size, kind, section), is_global in local + visible:
        binding = STB_GLOBAL if is_global else STB_LOCAL
        symtab += struct.pack("<IIIBBH", name, value, size, binding << 4 | kind, 0, section)

    contents = [b"", b"", abbrev, info, lines, bytes(symtab), bytes(strtab), shstrtab]
    layout, at = [], 52
    for blob in contents:
        layout.append(at)
        at += len(blob)
    section_headers_at = (at + 3) & ~3
    SHT_PROGBITS, SHT_SYMTAB, SHT_STRTAB, SHT_NOBITS = 1, 2, 3, 8
    SHF_WRITE, SHF_ALLOC, SHF_EXECINSTR = 1, 2, 4
    headers = [bytes(40)]
    specs = [
        (b".text", SHT_NOBITS, SHF_ALLOC | SHF_EXECINSTR, 0, program.text_end, 0, 0, 16, 0),
        (b".data", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, program.data_base, 0x10000, 0, 0, 16, 0),
        (b".debug_abbrev", SHT_PROGBITS, 0, 0, len(abbrev), 0, 0, 1, 0),
        (b".debug_info", SHT_PROGBITS, 0, 0, len(info), 0, 0, 1, 0),
        (b".debug_line", SHT_PROGBITS, 0, 0, len(lines), 0, 0, 1, 0),
        (b".symtab", SHT_SYMTAB, 0, 0, len(symtab), 7, len(local) + 1, 4, 16),
        (b".strtab", SHT_STRTAB, 0, 0, len(strtab), 0, 0, 1, 0),
        (b".shstrtab", SHT_STRTAB, 0, 0, len(shstrtab), 0, 0, 1, 0),
    ]
    for (name, kind, flags, address, size, link, info_field, align, entsize), offset in zip(specs, layout):
        headers.append(struct.pack("<IIIIIIIIII", name_at[name], kind, flags, address, offset, size, link,
                                   info_field, align, entsize))
    ident = b"\x7fELF" + bytes([1, 1, 1, 0]) + bytes(8)
    ET_EXEC, EM_386 = 2, 3
    header = ident + struct.pack("<HHIIIIIHHHHHH", ET_EXEC, EM_386, 1, 0, 0, section_headers_at, 0, 52, 0, 0, 40,
                                 len(headers), len(names) - 1)
    body = header + b"".join(contents)
    return body + bytes(section_headers_at - len(body)) + b"".join(headers)


def program_of(map_path):
    """The map and, beside it, each module's listing (MODULE.lst) that is there."""
    with open(map_path, encoding="latin-1") as f:
        text = f.read()
    program = Program()
    if "NASM Map file" in text:
        read_nasm_map(text, program)
        return program
    read_bcc_map(text, program)
    folder = os.path.dirname(map_path)
    for module in sorted({f[2] for f in program.functions}):
        listing = os.path.join(folder, module + ".lst")
        if os.path.exists(listing):
            with open(listing, encoding="latin-1") as f:
                read_listing(f.read(), module, program)
    return program


def write_symbols(map_path, program=None):
    """Writes the ELF beside the map (NAME.elf); its path."""
    elf_path = os.path.splitext(map_path)[0] + ".elf"
    with open(elf_path, "wb") as f:
        f.write(elf(program or program_of(map_path)))
    return os.path.abspath(elf_path)


def main(arguments):
    if len(arguments) != 1 or arguments[0].startswith("-"):
        print("usage: qx9_symbols.py PROGRAM.map   (writes PROGRAM.elf, prints the gdb command)", file=sys.stderr)
        return 2
    try:
        path = write_symbols(arguments[0])
    except (OSError, ValueError) as error:
        print(f"qx9_symbols.py: {error}", file=sys.stderr)
        return 1
    print(f"add-symbol-file {path} -o $cs*16")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
