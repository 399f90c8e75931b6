#include "qx9/gateway/cgi_gateway.h"

#include <stdexcept>

#include "qx9/machine/diagnostics.h"
#include "qx9/machine/protection_fault.h"

namespace qx9 {
namespace {

class CallFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the server's registers hold when it enters a register-style function:
// distinct values, so a register the function forgets to restore shows.
CpuState server_registers(rpCgiPtr request) {
  CpuState cpu;
  cpu.ax = 0x1A1A;
  cpu.bx = 0x2B2B;
  cpu.cx = 0x3C3C;
  cpu.dx = 0x4D4D;
  cpu.si = 0x5E5E;
  cpu.bp = 0x6F6F;
  cpu.ds = 0x0BAD;
  cpu.es = request.segment();
  cpu.di = request.offset();
  cpu.flags = CpuState::kInterruptFlag | 0x0002;
  return cpu;
}

void check_registers(const CpuState& before, const CpuState& after) {
  struct Named {
    const char* name;
    std::uint16_t CpuState::*field;
  };
  static constexpr Named kRegisters[] = {{"AX", &CpuState::ax}, {"BX", &CpuState::bx}, {"CX", &CpuState::cx},
                                         {"DX", &CpuState::dx}, {"SI", &CpuState::si}, {"DI", &CpuState::di},
                                         {"BP", &CpuState::bp}, {"DS", &CpuState::ds}, {"ES", &CpuState::es},
                                         {"flags", &CpuState::flags}};
  for (const Named& reg : kRegisters) {
    if (before.*reg.field == after.*reg.field) continue;
    char text[96];
    std::snprintf(text, sizeof text, "returned with %s = 0x%04X, entered with 0x%04X", reg.name, after.*reg.field,
                  before.*reg.field);
    throw CallFault(text);
  }
}

void invoke(const CodeEntry& routine, rpCgiPtr request) {
  if (routine.form == CallingForm::kStackStyle) {
    routine.stack_routine(far_cast<void>(request));
    return;
  }
  const CpuState entered = server_registers(request);
  CpuState cpu = entered;
  routine.interrupt_routine(cpu);
  check_registers(entered, cpu);
}

CgiAnswer answer(const rpCgi& record) {
  if (record.fHttpResponse == CGI_RESPONSE_NO_PAGE) return {204, "", ""};
  if (record.fHttpResponse != CGI_RESPONSE_PAGE)
    throw CallFault("answered with response code " + std::to_string(record.fHttpResponse));
  const char* type = record.fDataType == CGI_DATA_HTML  ? CgiGateway::kHtml
                     : record.fDataType == CGI_DATA_WML ? CgiGateway::kWml
                                                        : nullptr;
  if (type == nullptr) throw CallFault("answered with data type " + std::to_string(record.fDataType));
  const std::int32_t length = record.fResponseBufferLength;
  if (length < 0 || length > static_cast<std::int32_t>(SegmentTable::kMaxSegmentBytes))
    throw CallFault("answered with page length " + std::to_string(length));
  if (length == 0) return {200, type, ""};
  const char* page = record.fResponseBufferPtr.host(static_cast<std::size_t>(length), "page");
  return {200, type, std::string(page, static_cast<std::size_t>(length))};
}

}  // namespace

std::optional<CgiAnswer> CgiGateway::serve(const CgiRequestData& request, const Probe* probe) const {
  const std::string path = request.path.starts_with('/') ? request.path.substr(1) : request.path;
  const auto call = controller_.cgi().begin_call(path, request.method);
  if (!call) return std::nullopt;
  RequestFrame frame(request);
  ProgramTask::Scope scope(call->program());
  try {
    if (probe != nullptr && probe->before_call) probe->before_call(frame.record());
    invoke(call->routine(), frame.address());
    if (probe != nullptr && probe->after_call != nullptr) *probe->after_call = frame.record();
    // Copied out while the program's call lock is held: the next call may reuse
    // the page buffer.
    return answer(frame.record());
  } catch (const std::exception& fault) {
    diagnostic(call->program().name() + ": " + call->name() + " for " + request.path + ": " + fault.what());
    return CgiAnswer{500, "text/plain", "500 Internal Server Error: the CGI function failed\n"};
  }
}

}  // namespace qx9
