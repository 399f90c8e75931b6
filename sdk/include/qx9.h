/* The QX9 controller for a 16-bit C program built with bcc (dev86, -Md): the
   records the web server shares with a CGI function, far access to them, the
   CGI service in both calling forms, form items, the task wait, the hardware
   setup call, port I/O and the ZENTA board's LCD.

   bcc's C has near pointers only: a far address is a `far_ptr`, an unsigned
   long whose low word is the offset and high word the segment, so it lies in
   memory and on the stack as the records and a far call hold it; what lies
   outside the program's data segment is read and written through the far_
   helpers. Link with libqx9.a (sdk/Makefile builds both). */
#ifndef QX9_H
#define QX9_H

/* A far address; null is 0:0. (bcc passes a struct by value wrongly, a long
   rightly.) */
typedef unsigned long far_ptr;
#define MK_FP(segment, offset) ((far_ptr)(unsigned)(segment) << 16 | (unsigned)(offset))
#define FP_SEG(p) ((unsigned)((p) >> 16))
#define FP_OFF(p) ((unsigned)(p))

/* The request record (67 bytes, byte-packed) and its fields' offsets. */
typedef far_ptr rpCgiPtr;
#define RP_CGI_BYTES 67
#define RP_CONNECTION_ID 0       /* 1 byte */
#define RP_HTTP_REQUEST 1        /* 16-bit: CGI_METHOD_GET or CGI_METHOD_POST */
#define RP_PATH 3                /* far text: "/example1" */
#define RP_HOST 7                /* far text */
#define RP_REFERER 11            /* far text */
#define RP_AGENT 15              /* far text */
#define RP_LANGUAGE 19           /* far text */
#define RP_BROWSER_DATE 23       /* 32-bit */
#define RP_ARGUMENTS 27          /* far text: the query of a GET, the body of a POST */
#define RP_ARGUMENTS_LENGTH 31   /* 32-bit */
#define RP_USER_NAME 35          /* far text */
#define RP_PASSWORD 39           /* far text */
#define RP_REMOTE_IP 43          /* far 32-bit: most significant byte first dotted part */
#define RP_RESPONSE_STATE 47     /* 16-bit */
#define RP_HTTP_RESPONSE 49      /* 16-bit: CGI_RESPONSE_PAGE or CGI_RESPONSE_NO_PAGE */
#define RP_DATA_TYPE 51          /* 16-bit: CGI_DATA_HTML or CGI_DATA_WML */
#define RP_RESPONSE_BUFFER 53    /* far text: the page */
#define RP_RESPONSE_LENGTH 57    /* 32-bit */
#define RP_OBJECT_DATE 61        /* 32-bit */
#define RP_HOST_INDEX 65         /* 16-bit */

#define CGI_METHOD_GET 1
#define CGI_METHOD_POST 3
#define CGI_RESPONSE_PAGE 0
#define CGI_RESPONSE_NO_PAGE 6
#define CGI_DATA_HTML 0
#define CGI_DATA_WML 16

/* One installable CGI function, 10 bytes; kept unchanged from install to removal. */
typedef struct tag_cgi_table {
  far_ptr PathPtr; /* without the URL's leading slash */
  int method;
  far_ptr CgiFuncPtr;
} CGI_Entry;

/* The buffers get form item fills, 8 bytes. */
typedef struct tag_form_item {
  far_ptr NamePtr;
  far_ptr ValuePtr;
} FormItem;

/* The CGI service, interrupt 0xAB: function numbers (AH). */
#define CGI_SERVICE_INT 0xAB
#define CGI_INSTALL 1
#define CGI_DELETE 2
#define CGI_SET_MAIN_PAGE 3
#define CGI_SET_ROOT_DIR 4
#define CGI_GET_ROOT_DIR 5
#define CGI_GET_MAIN_PAGE 6
#define CGI_GET_FORM_ITEM 7
#define CGI_GET_NEXT_ITEM 8
#define CGI_INSTALL_REGISTER_STYLE 9
#define CGI_ERROR (-1)

