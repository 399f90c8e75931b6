; Directories and searches as programs use them: the current drive and
; directory, make, change and remove a directory, find first and next with
; wildcards and attributes into a DTA of the program's own, free space. Exit 4.
bits 16
org 0x100
%include "dos.inc"

%macro directory 0                ; prints the current directory as 47h gives it
  mov si, path
  mov dl, 0
  dos 0x47
  check 'current directory'
  say '['
  mov dx, path
  call print_text
  say ']'
  line
%endmacro

%macro find 3                     ; pattern, attributes, label
  mov dx, %1
  mov cx, %2
  dos 0x4E
  check %3
  call list_found
%endmacro

start:
  dos 0x19
  xor ah, ah
  show ax
  line
  mov ah, 0x1A
  mov dx, found
  int 0x21
  dos 0x2F
  cmp bx, found
  jne .wrong_dta
  say 'the DTA is ours'
  line
.wrong_dta:
  directory
  mov dx, new_dir
  dos 0x39
  check 'make NEWDIR'
  mov dx, new_dir
  dos 0x39
  check 'make NEWDIR again'
  mov dx, new_dir
  dos 0x3B
  check 'change to NEWDIR'
  directory
  mov dx, x_name
  xor cx, cx
  dos 0x3C
  check 'create X.DAT there'
  mov bx, ax
  dos 0x3E
  mov dx, up
  dos 0x3B
  check 'change to ..'
  directory
  mov dx, data_dir
  dos 0x3B
  check 'change to C:\DATA'
  directory
  find all_dat, 0, 'find *.DAT'
  find one_dat, 0, 'find ?.DAT'
  find everything, 0x10, 'find *.* with directories'
  find nothing, 0, 'find *.XYZ'
  find missing_dir, 0, 'find in a missing directory'
  mov dx, root
  dos 0x3B
  check 'change to \'
  find sub_all, 0, 'find SUB\*.*'
  find sub_all, 0x10, 'find SUB\*.* with directories'
  mov dx, data_dir
  dos 0x3A
  check 'remove DATA, which holds files'
  mov dx, x_path
  dos 0x41
  check 'delete NEWDIR\X.DAT'
  mov dx, new_dir
  dos 0x3A
  check 'remove NEWDIR'
  mov dx, new_dir
  dos 0x3B
  check 'change to NEWDIR, removed'
  mov dl, 0
  dos 0x36
  cmp ax, 0xFFFF
  je .no_space
  say 'free space of C: answered'
  line
.no_space:
  mov dl, 9
  dos 0x36
  show ax
  line
  mov ax, 0x4C04
  int 0x21

; Each entry the last find left in the DTA, then the rest from find next.
list_found:
  jc .done
.entry:
  say '  '
  mov dx, found + 30
  call print_text
  say ' '
  xor ah, ah
  mov al, [found + 21]
  show ax
  test byte [found + 21], 0x10
  jnz .next
  show word [found + 26]
  show word [found + 22]
  show word [found + 24]
.next:
  line
  dos 0x4F
  jnc .entry
  check '  then'
.done:
  ret

; The NUL-terminated text at DX.
print_text:
  push ax
  push dx
  push si
  mov si, dx
.byte:
  lodsb
  test al, al
  jz .end
  mov dl, al
  mov ah, 0x02
  int 0x21
  jmp .byte
.end:
  pop si
  pop dx
  pop ax
  ret

print_routines

new_dir: db 'NEWDIR', 0
x_name: db 'X.DAT', 0
x_path: db 'NEWDIR\X.DAT', 0
up: db '..', 0
root: db '\', 0
data_dir: db 'C:\DATA', 0
all_dat: db '*.DAT', 0
one_dat: db '?.DAT', 0
everything: db '*.*', 0
nothing: db '*.XYZ', 0
missing_dir: db 'NOSUCH\*.*', 0
sub_all: db 'SUB\*.*', 0
path: times 68 db 0
found: times 43 db 0
