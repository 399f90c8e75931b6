/* The controller's services besides the web server's, port I/O and the LCD. */
#include "qx9.h"

#asm
  .text
export _task_wait
_task_wait:
  push bp
  mov bp,sp
  mov ah,#9
  mov bx,[bp+4]
  int #$AC
  pop bp
  ret

export _hardware_setup
_hardware_setup:
  mov ah,#$83
  mov dx,#$40
  int #$A2
  ret

export _inportb
_inportb:
  push bp
  mov bp,sp
  mov dx,[bp+4]
  in al,dx
  xor ah,ah
  pop bp
  ret

export _inport
_inport:
  push bp
  mov bp,sp
  mov dx,[bp+4]
  in ax,dx
  pop bp
  ret

export _outportb
_outportb:
  push bp
  mov bp,sp
  mov dx,[bp+4]
  mov al,[bp+6]
  out dx,al
  pop bp
  ret
#endasm
