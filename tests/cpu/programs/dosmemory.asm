; The memory arena as a program grows and shrinks its blocks: a block that 4Ah
; cannot grow as far as asked grows as far as it can, BX says how far, with
; error 8, and the next block allocated lands after it. Segments are shown
; relative to the first block allocated, which every DOS places alike.
; Exit value 6.
bits 16
org 0x100
%include "dos.inc"

%macro allocate 2                 ; paragraphs, where its segment goes
  mov bx, %1
  dos 0x48
  mov [%2], ax
%endmacro

%macro relative 1                 ; a segment less block A's
  mov ax, [%1]
  sub ax, [block_a]
  show ax
  line
%endmacro

start:
  mov bx, 0x1000                  ; the program keeps 64 KiB
  dos 0x4A
  check 'shrink the program'
  allocate 0x100, block_a
  check 'allocate A'
  allocate 0x100, block_b
  check 'allocate B'
  allocate 0x100, block_c
  check 'allocate C'
  mov es, [block_b]
  dos 0x49
  check 'free B'
  mov es, [block_a]
  mov bx, 0x300                   ; more than A, B's room and C's header
  dos 0x4A
  answer 'grow A past B'
  say 'A is now '
  show bx
  line
  allocate 0x80, block_d
  check 'allocate D'
  say 'D at A + '
  relative block_d
  mov es, [block_a]
  mov bx, 0x10
  dos 0x4A
  check 'shrink A'
  allocate 0x80, block_e
  check 'allocate E'
  say 'E at A + '
  relative block_e
  push cs
  pop es
  mov bx, 0xFFFF                  ; the program's block, A right after it
  dos 0x4A
  answer 'grow the program'
  say 'the program can have '
  show bx
  line
  mov ax, 0x4C06
  int 0x21

print_routines

block_a: dw 0
block_b: dw 0
block_c: dw 0
block_d: dw 0
block_e: dw 0
