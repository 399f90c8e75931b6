/* The far entries and service calls of cgi16.h. */
#include <string.h>

#include "cgi16.h"

cgi_function cgi16_stack_function;
cgi_function cgi16_register_function;

/* Each call runs on a stack of the program's own: the server's stack is not in
   the data segment, and C here takes SS for DS. */
char cgi16_stack[2048];
unsigned cgi16_saved_ss;
unsigned cgi16_saved_sp;

#asm
  .text
cgi16_ds:
  .word 0

export _cgi16_init
_cgi16_init:
  seg cs
  mov [cgi16_ds],ds
  ret

; Stack-style: far call with the record's segment and offset on the stack;
; keeps BP, SI, DI, DS and SS, removes its argument with RETF 4.
cgi16_stack_far:
  push bp
  mov bp,sp
  push ds
  push si
  push di
  seg cs
  mov ds,[cgi16_ds]
  mov ax,[bp+6]
  mov dx,[bp+8]
  mov [_cgi16_saved_ss],ss
  mov [_cgi16_saved_sp],sp
  mov bx,ds
  mov ss,bx
  mov sp,#_cgi16_stack+2048
  push dx
  push ax
  mov bx,[_cgi16_stack_function]
  call bx
  mov ss,[_cgi16_saved_ss]
  mov sp,[_cgi16_saved_sp]
  pop di
  pop si
  pop ds
  pop bp
  retf #4

; Register-style: ES:DI = the record, entered like an interrupt routine; saves
; the nine registers in the order the calling form gives, leaves with IRET.
cgi16_register_far:
  push ax
  push bx
  push cx
  push dx
  push si
  push di
  push ds
  push es
  push bp
  seg cs
  mov ds,[cgi16_ds]
  mov [_cgi16_saved_ss],ss
  mov [_cgi16_saved_sp],sp
  mov ax,ds
  mov ss,ax
  mov sp,#_cgi16_stack+2048
  push es
  push di
  mov bx,[_cgi16_register_function]
  call bx
  mov ss,[_cgi16_saved_ss]
  mov sp,[_cgi16_saved_sp]
  pop bp
  pop es
  pop ds
  pop di
  pop si
  pop dx
  pop cx
  pop bx
  pop ax
  iret

export _cgi16_stack_far_offset
_cgi16_stack_far_offset:
  mov ax,#cgi16_stack_far
  ret
export _cgi16_register_far_offset
_cgi16_register_far_offset:
  mov ax,#cgi16_register_far
  ret

export _code_segment
_code_segment:
  mov ax,cs
  ret
export _data_segment
_data_segment:
  mov ax,ds
  ret

export _cgi16_service
_cgi16_service:
  push bp
  mov bp,sp
  push si
  mov ah,[bp+4]
  mov dx,[bp+6]
  mov si,[bp+8]
  int #$AB
  mov ax,dx
  pop si
  pop bp
  ret

export _cgi16_form_item
_cgi16_form_item:
  push bp
  mov bp,sp
  push si
  push di
  push es
  mov ah,#7
  mov bx,[bp+4]
  mov si,[bp+6]
  mov es,[bp+8]
  mov di,[bp+10]
  int #$AB
  mov ax,dx
  pop es
  pop di
  pop si
  pop bp
  ret

export _cgi16_next_item
_cgi16_next_item:
  push bp
  mov bp,sp
  push si
  push di
  push es
  mov bx,[bp+4]
  mov cx,[bx]
  mov bx,[bp+6]
  mov si,[bx]
  mov bx,cx
  mov ah,#8
  int #$AB
  mov bx,[bp+4]
  mov [bx],es
  mov bx,[bp+6]
  mov [bx],di
  mov ax,dx
  pop es
  pop di
  pop si
  pop bp
  ret

export _task_wait
_task_wait:
  push bp
  mov bp,sp
  mov ah,#9
  mov bx,[bp+4]
  int #$AC
  pop bp
  ret

export _peekw
_peekw:
  push bp
  mov bp,sp
  push es
  mov es,[bp+4]
  mov bx,[bp+6]
  seg es
  mov ax,[bx]
  pop es
  pop bp
  ret

export _peekb
_peekb:
  push bp
  mov bp,sp
  push es
  mov es,[bp+4]
  mov bx,[bp+6]
  seg es
  mov al,[bx]
  xor ah,ah
  pop es
  pop bp
  ret

export _pokew
_pokew:
  push bp
  mov bp,sp
  push es
  mov es,[bp+4]
  mov bx,[bp+6]
  mov ax,[bp+8]
  seg es
  mov [bx],ax
  pop es
  pop bp
  ret
#endasm

unsigned code_segment();
unsigned cgi16_stack_far_offset();
unsigned cgi16_register_far_offset();

static void fill_entry(struct cgi_entry *entry, char *path, int method, unsigned function) {
  entry->path_offset = (unsigned)path;
  entry->path_segment = data_segment();
  entry->method = method;
  entry->function_offset = function;
  entry->function_segment = code_segment();
}

void cgi16_stack_entry(struct cgi_entry *entry, char *path, int method) {
  fill_entry(entry, path, method, cgi16_stack_far_offset());
}

void cgi16_register_entry(struct cgi_entry *entry, char *path, int method) {
  fill_entry(entry, path, method, cgi16_register_far_offset());
}

void far_text(char *text, unsigned size, unsigned segment, unsigned offset) {
  unsigned i;
  for (i = 0; i + 1 < size; ++i) {
    text[i] = (char)peekb(segment, offset + i);
    if (text[i] == 0) return;
  }
  text[i] = 0;
}

unsigned field_offset(unsigned segment, unsigned record, unsigned field) { return peekw(segment, record + field); }

unsigned field_segment(unsigned segment, unsigned record, unsigned field) {
  return peekw(segment, record + field + 2);
}

void answer_page(unsigned segment, unsigned record, char *page) {
  pokew(segment, record + REC_HTTP_RESPONSE, 0);
  pokew(segment, record + REC_DATA_TYPE, 0);
  pokew(segment, record + REC_RESPONSE_BUFFER, (unsigned)page);
  pokew(segment, record + REC_RESPONSE_BUFFER + 2, data_segment());
  pokew(segment, record + REC_RESPONSE_LENGTH, strlen(page));
  pokew(segment, record + REC_RESPONSE_LENGTH + 2, 0);
}
