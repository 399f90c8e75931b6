# The front end reaches past libh2o's public API in one file, qx9/http/h2o_adapter.h,
# relying on h2o 2.2.5's socket callbacks and buffer fields. Checked here against
# the installed headers, so a library that differs fails the configure step with a
# message instead of the server failing at run time.
include(CheckCXXSourceCompiles)
include(CMakePushCheckState)

cmake_push_check_state(RESET)
set(CMAKE_REQUIRED_INCLUDES ${H2O_INCLUDE_DIRS})
set(CMAKE_REQUIRED_DEFINITIONS -DH2O_USE_LIBUV=0)
set(CMAKE_REQUIRED_FLAGS -std=c++20)
check_cxx_source_compiles([=[
#include <h2o.h>
#include <cstddef>
#include <type_traits>
static_assert(H2O_VERSION_MAJOR == 2 && H2O_VERSION_MINOR == 2, "h2o 2.2 expected");
static_assert(std::is_same_v<decltype(h2o_socket_t::_cb.read), h2o_socket_cb>);
static_assert(std::is_same_v<decltype(h2o_socket_t::_cb.write), h2o_socket_cb>);
static_assert(std::is_same_v<decltype(h2o_buffer_t::_buf), char[1]>);  // the bytes follow the header
static_assert(std::is_same_v<decltype(h2o_buffer_t::bytes), char*>);
static_assert(std::is_same_v<decltype(h2o_buffer_t::size), size_t>);
static_assert(std::is_same_v<decltype(h2o_buffer_t::capacity), size_t>);
int main() { return 0; }
]=] QX9_H2O_LAYOUT_KNOWN)
cmake_pop_check_state()

if(NOT QX9_H2O_LAYOUT_KNOWN)
  message(FATAL_ERROR
    "libh2o-evloop ${H2O_VERSION} is not the h2o 2.2 whose socket callbacks (h2o_socket_t::_cb) "
    "and input buffer (h2o_buffer_t::_buf, capacity) qx9/http/h2o_adapter.h relies on: "
    "install Debian's libh2o-evloop-dev 2.2.5, or port the adapter to this version.")
endif()
