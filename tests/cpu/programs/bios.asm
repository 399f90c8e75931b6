; The BIOS as console programs call it: teletype output and the cursor (10h),
; equipment (11h) and memory size (12h), the keyboard's status (16h), the ticks
; (1Ah), and a disk call (13h) the controller answers without serving it. The
; exit value is the memory size in 16 KiB units: 40 for 640 KiB.
bits 16
org 0x100

start:
  mov si, text
.put:
  lodsb
  test al, al
  jz .done
  mov ah, 0x0E
  xor bx, bx
  int 0x10
  jmp .put
.done:
  mov ah, 0x03
  xor bx, bx
  int 0x10
  mov al, dl                      ; the column: 3
  add al, '0'
  mov ah, 0x0E
  int 0x10
  int 0x11
  cmp ax, 0x0020
  jne .wrong
  mov ah, 0x01
  int 0x16
  jnz .wrong                      ; no key: standard input is empty
  xor ah, ah
  int 0x1A
  mov ah, 0x00
  int 0x13
  int 0x13
  int 0x12
  mov cl, 4
  shr ax, cl
  mov ah, 0x4C
  int 0x21
.wrong:
  mov ax, 0x4CFF
  int 0x21

text: db 'BIOS', 13, 10, 'abc', 0
