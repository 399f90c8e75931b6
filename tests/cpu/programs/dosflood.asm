; A program that calls DOS in a tight loop: 50,000 writes of 'x' with 02h, then
; "done" and CR LF with 09h, and the end with 0. What the trace of calls must
; keep up with, or say how much it missed.
bits 16
org 0x100

start:
  mov bx, 5
.rounds:
  mov cx, 10000
.write:
  mov ah, 0x02
  mov dl, 'x'
  int 0x21
  loop .write
  dec bx
  jnz .rounds
  mov ah, 0x09
  mov dx, done
  int 0x21
  mov ax, 0x4C00
  int 0x21

done: db 'done', 13, 10, '$'
