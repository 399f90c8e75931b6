; The handle table and the drive under load: opens without closes until DOS
; says no more; 10,000 creates of one file, each written and closed, so neither
; handles nor space run out; 300 files of their own in a directory, found,
; deleted, and the directory removed. Exit value 7.
bits 16
org 0x100
%include "dos.inc"

kFiles equ 300

start:
  xor si, si                      ; handles got
.open:
  mov dx, hello_name
  mov al, 0
  dos 0x3D
  jc .full
  inc si
  jmp .open
.full:
  answer 'open once more'
  say 'handles got: '
  show si
  line
  mov bx, 5
.close:
  dos 0x3E
  inc bx
  cmp bx, 20
  jb .close
  mov dx, hello_name
  mov al, 0
  dos 0x3D
  answer 'open after closing them'
  mov bx, ax
  dos 0x3E

  xor si, si
.again:
  mov dx, loop_name
  xor cx, cx
  dos 0x3C
  jc .again_failed
  mov bx, ax
  mov dx, loop_name
  mov cx, 8
  dos 0x40
  jc .again_failed
  dos 0x3E
  jc .again_failed
  inc si
  cmp si, 10000
  jb .again
  say 'created LOOP.TMP 10000 times'
  line
  jmp .folder
.again_failed:
  answer 'create LOOP.TMP failed'
.folder:
  mov dx, loop_name
  dos 0x41
  check 'delete LOOP.TMP'
  mov dx, folder
  dos 0x39
  check 'make TMP'
  xor si, si                      ; files made
.create:
  call name_file
  mov dx, file_name
  xor cx, cx
  dos 0x5B
  jc .create_failed
  mov bx, ax
  mov dx, file_name + 4
  mov cx, 4
  dos 0x40
  jc .create_failed
  dos 0x3E
  jc .create_failed
  inc si
  cmp si, kFiles
  jb .create
  say 'created 300'
  line
  jmp .count
.create_failed:
  answer 'create failed'
.count:
  mov dx, pattern
  xor cx, cx
  dos 0x4E
  xor di, di
  jc .counted
.found:
  inc di
  dos 0x4F
  jnc .found
.counted:
  say 'found: '
  show di
  line
  xor si, si
.delete:
  call name_file
  mov dx, file_name
  dos 0x41
  jc .delete_failed
  inc si
  cmp si, kFiles
  jb .delete
  say 'deleted 300'
  line
  jmp .remove
.delete_failed:
  answer 'delete failed'
.remove:
  mov dx, folder
  dos 0x3A
  check 'remove TMP'
  mov ax, 0x4C07
  int 0x21

; "TMP\Fxxxx.DAT" for SI, in hex.
name_file:
  mov ax, si
  mov di, file_name + 8
  mov cx, 4
.digit:
  mov bx, ax
  and bx, 0x0F
  mov bl, [hex + bx]
  mov [di], bl
  dec di
  shr ax, 4
  loop .digit
  ret

print_routines

hello_name: db 'HELLO.TXT', 0
loop_name: db 'LOOP.TMP', 0
folder: db 'TMP', 0
file_name: db 'TMP\F0000.DAT', 0
pattern: db 'TMP\*.DAT', 0
hex: db '0123456789ABCDEF'
