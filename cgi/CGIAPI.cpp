/*
 * The bindings split each far pointer into a segment and an offset register, and call_service adds
 * the function number in AH, raises the interrupt and returns DX as a signed value, so 0xFFFF
 * comes back as -1.
 */
#include "cgi/CGIAPI.h"

namespace {

std::int16_t call_service(std::uint8_t function, REGS& regs, SREGS& segregs) {
  regs.h.ah = function;
  int86x(CGI_SERVICE_INT, &regs, &regs, &segregs);
  return static_cast<std::int16_t>(regs.x.dx);
}

std::int16_t call_with_address(std::uint8_t function, FarPtr<const void> address) {
  REGS regs{};
  SREGS segregs{};
  regs.x.dx = FP_SEG(address);
  regs.x.si = FP_OFF(address);
  return call_service(function, regs, segregs);
}

}  // namespace

int CGI_Install(FarPtr<CGI_Entry> cgiptr) { return call_with_address(CGI_INSTALL, cgiptr); }

int CGI_Delete(FarPtr<const char> PathPtr) { return call_with_address(CGI_DELETE, PathPtr); }

void CGI_GetFormItem(FarPtr<const char> ArgumentBufferPtr, FarPtr<FormItem> formitem) {
  REGS regs{};
  SREGS segregs{};
  regs.x.bx = FP_SEG(ArgumentBufferPtr);
  regs.x.si = FP_OFF(ArgumentBufferPtr);
  segregs.es = FP_SEG(formitem);
  regs.x.di = FP_OFF(formitem);
  call_service(CGI_GET_FORM_ITEM, regs, segregs);
}

int CGI_GetNextItem(FarPtr<const char> ArgumentBufferPtr, FarPtr<const char>* nextItemString) {
  REGS regs{};
  SREGS segregs{};
  regs.x.bx = FP_SEG(ArgumentBufferPtr);
  regs.x.si = FP_OFF(ArgumentBufferPtr);
  // The interrupt writes its results over the same two register blocks, so ES and DI can be read
  // as the next item's position only after this call, and only when DX came back 0.
  const std::int16_t result = call_service(CGI_GET_NEXT_ITEM, regs, segregs);
  *nextItemString = result == 0 ? FarPtr<const char>(segregs.es, regs.x.di) : FarPtr<const char>();
  return result;
}
