; faults: a resident program whose CGI functions each break the rules in a way
; of their own, next to one that answers; given a word on its command line, its
; main routine breaks them instead:
;   invalid   an invalid opcode         divide  a divide error without a handler
;   write     a write into the OS's     jump    a jump where no program was loaded
;   badinstall  an install whose function address lies outside the program
;   loop      a loop that makes no service call, until it is stopped
; (its function "recurse" calls itself without end, running the server's stack
; off its bottom)
;   halt      a HLT, with no interrupt ever to come
;   nohandler an INT whose vector nobody set
; As a .COM, CS = DS = its PSP's segment.
%include "qx9.inc"
bits 16
org 0x100

%macro entry 3                     ; path, method, function
  dw %1, 0, %2, %3, 0
%endmacro

start:
  mov si, 0x81                      ; the command tail
.skip:
  lodsb
  cmp al, ' '
  je .skip
  cmp al, 'i'
  je invalid
  cmp al, 'd'
  je divide
  cmp al, 'w'
  je write_os
  cmp al, 'j'
  je jump
  cmp al, 'b'
  je bad_install
  cmp al, 'l'
  je spin
  cmp al, 'h'
  je halt
  cmp al, 'n'
  je no_handler

  mov bx, entries
  mov cx, entry_count
.install:
  mov [bx + CGI_ENTRY_PATH + 2], cs
  mov [bx + CGI_ENTRY_FUNCTION + 2], cs
  mov ah, CGI_INSTALL
  cmp bx, register_entries
  jb .stack_style
  mov ah, CGI_INSTALL_REGISTER_STYLE
.stack_style:
  mov dx, cs
  mov si, bx
  int CGI_SERVICE_INT
  add bx, CGI_ENTRY_BYTES
  loop .install
  mov dx, serving
  call print
.serve:
  task_wait 1000
  jmp .serve

bad_install:
  mov [bad_entry + CGI_ENTRY_PATH + 2], cs
  mov ah, CGI_INSTALL
  mov dx, cs
  mov si, bad_entry
  int CGI_SERVICE_INT
  cmp dx, 0xFFFF
  jne .installed
  mov dx, refused
  call print
  mov ax, 0x4C03
  int 0x21
.installed:
  mov ax, 0x4C00
  int 0x21

halt:
  hlt
no_handler:
  int 0x60                          ; a program's own interrupt: no vector here

print:                              ; DS:DX, '$'-terminated
  mov ah, 9
  int 0x21
  ret

; Stack-style functions: the record's far address at [SP+4].
invalid:
  db 0x0F, 0xFF                     ; no such instruction
divide:
  xor cx, cx
  div cx
  retf 4
write_os:
  mov ax, 0x0100                    ; the OS's code page
  mov es, ax
  mov byte [es:0x0800], 0x90
  retf 4
jump:
  jmp 0xE000:0x0000
spin:
  jmp spin
recurse:
  call recurse
changes_si:
  mov si, 0x1234
  retf 4
alive:
  push bp
  mov bp, sp
  les bx, [bp + 6]
  call answer
  pop bp
  retf 4

; Register-style, entered with ES:DI = the record.
register_alive:
  push bx
  mov bx, di
  call answer
  pop bx
  iret
forgets_ax:
  push bx
  mov bx, di
  call answer
  pop bx
  mov ax, 0
  iret

answer:                             ; ES:BX = the record
  answer_page alive_page, alive_page_end - alive_page
  ret

entries:
  entry invalid_path, CGI_METHOD_GET, invalid
  entry divide_path, CGI_METHOD_GET, divide
  entry write_path, CGI_METHOD_GET, write_os
  entry jump_path, CGI_METHOD_GET, jump
  entry spin_path, CGI_METHOD_GET, spin
  entry recurse_path, CGI_METHOD_GET, recurse
  entry si_path, CGI_METHOD_GET, changes_si
  entry alive_path, CGI_METHOD_GET, alive
register_entries:
  entry register_alive_path, CGI_METHOD_GET, register_alive
  entry forgets_ax_path, CGI_METHOD_GET, forgets_ax
entry_count equ ($ - entries) / CGI_ENTRY_BYTES
bad_entry:
  dw bad_path, 0, CGI_METHOD_GET, 0x0000, 0xF000

invalid_path: db 'invalid', 0
divide_path: db 'divide', 0
write_path: db 'write', 0
jump_path: db 'jump', 0
spin_path: db 'spin', 0
recurse_path: db 'recurse', 0
si_path: db 'si', 0
alive_path: db 'alive', 0
register_alive_path: db 'register_alive', 0
forgets_ax_path: db 'forgets_ax', 0
bad_path: db 'bad', 0
alive_page: db '<HTML><BODY>alive</BODY></HTML>'
alive_page_end:
serving: db 'faults: serving', 13, 10, '$'
refused: db 'faults: install refused', 13, 10, '$'
