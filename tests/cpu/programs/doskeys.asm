; The BIOS keyboard while standard input is a file, which never reaches it: 01h
; and 11h see no key, and the file's bytes are still there for DOS to read. With
; any command tail it then waits for a key with 00h. Exit value 7.
bits 16
org 0x100
%include "dos.inc"

%macro status 2                   ; function, label
  mov ah, %1
  int 0x16
  say %2
  jz %%none
  say ': a key'
  jmp %%said
%%none:
  say ': no key'
%%said:
  line
%endmacro

start:
  status 0x01, '16h 01h'
  status 0x11, '16h 11h'
  dos 0x0B
  say '21h 0Bh: '
  xor ah, ah
  show ax
  line
  dos 0x08
  say '21h 08h: '
  xor ah, ah
  show ax
  line
  cmp byte [0x80], 0
  je .end
  xor ah, ah
  int 0x16
  say 'a key came'
  line
.end:
  mov ax, 0x4C07
  int 0x21

print_routines
