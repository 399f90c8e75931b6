// The records and codes the programs share with the controller's web server, byte
// for byte. All three records are byte-packed; integers are little-endian; far
// addresses are offset word then segment word. The programs see them through
// cgi/CGI.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qx9/machine/code_table.h"
#include "qx9/machine/far_ptr.h"

using qx9::FarPtr;
using FarCode = qx9::FarCode;

#pragma pack(push, 1)

// The request record: the server fills it for one call of a CGI function, which
// leaves its answer in it.
typedef struct tag_rpCgi {
  std::uint8_t fConnectionId;
  std::int16_t fHttpRequest;                // method: CGI_METHOD_GET, CGI_METHOD_POST
  FarPtr<const char> fPathPtr;              // "/example1"
  FarPtr<const char> fHostPtr;
  FarPtr<const char> fRefererPtr;
  FarPtr<const char> fAgentPtr;
  FarPtr<const char> fLanguagePtr;
  std::uint32_t fBrowserDate;
  FarPtr<const char> fArgumentBufferPtr;    // query text or posted data; never null
  std::int32_t fArgumentBufferLength;
  FarPtr<const char> fUserNamePtr;
  FarPtr<const char> fPasswordPtr;
  FarPtr<const std::int32_t> fRemoteIPPtr;  // most significant byte: first dotted part
  std::int16_t fResponseState;
  std::int16_t fHttpResponse;               // CGI_RESPONSE_PAGE, CGI_RESPONSE_NO_PAGE
  std::int16_t fDataType;                   // CGI_DATA_HTML, CGI_DATA_WML
  FarPtr<const char> fResponseBufferPtr;
  std::int32_t fResponseBufferLength;
  std::uint32_t fObjectDate;
  std::uint16_t fHostIndex;
} rpCgi;

typedef FarPtr<rpCgi> rpCgiPtr;

// One installable CGI function.
typedef struct tag_cgi_table {
  FarPtr<const char> PathPtr;  // without the URL's leading slash
  std::int16_t method;
  FarCode CgiFuncPtr;
} CGI_Entry;

// Caller-owned buffers that get form item fills.
typedef struct tag_form_item {
  FarPtr<char> NamePtr;
  FarPtr<char> ValuePtr;
} FormItem;

#pragma pack(pop)

static_assert(sizeof(rpCgi) == 67);
static_assert(offsetof(rpCgi, fHttpRequest) == 1 && offsetof(rpCgi, fPathPtr) == 3);
static_assert(offsetof(rpCgi, fHostPtr) == 7 && offsetof(rpCgi, fRefererPtr) == 11);
static_assert(offsetof(rpCgi, fAgentPtr) == 15 && offsetof(rpCgi, fLanguagePtr) == 19);
static_assert(offsetof(rpCgi, fBrowserDate) == 23 && offsetof(rpCgi, fArgumentBufferPtr) == 27);
static_assert(offsetof(rpCgi, fArgumentBufferLength) == 31 && offsetof(rpCgi, fUserNamePtr) == 35);
static_assert(offsetof(rpCgi, fPasswordPtr) == 39 && offsetof(rpCgi, fRemoteIPPtr) == 43);
static_assert(offsetof(rpCgi, fResponseState) == 47 && offsetof(rpCgi, fHttpResponse) == 49);
static_assert(offsetof(rpCgi, fDataType) == 51 && offsetof(rpCgi, fResponseBufferPtr) == 53);
static_assert(offsetof(rpCgi, fResponseBufferLength) == 57 && offsetof(rpCgi, fObjectDate) == 61);
static_assert(offsetof(rpCgi, fHostIndex) == 65);
static_assert(sizeof(CGI_Entry) == 10);
static_assert(offsetof(CGI_Entry, method) == 4 && offsetof(CGI_Entry, CgiFuncPtr) == 6);
static_assert(sizeof(FormItem) == 8 && offsetof(FormItem, ValuePtr) == 4);

// Methods (CGI_Entry::method, rpCgi::fHttpRequest).
constexpr std::int16_t CGI_METHOD_GET = 1;
constexpr std::int16_t CGI_METHOD_POST = 3;

// rpCgi::fHttpResponse.
constexpr std::int16_t CGI_RESPONSE_PAGE = 0;
constexpr std::int16_t CGI_RESPONSE_NO_PAGE = 6;

// rpCgi::fDataType.
constexpr std::int16_t CGI_DATA_HTML = 0;
constexpr std::int16_t CGI_DATA_WML = 16;

// The CGI service: interrupt and function numbers (AH).
constexpr int CGI_SERVICE_INT = 0xAB;
constexpr std::uint8_t CGI_INSTALL = 1;
constexpr std::uint8_t CGI_DELETE = 2;
constexpr std::uint8_t CGI_SET_MAIN_PAGE = 3;
constexpr std::uint8_t CGI_SET_ROOT_DIR = 4;
constexpr std::uint8_t CGI_GET_ROOT_DIR = 5;
constexpr std::uint8_t CGI_GET_MAIN_PAGE = 6;
constexpr std::uint8_t CGI_GET_FORM_ITEM = 7;
constexpr std::uint8_t CGI_GET_NEXT_ITEM = 8;
constexpr std::uint8_t CGI_INSTALL_REGISTER_STYLE = 9;

// DX after a CGI service call.
constexpr std::uint16_t CGI_SUCCESS = 0;
constexpr std::uint16_t CGI_ERROR = 0xFFFF;  // -1

// The task wait service and the hardware setup call.
constexpr int TASK_SERVICE_INT = 0xAC;
constexpr std::uint8_t TASK_WAIT = 9;
constexpr int HARDWARE_SERVICE_INT = 0xA2;
constexpr std::uint8_t HARDWARE_SETUP = 0x83;
