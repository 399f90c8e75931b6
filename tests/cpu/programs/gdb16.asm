; gdb16: the debugger's test program, its places at fixed offsets so a gdb
; script can name them (linear: CS * 16 + offset). Its command tail picks:
;   (none)  plain   prints DL's 'A', writes 5 into counter, ends with counter
;   loop    spin    prints "spinning" and loops with no service call
;   fault   fault   an invalid opcode
;   serve   serve   installs "gdb16" (the function page) and serves
; As a .COM, CS = DS = its PSP's segment.
%include "qx9.inc"
bits 16
org 0x100

start:                              ; 0x100
  jmp near main

page:                               ; 0x103: stack-style, the record at [SP+4]
  push bp
  mov bp, sp
  les bx, [bp + 6]
  answer_page page_text, page_text_end - page_text
  pop bp
  retf 4

  times 0x40 - ($ - $$) db 0x90
plain:                              ; 0x140
  mov dl, 'A'                       ; 0x140
  mov ah, 2                         ; 0x142
  int 0x21                          ; 0x144: prints DL
  mov word [counter], 5             ; 0x146
  mov dx, newline                   ; 0x14C
  mov ah, 9
  int 0x21
  mov al, [counter]
  mov ah, 0x4C
  int 0x21

  times 0x70 - ($ - $$) db 0x90
spin:                               ; 0x170
  mov dx, spinning
  mov ah, 9
  int 0x21
.again:                             ; 0x177
  inc word [counter]
  jmp .again

  times 0x80 - ($ - $$) db 0x90
fault:                              ; 0x180
  db 0x0F, 0xFF                     ; no such instruction

  times 0x90 - ($ - $$) db 0x90
main:                               ; 0x190
  mov si, 0x81                      ; the command tail
.skip:
  lodsb
  cmp al, ' '
  je .skip
  cmp al, 'l'
  je spin
  cmp al, 'f'
  je fault
  cmp al, 's'
  je serve
  jmp plain

serve:
  mov [entry + CGI_ENTRY_PATH + 2], cs
  mov [entry + CGI_ENTRY_FUNCTION + 2], cs
  mov dx, cs
  mov si, entry
  cgi_call CGI_INSTALL
  mov dx, serving
  mov ah, 9
  int 0x21
.wait:
  task_wait 1000
  jmp .wait

  times 0x200 - ($ - $$) db 0
counter: dw 0                       ; 0x300
entry: dw path, 0, CGI_METHOD_GET, page, 0
path: db 'gdb16', 0
page_text: db '<HTML><BODY>from gdb16</BODY></HTML>'
page_text_end:
newline: db 13, 10, '$'
spinning: db 'spinning', 13, 10, '$'
serving: db 'gdb16: serving', 13, 10, '$'
