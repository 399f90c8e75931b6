# The commands of scripts/qx9-gdb.py, which loads this file: load that one,
#
#   gdb -x scripts/qx9-gdb.py -ex 'target remote HOST:PORT'
#
# The stub's program counter is linear, CS * 16 + IP, so `break *ADDR`, `x/i $pc`
# and `stepi` work as on flat memory; these commands show real mode's view. The
# stub's $ax..$di, $al..$bh and $ip are unsigned, as real mode has them.
set osabi none
set architecture i8086
set disassembly-flavor intel

# At each stop but the program's end: CS:IP, SS:SP, the flags, and the
# instruction about to run.
define hook-stop
  if $_isvoid($_exitcode)
    printf "CS:IP %04X:%04X  SS:SP %04X:%04X  flags %04X\n", $cs, $ip, $ss, $sp, $eflags
    x/i $pc
  end
end

define regs16
  printf "AX %04X  BX %04X  CX %04X  DX %04X\n", $ax, $bx, $cx, $dx
  printf "SI %04X  DI %04X  BP %04X  SP %04X\n", $si, $di, $bp, $sp
  printf "CS %04X  DS %04X  ES %04X  SS %04X  IP %04X\n", $cs, $ds, $es, $ss, $ip
  info registers eflags
end
document regs16
The 16-bit registers, IP as an offset in CS, and the flags.
end

define break16
  break *($arg0 * 16 + $arg1)
end
document break16
break16 SEGMENT OFFSET: a breakpoint at SEGMENT:OFFSET (break16 $cs 0x144).
end

define stack16
  x/8xh $ss * 16 + $sp
end
document stack16
The eight words at SS:SP.
end

define seg16
  eval "x/%dxb %d", $arg0, $arg1 * 16 + $arg2
end
document seg16
seg16 COUNT SEGMENT OFFSET: COUNT bytes at SEGMENT:OFFSET (seg16 0x12 $ds 0x14).
end
