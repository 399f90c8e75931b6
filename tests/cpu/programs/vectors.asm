; vectors: a program with handlers of its own. Its divide-error handler skips the
; DIV and counts; its INT 21h handler counts and chains to the vector it found,
; the OS's. It divides by zero twice, prints through its own handler, puts both
; vectors back and ends with the number of divide errors.
bits 16
org 0x100

start:
  mov ax, 0x3500                    ; get vector 0
  int 0x21
  mov [old_divide], bx
  mov [old_divide + 2], es
  mov ax, 0x3521
  int 0x21
  mov [old_dos], bx
  mov [old_dos + 2], es
  mov ax, 0x2500                    ; set vector 0 to DS:DX
  mov dx, divide_error
  int 0x21
  mov ax, 0x2521
  mov dx, dos_entry
  int 0x21

  xor cx, cx
  mov ax, 7
  div cx
  div cx

  mov al, [divides]
  add al, '0'
  mov [divides_digit], al
  mov dx, report                    ; through its own INT 21h handler
  mov ah, 9
  int 0x21
  mov al, [dos_calls]
  add al, '0'
  mov [calls_digit], al
  mov dx, chained
  mov ah, 9
  int 0x21

  push ds
  lds dx, [old_dos]
  mov ax, 0x2521
  int 0x21
  pop ds
  push ds
  lds dx, [old_divide]
  mov ax, 0x2500
  int 0x21
  pop ds
  mov al, [divides]
  mov ah, 0x4C
  int 0x21

divide_error:                       ; the processor pushed the DIV's address
  push bp
  mov bp, sp
  add word [bp + 2], 2
  inc byte [cs:divides]
  pop bp
  iret

dos_entry:
  inc byte [cs:dos_calls]
  jmp far [cs:old_dos]

old_divide: dd 0
old_dos: dd 0
divides: db 0
dos_calls: db 0
report: db 'divide errors: '
divides_digit: db '?', 13, 10, '$'
chained: db 'calls through the own INT 21h handler: '
calls_digit: db '?', 13, 10, '$'
