/* The CGI service: far entries the web server calls in either calling form,
   each leading to the C handler installed with it, and the service calls. */
#include <string.h>

#include "qx9.h"

#define CALL_STACK_BYTES 2048 /* also in the entries below */
#define SLOTS (2 * CGI_MAX_HANDLERS)

/* Slots 0 to 7 are the stack-style entries', 8 to 15 the register-style ones'. */
static cgi_handler handlers[SLOTS];
static char *paths[SLOTS];
extern unsigned qx9_entry_offsets[SLOTS];

/* A call runs on a stack of the program's own, in its data segment, since the
   server's is not, and one call at a time, so one stack does. */
char qx9_call_stack[CALL_STACK_BYTES];
unsigned qx9_server_ss;
unsigned qx9_server_sp;

/* Where every entry leads: the handler of `slot`. */
void qx9_dispatch(int slot, rpCgiPtr request) { handlers[slot](request); }

#asm
  .text
qx9_ds:
  .word 0

; The data segment the entries load, for the program's code segment.
export _qx9_keep_ds
_qx9_keep_ds:
  seg cs
  mov [qx9_ds],ds
  ret

; Stack-style: a far call with the record's far address on the stack; keeps BP,
; SI, DI, DS and SS, and removes its argument with RETF 4. AX = the slot.
qx9_stack_entry:
  push bp
  mov bp,sp
  push ds
  push si
  push di
  seg cs
  mov ds,[qx9_ds]
  mov cx,[bp+6]
  mov dx,[bp+8]
  mov [_qx9_server_ss],ss
  mov [_qx9_server_sp],sp
  mov bx,ds
  mov ss,bx
  mov sp,#_qx9_call_stack+2048
  xor bp,bp               ; where a debugger's call stack ends
  cld
  push dx
  push cx
  push ax
  call _qx9_dispatch
  mov ss,[_qx9_server_ss]
  mov sp,[_qx9_server_sp]
  pop di
  pop si
  pop ds
  pop bp
  retf #4

; Register-style: entered like an interrupt routine with ES:DI = the record and
; AX already saved by the slot's entry; saves the other eight in the calling
; form's order, restores all nine and leaves with IRET.
qx9_register_entry:
  push bx
  push cx
  push dx
  push si
  push di
  push ds
  push es
  push bp
  seg cs
  mov ds,[qx9_ds]
  mov [_qx9_server_ss],ss
  mov [_qx9_server_sp],sp
  mov bx,ds
  mov ss,bx
  mov sp,#_qx9_call_stack+2048
  xor bp,bp
  cld
  push es
  push di
  push ax
  call _qx9_dispatch
  mov ss,[_qx9_server_ss]
  mov sp,[_qx9_server_sp]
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

; One far entry a slot, each naming its slot in AX.
qx9_stack_0: mov ax,#0
  br qx9_stack_entry
qx9_stack_1: mov ax,#1
  br qx9_stack_entry
qx9_stack_2: mov ax,#2
  br qx9_stack_entry
qx9_stack_3: mov ax,#3
  br qx9_stack_entry
qx9_stack_4: mov ax,#4
  br qx9_stack_entry
qx9_stack_5: mov ax,#5
  br qx9_stack_entry
qx9_stack_6: mov ax,#6
  br qx9_stack_entry
qx9_stack_7: mov ax,#7
  br qx9_stack_entry
qx9_register_0: push ax
  mov ax,#8
  br qx9_register_entry
qx9_register_1: push ax
  mov ax,#9
  br qx9_register_entry
qx9_register_2: push ax
  mov ax,#10
  br qx9_register_entry
qx9_register_3: push ax
  mov ax,#11
  br qx9_register_entry
qx9_register_4: push ax
  mov ax,#12
  br qx9_register_entry
qx9_register_5: push ax
  mov ax,#13
  br qx9_register_entry
qx9_register_6: push ax
  mov ax,#14
  br qx9_register_entry
qx9_register_7: push ax
  mov ax,#15
  br qx9_register_entry

  .data
export _qx9_entry_offsets
_qx9_entry_offsets:
  .word qx9_stack_0, qx9_stack_1, qx9_stack_2, qx9_stack_3
  .word qx9_stack_4, qx9_stack_5, qx9_stack_6, qx9_stack_7
  .word qx9_register_0, qx9_register_1, qx9_register_2, qx9_register_3
  .word qx9_register_4, qx9_register_5, qx9_register_6, qx9_register_7
  .text

