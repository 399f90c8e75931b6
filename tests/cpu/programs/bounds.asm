; bounds: a program that tries what DOS must bound, one way a run, by the word
; on its command line:
;   icebp     ICEBP (F1h) twice under its own interrupt 1 handler, once under
;             the default one: interrupt 1 each time, after the instruction
;   syscall   SYSCALL, which no 16-bit CPU has
;   deep      directories of 8 characters made and entered one in another until
;             DOS refuses, then 47h into 64 bytes with a word right after them
;   fill      32 KiB writes to one file until the drive is full, 36h before and
;             after, and again once the file is deleted
;   list      10,000 empty files made in a folder, then listed with 4Eh and 4Fh
;   protect   blocks allocated and freed, each changing where code may run, then
;             a write into the OS's code, which must fault all the same
bits 16
org 0x100
%include "dos.inc"

start:
  mov al, [0x82]                  ; the word's first letter, after the tail's blank
  mov si, words
.word:
  cmp byte [si], 0
  je .unknown
  cmp al, [si]
  je .found
  add si, 3
  jmp .word
.found:
  jmp [si + 1]
.unknown:
  mov ax, 0x4C01
  int 0x21

words:
  db 'i'
  dw icebp
  db 's'
  dw system_call
  db 'd'
  dw deep
  db 'f'
  dw fill
  db 'l'
  dw list
  db 'p'
  dw protect
  db 0

icebp:
  mov ax, 0x3501
  int 0x21
  mov [old_vector], bx
  mov [old_vector + 2], es
  mov dx, count_trap
  mov ax, 0x2501
  int 0x21
  db 0xF1
  db 0xF1
  push ds
  lds dx, [old_vector]
  mov ax, 0x2501
  int 0x21
  pop ds
  db 0xF1
  say 'interrupt 1 taken: '
  show word [traps]
  line
  mov ax, 0x4C00
  int 0x21

count_trap:
  inc word [cs:traps]
  iret

system_call:
  say 'SYSCALL'
  line
  db 0x0F, 0x05
  say 'went on past SYSCALL'
  line
  mov ax, 0x4C00
  int 0x21

deep:
  mov cx, 9
.level:
  mov dx, level_name
  dos 0x39
  check 'make'
  jc .deepest
  mov dx, level_name
  dos 0x3B
  check 'enter'
  loop .level
.deepest:
  mov si, directory
  xor dl, dl
  dos 0x47
  check 'current directory'
  say 'the word after its 64 bytes: '
  show word [directory + 64]
  line
  mov ax, 0x4C00
  int 0x21

fill:
  call free_space
  mov dx, fill_name
  xor cx, cx
  dos 0x3C
  check 'create'
  mov bx, ax
.write:
  mov dx, chunk
  mov cx, 0x8000
  dos 0x40
  answer 'write'
  test ax, ax
  jz .full
  cmp ax, cx
  je .write
.full:
  call free_space
  dos 0x3E
  mov dx, fill_name
  dos 0x41
  check 'delete'
  call free_space
  mov ax, 0x4C00
  int 0x21

; "36h: " and its four words.
free_space:
  push bx
  xor dl, dl
  dos 0x36
  say '36h: '
  show ax
  show bx
  show cx
  show dx
  line
  pop bx
  ret

list:
  mov dx, folder
  dos 0x39
  check 'make BIG'
  mov word [made], 0
.make:
  mov ax, [made]                  ; the name: BIG\F and the count in 5 decimal digits
  mov di, list_name + 9
  mov cx, 5
  mov bx, 10
.digit:
  xor dx, dx
  div bx
  add dl, '0'
  mov [di], dl
  dec di
  loop .digit
  mov dx, list_name
  xor cx, cx
  dos 0x3C
  jc .made
  mov bx, ax
  dos 0x3E
  inc word [made]
  cmp word [made], 10000
  jb .make
.made:
  say 'made '
  show word [made]
  line
  mov dx, pattern
  mov cx, 0
  dos 0x4E
  jc .listed
.next:
  inc word [listed]
  dos 0x4F
  jnc .next
.listed:
  say 'listed '
  show word [listed]
  say 'last '
  mov dx, 0x80 + 30
  call print_text
  line
  mov ax, 0x4C00
  int 0x21

protect:
  mov bx, 0x1000                  ; the program keeps 64 KiB
  dos 0x4A
  mov cx, 20
.again:
  push cx
  mov bx, 0x100
  dos 0x48
  mov es, ax
  dos 0x49
  pop cx
  loop .again
  say 'writing into the OS'
  line
  mov ax, 0x0100
  mov es, ax
  mov byte [es:0x0800], 0x90      ; linear 01800: the OS's code
  say 'the OS was written'
  line
  mov ax, 0x4C00
  int 0x21

; The NUL-terminated text at DX.
print_text:
  mov si, dx
.put:
  lodsb
  test al, al
  jz .done
  mov dl, al
  mov ah, 0x02
  int 0x21
  jmp .put
.done:
  ret

print_routines

traps: dw 0
old_vector: dd 0
level_name: db 'DDDDDDDD', 0
fill_name: db 'FILL.DAT', 0
folder: db 'BIG', 0
list_name: db 'BIG\F00000.DAT', 0
pattern: db 'BIG\*.DAT', 0
made: dw 0
listed: dw 0
directory: times 64 db 0
  dw 0xBEEF
chunk:
