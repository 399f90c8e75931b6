; mz: an MZ .EXE with a header written by hand: code, data and stack in segments
; of their own, and one relocation, the data segment's paragraph in the first
; instruction. It prints its message from the data segment and ends with 42.
bits 16

section header start=0
header_start:
  db 'MZ'
  dw file_end % 512                 ; bytes in the last page
  dw (file_end + 511) / 512         ; pages
  dw 1                              ; relocations
  dw header_bytes / 16              ; header paragraphs
  dw 0x0020                         ; minimum allocation: the stack
  dw 0x0100                         ; maximum allocation
  dw stack_paragraph                ; SS, relative to the load segment
  dw stack_bytes                    ; SP
  dw 0                              ; checksum
  dw start                          ; IP
  dw 0                              ; CS, relative to the load segment
  dw relocations                    ; the relocation table
  dw 0                              ; overlay
relocations:
  dw data_fixup + 1, 0              ; the immediate word of the first MOV
  align 16, db 0
header_end:

section code follows=header vstart=0 align=16
start:
data_fixup:
  mov ax, data_paragraph
  mov ds, ax
  mov dx, message
  mov ah, 9
  int 0x21
  mov ax, 0x4C2A
  int 0x21
code_end:

section data follows=code vstart=0 align=16
message: db 'Hello from an MZ executable', 13, 10, '$'
  align 16, db 0
data_end:

header_bytes equ header_end - header_start
code_paragraphs equ (code_end - start + 15) / 16
data_paragraph equ code_paragraphs
data_paragraphs equ (data_end - message + 15) / 16
stack_paragraph equ code_paragraphs + data_paragraphs
stack_bytes equ 0x200
file_end equ header_bytes + (code_paragraphs + data_paragraphs) * 16
