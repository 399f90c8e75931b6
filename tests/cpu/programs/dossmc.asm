; Code that a program rewrites as it runs, in fifteen ways, each printing what the
; rewritten code computed; the CPU must run what memory holds at the moment the
; code runs. Exit value 8.
bits 16
org 0x100
%include "dos.inc"

%macro result 2                   ; label, value
  push ax
  say %1
  say ': '
  pop ax
  show %2
  line
%endmacro

start:
  ; 1: a subroutine whose immediate is patched between two calls
  call patched
  result '01 patched subroutine, before', ax
  mov word [patched + 1], 0x2222
  call patched
  result '01 patched subroutine, after', ax

  ; 2: a counter kept in an instruction's immediate
  mov cx, 5
  xor dx, dx
.counting:
.counter:
  add dx, strict word 0
  inc word [.counter + 2]
  loop .counting
  result '02 counter in an immediate', dx

  ; 3: the next instruction patched
  mov byte [.next + 1], 0x05
.next:
  mov al, 0x01
  xor ah, ah
  result '03 patch of the next instruction', ax

  ; 4: read-modify-write of an immediate
  inc byte [rmw + 1]
  call rmw
  xor ah, ah
  result '04 inc of an immediate', ax
  add byte [rmw + 1], 0x10
  call rmw
  xor ah, ah
  result '04 add to an immediate', ax
  xor byte [rmw + 1], 0xFF
  neg byte [rmw + 1]
  call rmw
  xor ah, ah
  result '04 xor and neg of an immediate', ax

  ; 5: a routine copied over another with REP MOVSB
  call copied_to
  mov si, copied_from
  mov di, copied_to
  mov cx, 4
  cld
  rep movsb
  call copied_to
  result '05 rep movsb over a routine', ax

  ; 6: a routine's first instruction filled with NOPs by REP STOSB
  call filled
  mov di, filled
  mov cx, 3
  mov ax, 0x1290
  rep stosb
  call filled
  result '06 rep stosb over a routine', ax

  ; 7: an immediate exchanged with a register
  call exchanged
  mov al, 0x77
  xchg al, [exchanged + 1]
  xor ah, ah
  result '07 xchg, the old immediate', ax
  call exchanged
  xor ah, ah
  result '07 xchg, the routine after', ax

  ; 8: a push onto code
  call pushed_onto
  cli
  mov [saved_sp], sp
  mov sp, pushed_onto + 3
  mov ax, 0x1234
  push ax
  mov sp, [saved_sp]
  sti
  call pushed_onto
  result '08 push onto code', ax

  ; 9: a word stored across a data byte and the code after it
  call straddled
  mov word [straddle_data], 0xB4FE
  xor ax, ax
  call straddled
  result '09 unaligned word straddling code', ax

  ; 10: a jump's displacement patched
  call jumper
  result '10 jump before the patch', ax
  mov byte [jumper + 1], jumper_b - (jumper + 2)
  call jumper
  result '10 jump after the patch', ax

  ; 11: code written into a buffer, run, written again and run again
  mov word [buffer], 0x11B8
  mov word [buffer + 2], 0xC30B
  call buffer
  result '11 generated code, first', ax
  mov byte [buffer + 1], 0x22
  call buffer
  result '11 generated code, rewritten', ax

  ; 12: a loop that patches its own next instruction on every pass
  mov cx, 3
  xor dx, dx
.looping:
  inc byte [.added + 2]
.added:
  add dx, byte 0
  loop .looping
  result '12 loop patching itself', dx

  ; 13: a routine copied over another with MOVSW
  call word_copied_to
  mov si, word_copied_from
  mov di, word_copied_to
  movsw
  movsw
  call word_copied_to
  result '13 movsw over a routine', ax

  ; 14: code rewritten through another segment's address of it
  call aliased
  mov ax, cs
  inc ax
  mov es, ax
  mov di, aliased + 1 - 16
  mov al, 0xEE
  stosb
  push cs
  pop es
  call aliased
  xor ah, ah
  result '14 stosb through a segment alias', ax

  ; 15: a routine read from a file over itself by DOS
  call read_over
  mov dx, file_name
  xor cx, cx
  dos 0x3C
  mov bx, ax
  mov dx, new_code
  mov cx, 4
  dos 0x40
  dos 0x3E
  mov dx, file_name
  mov ax, 0x3D00
  int 0x21
  mov bx, ax
  mov dx, read_over
  mov cx, 4
  dos 0x3F
  dos 0x3E
  mov dx, file_name
  dos 0x41
  call read_over
  result '15 DOS read over a routine', ax

  mov ax, 0x4C08
  int 0x21

patched:
  mov ax, 0x1111
  ret
rmw:
  mov al, 3
  ret
copied_to:
  mov ax, 0x4444
  ret
copied_from:
  mov ax, 0x5555
  ret
filled:
  mov ax, 0x6666
  ret
exchanged:
  mov al, 0x07
  ret
pushed_onto:
  mov ax, 0x8888
  ret
straddle_data:
  db 0xFF
straddled:
  mov al, 0x99
  ret
jumper:
  jmp short jumper_a
jumper_a:
  mov ax, 0x0A0A
  ret
jumper_b:
  mov ax, 0x0B0B
  ret
word_copied_to:
  mov ax, 0x0C0C
  ret
word_copied_from:
  mov ax, 0x0D0D
  ret
aliased:
  mov al, 0x0E
  ret
read_over:
  mov ax, 0x0F00
  ret
new_code:
  mov ax, 0x0F0F
  ret

print_routines

saved_sp: dw 0
file_name: db 'SMC.BIN', 0
buffer: times 4 db 0xC3