#define TASK_SERVICE_INT 0xAC
#define TASK_WAIT 9
#define HARDWARE_SERVICE_INT 0xA2
#define HARDWARE_SETUP 0x83
#define HARDWARE_EVK7_SELECT 0x40

/* Far access. */
unsigned data_segment(void);
unsigned code_segment(void);
far_ptr far_of(void *near);                   /* DS:near */
far_ptr far_field(far_ptr record, unsigned field); /* the far address stored there */
unsigned char far_peekb(far_ptr at, unsigned offset);
unsigned far_peekw(far_ptr at, unsigned offset);
long far_peekl(far_ptr at, unsigned offset);
void far_pokeb(far_ptr at, unsigned offset, unsigned char value);
void far_pokew(far_ptr at, unsigned offset, unsigned value);
void far_pokel(far_ptr at, unsigned offset, long value);
unsigned far_strlen(far_ptr text);
/* The far text into `text`, with its NUL, cut to `size` bytes in all. */
void far_text(char *text, unsigned size, far_ptr from);

/* A CGI function: called by the web server, one call at a time, with the
   program's DS and a stack of the program's own (bcc's code takes SS for DS). */
typedef void (*cgi_handler)(rpCgiPtr CgiRequest);
#define CGI_MAX_HANDLERS 8

/* Fill `entry` (static storage) with `path` and `method` and a far entry that
   calls `handler`, and install it: stack-style (function 1) or register-style
   (function 9). 0 when installed, -1 when the service or the handler table
   (CGI_MAX_HANDLERS of each form) refused. */
int cgi_install(CGI_Entry *entry, char *path, int method, cgi_handler handler);
int cgi_install_register(CGI_Entry *entry, char *path, int method, cgi_handler handler);
/* Remove the entry installed for `path` (function 2): 0 or -1. */
int cgi_delete(char *path);
/* The service's main page and root directory (functions 3 to 6). */
int cgi_set_main_page(char *name);
int cgi_set_root_dir(char *name);
far_ptr cgi_main_page(void);
far_ptr cgi_root_dir(void);
/* A CGI service call with DX:SI = `at`: DX after it. */
int cgi_service(int function, far_ptr at);

/* The request. */
int cgi_method(rpCgiPtr request);
void cgi_text(rpCgiPtr request, unsigned field, char *text, unsigned size); /* RP_PATH, RP_HOST, ... */
far_ptr cgi_arguments(rpCgiPtr request);
long cgi_arguments_length(rpCgiPtr request);
long cgi_remote_ip(rpCgiPtr request);
/* The answer: a page of `length` bytes in the program's data segment, or none (204). */
void cgi_answer(rpCgiPtr request, char *page, unsigned length, int data_type);
void cgi_answer_no_page(rpCgiPtr request);

/* Form items, in the argument text: get the item at `position` into `name` and
   `value` (function 7; the service cuts them to the buffers it knows); then move
   `position` on (function 8): 0 when another item follows, else not 0 and null. */
void cgi_form_item(far_ptr position, char *name, char *value);
int cgi_next_item(far_ptr *position);

/* Wait `ticks` ticks of the task-wait clock (1 ms each by default), letting the
   web server call the program's functions meanwhile. */
void task_wait(unsigned ticks);
/* Enable the EVK7 port's chip select; before it, port 0x600 is not decoded. */
void hardware_setup(void);

/* Port I/O. */
unsigned char inportb(unsigned port);
unsigned inport(unsigned port);
void outportb(unsigned port, unsigned char value);

/* The ZENTA board's HD44780 LCD: command/status at 0x102, data at 0x103. Every
   byte written is followed by a busy wait on the status's bit 7. */
#define LCD_COMMAND_PORT 0x102
#define LCD_DATA_PORT 0x103
#define LCD_BUSY_FLAG 0x80
void lcd_init(void);  /* 8-bit, two lines, display on, cursor off, increment; clear */
void lcd_wait(void);
void lcd_command(unsigned char command);
void lcd_write(unsigned char x, unsigned char y, char *text);

#endif
