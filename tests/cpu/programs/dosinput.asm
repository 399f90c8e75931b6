; Console input from standard input as programs read it: status, the reads
; without echo, the buffered line, and handle 0 to its end.
; Exit value 5.
bits 16
org 0x100
%include "dos.inc"

%macro key 2                      ; function, label: the byte it read
  dos %1
  pushf
  say %2
  say ': '
  xor ah, ah
  show ax
  line
  popf
%endmacro

start:
  dos 0x0B
  xor ah, ah
  show ax
  line
  key 0x08, '08'
  key 0x01, '01'
  key 0x07, '07'
  mov dl, 0xFF
  key 0x06, '06 FF'
  mov dx, line_buffer
  dos 0x0A
  say ' <- the line echoed'
  line
  xor ah, ah
  mov al, [line_buffer + 1]
  show ax
  mov dx, line_buffer + 2
  mov bx, 1
  xor ch, ch
  mov cl, [line_buffer + 1]
  dos 0x40
  line
.more:
  xor bx, bx
  mov dx, buffer
  mov cx, 7
  dos 0x3F
  answer 'read handle 0'
  test ax, ax
  jz .end
  mov cx, ax
  mov bx, 1
  mov dx, buffer
  dos 0x40
  line
  jmp .more
.end:
  mov ax, 0x4C05
  int 0x21

print_routines

line_buffer: db 20, 0
  times 21 db 0
buffer: times 16 db 0
