// The four bindings of the CGI service: each loads a register block, raises
// interrupt 0xAB and gives back DX where the call has a result.
#pragma once

#include "cgi/CGI.h"

// DX after the call: 0 installed, -1 failure.
int CGI_Install(FarPtr<CGI_Entry> cgiptr);
// DX after the call: 0 removed, -1 failure.
int CGI_Delete(FarPtr<const char> PathPtr);
// Copies the name and value of the item at ArgumentBufferPtr into formitem's buffers.
void CGI_GetFormItem(FarPtr<const char> ArgumentBufferPtr, FarPtr<FormItem> formitem);
// 0: another item follows and *nextItemString holds its position; otherwise this was
// the last item and *nextItemString is null.
int CGI_GetNextItem(FarPtr<const char> ArgumentBufferPtr, FarPtr<const char>* nextItemString);
