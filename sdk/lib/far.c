/* Far access for near-pointer C: each primitive loads ES for one access. */
#include "qx9.h"

#asm
  .text
; unsigned char far_peekb(far_ptr at, unsigned offset): LES takes its two words.
export _far_peekb
_far_peekb:
  /* Above the saved BP and the return address, [bp+4] holds the far address and [bp+8] the offset.
     The addition is 16-bit: it wraps within the segment and never carries into it. */
  push bp
  mov bp,sp
  push es
  les bx,[bp+4]
  add bx,[bp+8]
  seg es
  mov al,[bx]
  xor ah,ah
  pop es
  pop bp
  ret

export _far_peekw
_far_peekw:
  push bp
  mov bp,sp
  push es
  les bx,[bp+4]
  add bx,[bp+8]
  seg es
  mov ax,[bx]
  pop es
  pop bp
  ret

; void far_pokeb(far_ptr at, unsigned offset, unsigned char value)
export _far_pokeb
_far_pokeb:
  push bp
  mov bp,sp
  push es
  les bx,[bp+4]
  add bx,[bp+8]
  mov al,[bp+10]
  seg es
  mov [bx],al
  pop es
  pop bp
  ret

export _far_pokew
_far_pokew:
  push bp
  mov bp,sp
  push es
  les bx,[bp+4]
  add bx,[bp+8]
  mov ax,[bp+10]
  seg es
  mov [bx],ax
  pop es
  pop bp
  ret

; far_ptr far_of(void *near): bcc returns a long in DX:AX.
export _far_of
_far_of:
  /* Pairing with DS suits a stack variable too only while SS equals DS, as on the call stack of a
     CGI function. */
  push bp
  mov bp,sp
  mov ax,[bp+4]
  mov dx,ds
  pop bp
  ret

export _data_segment
_data_segment:
  mov ax,ds
  ret

export _code_segment
_code_segment:
  mov ax,cs
  ret
#endasm

far_ptr far_field(far_ptr record, unsigned field) {
  return MK_FP(far_peekw(record, field + 2), far_peekw(record, field));
}

long far_peekl(far_ptr at, unsigned offset) {
  /* The high word is widened before the shift, since a 16-bit int would lose it: words 2 and 1
     give 0x00010002. */
  return (long)((unsigned long)far_peekw(at, offset + 2) << 16 | far_peekw(at, offset));
}

void far_pokel(far_ptr at, unsigned offset, long value) {
  far_pokew(at, offset, (unsigned)value);
  far_pokew(at, offset + 2, (unsigned)((unsigned long)value >> 16));
}

/* The text must have a NUL within its segment, as the 16-bit count wraps. */
unsigned far_strlen(far_ptr text) {
  unsigned length = 0;
  while (far_peekb(text, length) != 0) ++length;
  return length;
}

void far_text(char *text, unsigned size, far_ptr from) {
  unsigned i;
  if (size == 0) return;
  /* One byte is held back for the NUL: size 4 turns "abcdef" into "abc". Writing i + 1 avoids
     subtracting from an unsigned size. */
  for (i = 0; i + 1 < size; ++i) {
    text[i] = (char)far_peekb(from, i);
    if (text[i] == 0) return;
  }
  text[i] = 0;
}
