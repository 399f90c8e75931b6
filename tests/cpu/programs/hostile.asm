; hostile: loops that the stop and the instruction budget must end all the same.
; Given a word on its command line, its main routine loops:
;   bound     a BOUND that fails; its int 5 returns at once (the OS's vector),
;             to the same BOUND
;   keypoll   asks for the key status (INT 21h 0Bh) without end
;   divide    divides by zero; its own handler returns to the same DIV
;   hook      its own INT 21h handler calls INT 21h, on a stack of its own
; Without one it serves: "bound" runs the BOUND loop in a CGI function, "key"
; reads a key from the console (INT 21h 01h) and answers "key X", "alive"
; answers.
bits 16
org 0x100

start:
  mov si, 0x81                      ; the command tail
.skip:
  lodsb
  cmp al, ' '
  je .skip
  cmp al, 13                        ; the tail's end: no word
  je serve
  mov bl, al
  mov dx, looping
  mov ah, 9
  int 0x21
  cmp bl, 'b'
  je bound_loop
  cmp bl, 'k'
  je key_poll
  cmp bl, 'd'
  je divide_loop
  cmp bl, 'h'
  je hook

serve:
  mov bx, entries
  mov cx, entry_count
.install:
  mov [bx + 2], cs                  ; the path's segment
  mov [bx + 8], cs                  ; the function's
  mov ah, 1                         ; install stack-style
  mov dx, cs
  mov si, bx
  int 0xAB
  add bx, 10
  loop .install
  mov dx, serving
  mov ah, 9
  int 0x21
.serve:
  mov ah, 9
  mov bx, 1000
  int 0xAC
  jmp .serve

bound_loop:
  mov ax, 5
  bound ax, [cs:limits]             ; 5 is outside 0..1
  jmp bound_loop

key_poll:
  mov ah, 0x0B
  int 0x21
  jmp key_poll

divide_loop:
  mov ax, 0x2500                    ; vector 0 to DS:DX
  mov dx, back_to_the_div
  int 0x21
  xor cx, cx
.divide:
  div cx
  jmp .divide
back_to_the_div:                    ; the processor pushed the DIV's own address
  iret

hook:
  mov ax, 0x2521                    ; vector 21h to DS:DX
  mov dx, calls_dos
  int 0x21
  mov ax, cs
  add ax, 0x1000
  mov ss, ax                        ; the calls' return addresses wrap round a
  xor sp, sp                        ; segment of their own, not over the code
  mov ah, 0x0B                      ; as a key poll would ask
calls_dos:
  int 0x21
  iret

; Stack-style functions: the record's far address at [SP+4].
bound_function:
  jmp bound_loop
key_function:
  push bp
  mov bp, sp
  mov ah, 1                         ; read a key
  int 0x21
  mov [cs:key_page_key], al
  mov dx, key_page
  mov cx, key_page_end - key_page
  jmp answer
alive_function:
  push bp
  mov bp, sp
  mov dx, alive_page
  mov cx, alive_page_end - alive_page
answer:                             ; the page at CS:DX, CX bytes long
  les bx, [bp + 6]
  mov word [es:bx + 49], 0          ; a page
  mov word [es:bx + 51], 0          ; HTML
  mov [es:bx + 53], dx
  mov [es:bx + 55], cs
  mov [es:bx + 57], cx
  mov word [es:bx + 59], 0
  pop bp
  retf 4

entries:
  dw bound_path, 0, 1, bound_function, 0
  dw key_path, 0, 1, key_function, 0
  dw alive_path, 0, 1, alive_function, 0
entry_count equ ($ - entries) / 10

limits: dw 0, 1
bound_path: db 'bound', 0
key_path: db 'key', 0
alive_path: db 'alive', 0
key_page: db 'key '
key_page_key: db '?'
key_page_end:
alive_page: db 'alive'
alive_page_end:
serving: db 'hostile: serving', 13, 10, '$'
looping: db 'hostile: looping', 13, 10, '$'
