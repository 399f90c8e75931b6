/* What a 16-bit CGI program built with bcc needs of the controller: the request
   record's layout, far access to it, the entries through which the server calls
   a function, and the service calls. bcc's C has near pointers only, so the
   record and its texts are read and written through seg:off helpers. */
#ifndef CGI16_H
#define CGI16_H

/* Offsets in the 67-byte request record. */
#define REC_HTTP_REQUEST 1
#define REC_PATH 3
#define REC_HOST 7
#define REC_ARGUMENTS 27
#define REC_ARGUMENTS_LENGTH 31
#define REC_REMOTE_IP 43
#define REC_HTTP_RESPONSE 49
#define REC_DATA_TYPE 51
#define REC_RESPONSE_BUFFER 53
#define REC_RESPONSE_LENGTH 57

#define CGI_INSTALL 1
#define CGI_DELETE 2
#define CGI_GET_FORM_ITEM 7
#define CGI_GET_NEXT_ITEM 8
#define CGI_INSTALL_REGISTER_STYLE 9
#define CGI_METHOD_GET 1
#define CGI_METHOD_POST 3

/* A CGI_Entry: path, method, function, 10 bytes. */
struct cgi_entry {
  unsigned path_offset, path_segment;
  int method;
  unsigned function_offset, function_segment;
};

/* The C function each far entry calls with the record's address. */
typedef void (*cgi_function)(unsigned offset, unsigned segment);
extern cgi_function cgi16_stack_function;
extern cgi_function cgi16_register_function;

/* Call once before installing: the entries find the data segment through it. */
void cgi16_init(void);
/* Fills an entry for the stack-style far entry (install with function 1) or the
   register-style one (function 9). */
void cgi16_stack_entry(struct cgi_entry *entry, char *path, int method);
void cgi16_register_entry(struct cgi_entry *entry, char *path, int method);
/* CGI service function with DX:SI = far address; DX after it. */
int cgi16_service(int function, unsigned segment, unsigned offset);
/* Function 7 and 8: DX after them; 8 moves the position on. */
int cgi16_form_item(unsigned position_segment, unsigned position_offset, unsigned item_segment,
                    unsigned item_offset);
int cgi16_next_item(unsigned *position_segment, unsigned *position_offset);
void task_wait(unsigned ticks);
unsigned data_segment(void);

unsigned peekw(unsigned segment, unsigned offset);
unsigned char peekb(unsigned segment, unsigned offset);
void pokew(unsigned segment, unsigned offset, unsigned value);
/* The far text at segment:offset into `text` (with its NUL), cut to `size`. */
void far_text(char *text, unsigned size, unsigned segment, unsigned offset);
/* A record's far address field. */
unsigned field_offset(unsigned segment, unsigned record, unsigned field);
unsigned field_segment(unsigned segment, unsigned record, unsigned field);
/* Leaves the answer in the record at segment:record: code 0, HTML, the page in
   the program's data segment. */
void answer_page(unsigned segment, unsigned record, char *page);

#endif