; int cgi_service(int function, far_ptr at): DX:SI = at, DX after it.
export _cgi_service
_cgi_service:
  push bp
  mov bp,sp
  push si
  mov ah,[bp+4]
  mov si,[bp+6]
  mov dx,[bp+8]
  int #$AB
  mov ax,dx
  pop si
  pop bp
  ret

; far_ptr qx9_es_di(int function): ES:DI after it, in DX:AX.
export _qx9_es_di
_qx9_es_di:
  push bp
  mov bp,sp
  push di
  push es
  mov ah,[bp+4]
  int #$AB
  mov ax,di
  mov dx,es
  pop es
  pop di
  pop bp
  ret

; void qx9_form_item(far_ptr position, far_ptr item)
export _qx9_form_item
_qx9_form_item:
  push bp
  mov bp,sp
  push si
  push di
  push es
  mov ah,#7
  mov si,[bp+4]
  mov bx,[bp+6]
  les di,[bp+8]
  int #$AB
  pop es
  pop di
  pop si
  pop bp
  ret

; int qx9_next_item(far_ptr *position): DX after it, ES:DI into *position.
export _qx9_next_item
_qx9_next_item:
  push bp
  mov bp,sp
  push si
  push di
  push es
  mov bx,[bp+4]
  mov si,[bx]
  mov bx,[bx+2]
  mov ah,#8
  int #$AB
  mov bx,[bp+4]
  mov [bx],di
  mov [bx+2],es
  mov ax,dx
  pop es
  pop di
  pop si
  pop bp
  ret
#endasm

void qx9_keep_ds(void);
far_ptr qx9_es_di(int function);
void qx9_form_item(far_ptr position, far_ptr item);
int qx9_next_item(far_ptr *position);

static int install(int first_slot, int function, CGI_Entry *entry, char *path, int method, cgi_handler handler) {
  int slot;
  for (slot = first_slot; slot < first_slot + CGI_MAX_HANDLERS; ++slot) {
    if (handlers[slot] == 0) break;
  }
  if (slot == first_slot + CGI_MAX_HANDLERS) return CGI_ERROR;
  qx9_keep_ds();
  entry->PathPtr = far_of(path);
  entry->method = method;
  entry->CgiFuncPtr = MK_FP(code_segment(), qx9_entry_offsets[slot]);
  handlers[slot] = handler;
  paths[slot] = path;
  if (cgi_service(function, far_of(entry)) == 0) return 0;
  handlers[slot] = 0;
  return CGI_ERROR;
}

int cgi_install(CGI_Entry *entry, char *path, int method, cgi_handler handler) {
  return install(0, CGI_INSTALL, entry, path, method, handler);
}

int cgi_install_register(CGI_Entry *entry, char *path, int method, cgi_handler handler) {
  return install(CGI_MAX_HANDLERS, CGI_INSTALL_REGISTER_STYLE, entry, path, method, handler);
}

int cgi_delete(char *path) {
  int slot;
  if (cgi_service(CGI_DELETE, far_of(path)) != 0) return CGI_ERROR;
  for (slot = 0; slot < SLOTS; ++slot) {
    /* The service removed every entry of the path, whatever its method. */
    if (handlers[slot] != 0 && strcmp(paths[slot], path) == 0) handlers[slot] = 0;
  }
  return 0;
}

int cgi_set_main_page(char *name) { return cgi_service(CGI_SET_MAIN_PAGE, far_of(name)); }
int cgi_set_root_dir(char *name) { return cgi_service(CGI_SET_ROOT_DIR, far_of(name)); }
far_ptr cgi_main_page(void) { return qx9_es_di(CGI_GET_MAIN_PAGE); }
far_ptr cgi_root_dir(void) { return qx9_es_di(CGI_GET_ROOT_DIR); }

void cgi_form_item(far_ptr position, char *name, char *value) {
  static FormItem item;
  item.NamePtr = far_of(name);
  item.ValuePtr = far_of(value);
  qx9_form_item(position, far_of(&item));
}

int cgi_next_item(far_ptr *position) {
  int more = qx9_next_item(position);
  if (more != 0) *position = 0;
  return more;
}
