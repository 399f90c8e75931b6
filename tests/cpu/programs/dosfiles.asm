; Files by handle as programs use them: create, write, close, open, read, seek
; from each origin, attributes, duplicates, rename, date and time, create new,
; delete, and the errors DOS answers for bad handles and names. Exit value 3.
bits 16
org 0x100
%include "dos.inc"

start:
  ; a new file with two lines
  mov dx, new_name
  xor cx, cx
  dos 0x3C
  answer 'create LOG.TXT'
  mov [handle], ax
  mov bx, ax
  mov dx, text
  mov cx, text_end - text
  dos 0x40
  answer 'write'
  mov bx, [handle]
  dos 0x68
  check 'commit'
  mov bx, [handle]
  dos 0x3E
  check 'close'
  mov bx, [handle]
  dos 0x3E
  check 'close again'

  ; read it back
  mov dx, new_name
  mov al, 0
  dos 0x3D
  answer 'open for reading'
  mov [handle], ax
  mov bx, ax
  mov dx, buffer
  mov cx, 100
  dos 0x3F
  answer 'read'
  mov cx, ax
  mov bx, 1
  mov dx, buffer
  dos 0x40
  mov bx, [handle]
  mov dx, buffer
  mov cx, 100
  dos 0x3F
  answer 'read at the end'
  mov bx, [handle]
  mov dx, text
  mov cx, 4
  dos 0x40
  answer 'write to a file open for reading'

  ; seeks: from the start, from here, from the end, before the start
  mov bx, [handle]
  mov ax, 0x4200
  xor cx, cx
  mov dx, 6
  int 0x21
  answer 'seek to 6'
  mov bx, [handle]
  mov dx, buffer
  mov cx, 4
  dos 0x3F
  mov cx, ax
  mov bx, 1
  mov dx, buffer
  dos 0x40
  line
  mov bx, [handle]
  mov ax, 0x4201
  mov cx, 0xFFFF
  mov dx, 0xFFFE
  int 0x21
  answer 'seek back 2'
  show dx
  line
  mov bx, [handle]
  mov ax, 0x4202
  xor cx, cx
  xor dx, dx
  int 0x21
  answer 'seek to the end'
  show dx
  line
  mov bx, [handle]
  mov ax, 0x4202
  mov cx, 0xFFFF
  mov dx, 0xFF00
  int 0x21
  answer 'seek before the start'
  show dx
  line
  ; duplicates share the position; a copy of standard output is kept
  mov bx, 1
  dos 0x45
  mov [output], ax
  mov bx, [handle]
  dos 0x45
  answer 'duplicate'
  mov [copy], ax
  mov bx, [handle]
  mov ax, 0x4200
  xor cx, cx
  mov dx, 2
  int 0x21
  mov bx, [copy]
  mov ax, 0x4201
  xor cx, cx
  xor dx, dx
  int 0x21
  answer 'position of the duplicate'
  mov bx, [handle]
  mov cx, 1
  dos 0x46
  check 'duplicate onto 1'
  mov bx, 1
  mov dx, buffer
  mov cx, 4
  dos 0x40
  answer 'write to 1, now the file'
  mov bx, [copy]
  dos 0x3E
  mov bx, 1
  dos 0x3E
  mov bx, [handle]
  dos 0x3E
  check 'close the original'
  mov bx, 1
  mov dx, text
  mov cx, 2
  dos 0x40
  answer 'write to closed 1'
  ; standard output again, from its copy
  mov bx, [output]
  mov cx, 1
  dos 0x46
  check 'duplicate the copy onto 1'
  mov bx, [output]
  dos 0x3E

  ; handles that are not open
  mov bx, 99
  mov dx, text
  mov cx, 2
  dos 0x40
  answer 'write to handle 99'
  mov bx, 19
  dos 0x3E
  answer 'close handle 19'
  mov bx, 19
  dos 0x45
  answer 'duplicate handle 19'

  ; date and time
  mov dx, hello_name
  mov al, 2
  dos 0x3D
  answer 'open HELLO.TXT'
  mov [handle], ax
  mov bx, ax
  mov ax, 0x5700
  int 0x21
  answer 'date and time'
  show cx
  show dx
  line
  mov bx, [handle]
  mov ax, 0x5701
  mov cx, 0x6000                  ; 12:00:00
  mov dx, 0x5A21                  ; 2025-01-01
  int 0x21
  check 'set date and time'
  mov bx, [handle]
  mov ax, 0x4400
  int 0x21
  check 'device information of a file'
  show dx
  line
  mov bx, [handle]
  dos 0x3E
  ; attributes
  mov dx, new_name
  mov ax, 0x4300
  int 0x21
  answer 'attributes of LOG.TXT'
  show cx
  line
  mov dx, new_name
  mov ax, 0x4301
  mov cx, 1
  int 0x21
  check 'make it read-only'
  mov dx, new_name
  mov ax, 0x4301
  xor cx, cx
  int 0x21
  check 'make it writable'
  ; create new, rename, delete
  mov dx, new_name
  xor cx, cx
  dos 0x5B
  answer 'create new over LOG.TXT'
  mov dx, new_name
  mov di, renamed
  dos 0x56
  check 'rename to SUB\MOVED.TXT'
  mov dx, hello_name
  mov di, renamed
  dos 0x56
  check 'rename onto it'
  mov dx, new_name
  dos 0x41
  check 'delete the old name'
  mov dx, renamed
  mov al, 0
  dos 0x3D
  answer 'open the new name'
  mov bx, ax
  dos 0x3E

  ; names DOS cannot use
  mov dx, missing_name
  mov al, 0
  dos 0x3D
  answer 'open a missing file'
  mov dx, missing_path
  mov al, 0
  dos 0x3D
  answer 'open in a missing directory'
  mov dx, wild_name
  mov al, 0
  dos 0x3D
  answer 'open *.TXT'
  mov dx, long_name
  mov al, 0
  dos 0x3D
  answer 'open a 200-byte name'
  mov dx, sub_name
  mov al, 0
  dos 0x3D
  answer 'open a directory'
  mov dx, sub_name
  dos 0x41
  check 'delete a directory'
  mov dx, cut_name
  mov al, 0
  dos 0x3D
  answer 'open HELLOTHERE.TXTX'
  mov dx, other_drive
  mov al, 0
  dos 0x3D
  answer 'open Q:HELLO.TXT'
  mov dx, lower_name
  mov al, 0
  dos 0x3D
  answer 'open c:/sub/deep.txt'
  mov [handle], ax
  mov bx, ax
  mov dx, buffer
  mov cx, 100
  dos 0x3F
  mov cx, ax
  mov bx, 1
  mov dx, buffer
  dos 0x40
  mov bx, [handle]
  dos 0x3E
  mov ax, 0x4C03
  int 0x21

print_routines

new_name: db 'LOG.TXT', 0
hello_name: db 'HELLO.TXT', 0
renamed: db 'SUB\MOVED.TXT', 0
sub_name: db 'SUB', 0
missing_name: db 'NOSUCH.TXT', 0
missing_path: db 'NOSUCH\FILE.TXT', 0
wild_name: db '*.TXT', 0
cut_name: db 'HELLOTHERE.TXTX', 0
other_drive: db 'Q:HELLO.TXT', 0
lower_name: db 'c:/sub/deep.txt', 0
long_name: times 200 db 'A'
  db 0
text: db 'first line', 13, 10, 'second', 13, 10
text_end:
handle: dw 0
copy: dw 0
output: dw 0
buffer: times 128 db 0
