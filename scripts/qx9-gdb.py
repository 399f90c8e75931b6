# gdb on a 16-bit program that `qx9 run --gdb HOST:PORT` holds:
#
#   gdb -x scripts/qx9-gdb.py -ex 'target remote HOST:PORT'
#
# The commands of qx9-gdb.gdb beside it, and what needs gdb's Python: a call
# stack (gdb reads the stack without SS and a return address without CS; this
# unwinder reads both, so bt, finish, nexti and next step over calls), symbols
# and C lines from a bcc or nasm map (symbols16), far addresses ($linear, $far,
# far16) and breakpoints on an interrupt (break-int).
import os
import sys

import gdb
import gdb.unwinder

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import qx9_symbols  # noqa: E402

gdb.execute("source " + os.path.join(HERE, "qx9-gdb.gdb"))

PARAGRAPH = 16
PUSH_BP, MOV_BP_SP = b"\x55", (b"\x89\xe5", b"\x8b\xec")
PUSH_DI, PUSH_SI = 0x57, 0x56
RET_NEAR, RET_NEAR_N, CALL_NEAR = 0xC3, 0xC2, 0xE8
SAVED_AS_THEY_ARE = ("eax", "ecx", "edx", "ebx", "esi", "edi", "eflags", "cs", "ss", "ds", "es", "fs", "gs")


def word(value):
    return int(value) & 0xFFFF


def read_word(linear):
    memory = gdb.selected_inferior().read_memory(linear, 2)
    return memory[0][0] | memory[1][0] << 8


def read_bytes(linear, count):
    try:
        return bytes(gdb.selected_inferior().read_memory(linear, count))
    except gdb.MemoryError:
        return b""


def function_start(pc):
    """The start of the function holding pc, by the symbols loaded; None without."""
    if pc < 0:
        return None
    try:
        block = gdb.block_for_pc(pc)
    except RuntimeError:
        return None
    while block is not None and block.function is None:
        block = block.superblock
    return block.start if block is not None else None


def called_here(pc, cs, stack_top):
    """Without symbols: whether pc is a function's first instruction, the word at
    SS:SP returning past a CALL to it (E8 and its displacement)."""
    back = cs * PARAGRAPH + read_word(stack_top)
    call = read_bytes(back - 3, 3)
    return len(call) == 3 and call[0] == CALL_NEAR and (back + (call[1] | call[2] << 8)) & 0xFFFF == pc & 0xFFFF


class FrameId:
    """A frame's identity: the linear address above its return address, and its
    function's start when known. gdb takes gdb.Values only."""

    def __init__(self, sp, pc=None):
        self.sp = gdb.Value(sp)
        if pc is not None:
            self.pc = gdb.Value(pc)


class RealModeUnwinder(gdb.unwinder.Unwinder):
    """A near call's frame, as bcc and hand-written code make them: the return
    IP at SS:SP on entry, at SS:SP+2 after PUSH BP, at SS:BP+2 once BP is set,
    and at SS:SP again at the RET. BP 0 ends the chain: DOS starts a program with
    it, and the SDK's CGI entries call with it. Without symbols, a function's
    entry is known by the CALL that the word at SS:SP returns past."""

    def __init__(self):
        super().__init__("qx9 real mode")

    def __call__(self, pending):
        pc = int(pending.read_register("eip"))
        cs, ss = word(pending.read_register("cs")), word(pending.read_register("ss"))
        sp, bp = word(pending.read_register("esp")), word(pending.read_register("ebp"))
        # A caller's pc is a return address: its call is the byte before.
        start = function_start(pc if pending.level() == 0 else pc - 1)
        if start is None and called_here(pc, cs, ss * PARAGRAPH + sp):
            start = pc
        at_pc = read_bytes(pc, 1)
        entry = read_bytes(start, 3) if start is not None else b""
        saved = {}
        if start is not None and pc == start:
            return_at, caller_bp, caller_sp = sp, bp, sp + 2
        elif start is not None and pc == start + 1 and entry[:1] == PUSH_BP:
            return_at, caller_bp, caller_sp = sp + 2, read_word(ss * PARAGRAPH + sp), sp + 4
        elif at_pc and at_pc[0] in (RET_NEAR, RET_NEAR_N):
            return_at, caller_bp, caller_sp = sp, bp, sp + 2
            if at_pc[0] == RET_NEAR_N:
                caller_sp += read_word(pc + 1)
        elif bp != 0 and sp <= bp <= 0xFFFA:
            return_at, caller_bp, caller_sp = bp + 2, read_word(ss * PARAGRAPH + bp), bp + 4
            # bcc's prologue goes on with PUSH DI and PUSH SI below BP.
            framed = start is not None and entry[:1] == PUSH_BP and entry[1:3] in MOV_BP_SP
            pushed = read_bytes(start + 3, 2) if framed else b""
            if pushed == bytes([PUSH_DI, PUSH_SI]) and pc > start + 4:
                saved["edi"] = read_word(ss * PARAGRAPH + word(bp - 2))
                saved["esi"] = read_word(ss * PARAGRAPH + word(bp - 4))
        else:
            # The outermost frame (or BP holds no frame: it lies below SP). gdb's
            # own unwinder ends the chain on BP 0 and tells this frame by that.
            return None
        return_ip = read_word(ss * PARAGRAPH + word(return_at))
        cfa = ss * PARAGRAPH + word(caller_sp)
        info = pending.create_unwind_info(FrameId(cfa, start) if start is not None else FrameId(cfa))
        caller = {"eip": cs * PARAGRAPH + return_ip, "esp": word(caller_sp), "ebp": caller_bp}
        for name in SAVED_AS_THEY_ARE:
            caller[name] = saved.get(name, int(pending.read_register(name)) & 0xFFFFFFFF)
        # Real mode's view of the same, as the stub gives it beside i386's.
        for index, name in enumerate(("ax", "cx", "dx", "bx", "sp", "bp", "si", "di")):
            caller[name] = word(caller[("eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi")[index]])
        for index, name in enumerate(("al", "cl", "dl", "bl", "ah", "ch", "dh", "bh")):
            caller[name] = caller[("eax", "ecx", "edx", "ebx")[index % 4]] >> (8 * (index // 4)) & 0xFF
        caller["ip"] = return_ip
        for name, value in caller.items():
            kind = pending.read_register(name).type
            info.add_saved_register(name, gdb.Value(value.to_bytes(kind.sizeof, "little"), kind))
        return info


gdb.unwinder.register_unwinder(None, RealModeUnwinder(), replace=True)


class Symbols16(gdb.Command):
    """symbols16 PROGRAM.map: the program's symbols and C lines, from bcc's map and
the listings beside it (sdk/Makefile makes both) or from nasm's map, loaded at
the program's CS. Run it once stopped in the program (after `target remote`)."""

    def __init__(self):
        super().__init__("symbols16", gdb.COMMAND_FILES, gdb.COMPLETE_FILENAME)
        self.loaded = None
        self.text_bytes = 0x10000

    def invoke(self, argument, from_tty):
        path = os.path.expanduser(argument.strip())
        if not path:
            raise gdb.GdbError("symbols16 PROGRAM.map")
        try:
            program = qx9_symbols.program_of(path)
            elf = qx9_symbols.write_symbols(path, program)
        except (OSError, ValueError) as error:
            raise gdb.GdbError(f"symbols16: {error}")
        # As the program's own symbol file, so gdb knows its main and ends a
        # backtrace there.
        gdb.execute(f"symbol-file -o {word(gdb.parse_and_eval('$cs')) * PARAGRAPH:#x} {elf}", to_string=True)
        self.loaded = elf
        self.text_bytes = program.text_end
        print(f"symbols of {os.path.basename(path)} at CS {word(gdb.parse_and_eval('$cs')):04X}")


class Linear(gdb.Function):
    """$linear(SEGMENT, OFFSET): SEGMENT * 16 + OFFSET, the offset taken modulo
64 KiB as the processor takes it ($linear($ss, $bp - 6))."""

    def __init__(self):
        super().__init__("linear")

    def invoke(self, segment, offset):
        return gdb.Value(word(segment) * PARAGRAPH + word(offset)).cast(gdb.lookup_type("unsigned long"))


class Far(gdb.Function):
    """$far(VALUE): the linear address of a far address held as offset word then
segment word ($far(*(unsigned long *)ADDRESS) for one stored at ADDRESS)."""

    def __init__(self):
        super().__init__("far")

    def invoke(self, value):
        value = int(value) & 0xFFFFFFFF
        return gdb.Value((value >> 16) * PARAGRAPH + (value & 0xFFFF)).cast(gdb.lookup_type("unsigned long"))


class Far16(gdb.Command):
    """far16 ADDRESS: the far address stored at linear ADDRESS, as SEGMENT:OFFSET,
its linear address and the text there."""

    def __init__(self):
        super().__init__("far16", gdb.COMMAND_DATA, gdb.COMPLETE_EXPRESSION)

    def invoke(self, argument, from_tty):
        at = int(gdb.parse_and_eval(argument))
        offset, segment = read_word(at), read_word(at + 2)
        linear = segment * PARAGRAPH + offset
        text = read_bytes(linear, 64).split(b"\0")[0].decode("latin-1")
        print(f"{segment:04X}:{offset:04X} (linear 0x{linear:05x}) \"{text}\"")


class BreakInt(gdb.Command):
    """break-int NUMBER [AH]: a breakpoint on every INT NUMBER in the program's
code (with AH: only when AH is that), for instance break-int 0x21 0x3d for each
open. The code is the symbols' text after symbols16, else CS's 64 KiB."""

    def __init__(self, symbols):
        super().__init__("break-int", gdb.COMMAND_BREAKPOINTS)
        self.symbols = symbols

    def invoke(self, argument, from_tty):
        words = gdb.string_to_argv(argument)
        if len(words) not in (1, 2):
            raise gdb.GdbError("break-int NUMBER [AH]")
        number = int(gdb.parse_and_eval(words[0])) & 0xFF
        base = word(gdb.parse_and_eval("$cs")) * PARAGRAPH
        code = read_bytes(base, self.symbols.text_bytes)
        places = [base + i for i in range(len(code) - 1) if code[i] == 0xCD and code[i + 1] == number]
        if not places:
            raise gdb.GdbError(f"no INT {number:02X}h in CS's code")
        condition = f" if $ah == {int(gdb.parse_and_eval(words[1])) & 0xFF}" if len(words) == 2 else ""
        for place in places:
            gdb.execute(f"break *0x{place:x}{condition}", to_string=True)
        print(f"{len(places)} breakpoints on INT {number:02X}h{condition}")


symbols = Symbols16()
Linear()
Far()
Far16()
BreakInt(symbols)
