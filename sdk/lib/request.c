/* The request record: what a CGI function reads of it and the answer it leaves. */
#include "qx9.h"

int cgi_method(rpCgiPtr request) { return (int)far_peekw(request, RP_HTTP_REQUEST); }

/* The field must be one that holds a far address, as its four bytes are followed as a pointer. */
void cgi_text(rpCgiPtr request, unsigned field, char *text, unsigned size) {
  far_text(text, size, far_field(request, field));
}

far_ptr cgi_arguments(rpCgiPtr request) { return far_field(request, RP_ARGUMENTS); }

long cgi_arguments_length(rpCgiPtr request) { return far_peekl(request, RP_ARGUMENTS_LENGTH); }

/* The record holds the address of the value, hence two reads. A first dotted part of 128 or more
   makes the long negative. */
long cgi_remote_ip(rpCgiPtr request) { return far_peekl(far_field(request, RP_REMOTE_IP), 0); }

void cgi_answer(rpCgiPtr request, char *page, unsigned length, int data_type) {
  far_pokew(request, RP_HTTP_RESPONSE, CGI_RESPONSE_PAGE);
  far_pokew(request, RP_DATA_TYPE, (unsigned)data_type);
  /* Only the address is stored, so the page must outlast the handler; a local array would lie on
     the stack the next call reuses. */
  far_pokel(request, RP_RESPONSE_BUFFER, (long)far_of(page));
  far_pokel(request, RP_RESPONSE_LENGTH, (long)length);
}

void cgi_answer_no_page(rpCgiPtr request) {
  far_pokew(request, RP_HTTP_RESPONSE, CGI_RESPONSE_NO_PAGE);
  far_pokel(request, RP_RESPONSE_BUFFER, 0L);
  far_pokel(request, RP_RESPONSE_LENGTH, 0L);
}
