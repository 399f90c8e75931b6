; poller: a main routine that waits in a loop without a service call for a flag
; its CGI function "poll" sets, as a program may on the chip, whose web server
; calls a function between any two instructions of the main routine. Then it
; works a checksum of a million rounds, any lost or repeated instruction of
; which would change it, while calls keep coming; prints it, removes its entry
; and ends with 0.
%include "qx9.inc"
bits 16
org 0x100

start:
  mov [entry + CGI_ENTRY_PATH + 2], cs
  mov [entry + CGI_ENTRY_FUNCTION + 2], cs
  mov dx, cs
  mov si, entry
  cgi_call CGI_INSTALL
  mov dx, polling
  call print
.poll:
  cmp byte [flag], 0
  je .poll
  mov dx, seen
  call print

  xor ax, ax
  mov bx, 1
  mov dx, 16
  xor cx, cx                        ; 65536 rounds a pass
.round:
  add ax, bx
  rol ax, 1
  xor bx, ax
  inc bx
  loop .round
  dec dx
  jnz .round

  mov di, sum_text
  call hex
  mov ax, bx
  call hex
  mov dx, sum
  call print
  mov dx, cs
  mov si, path
  cgi_call CGI_DELETE
  mov ax, 0x4C00
  int 0x21

hex:                                ; AX as four digits at DI
  mov cx, 4
.digit:
  rol ax, 4
  mov si, ax
  and si, 0x0F
  mov dl, [digits + si]
  mov [di], dl
  inc di
  loop .digit
  inc di                            ; over the blank
  ret

print:                              ; DS:DX, '$'-terminated
  mov ah, 9
  int 0x21
  ret

poll_function:                      ; stack-style: the record at [SP+4]
  push bp
  mov bp, sp
  mov byte [cs:flag], 1
  les bx, [bp + 6]
  answer_page page, page_end - page
  pop bp
  retf 4

entry: dw path, 0, CGI_METHOD_GET, poll_function, 0
path: db 'poll', 0
flag: db 0
digits: db '0123456789ABCDEF'
page: db '<HTML><BODY>flag set</BODY></HTML>'
page_end:
polling: db 'poller: polling', 13, 10, '$'
seen: db 'poller: flag seen', 13, 10, '$'
sum: db 'poller: checksum '
sum_text: db '0000 0000', 13, 10, '$'
