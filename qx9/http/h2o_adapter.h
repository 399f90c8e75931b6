// Where the front end reaches past libh2o's public API, all in one place. The
// library offers no way to stand in front of a socket's callbacks (our gate sees
// every byte before the library does) or to ask whether its input buffer has room
// after the bytes it holds. These rely on the layout and the callback discipline
// of h2o 2.2.5: cmake/check_h2o_layout.cmake fails the configure step on another
// version or on headers whose fields differ.
#pragma once

#include <h2o.h>

namespace qx9::h2o_adapter {

// The socket's callbacks as the library set them; nullptr when it does not read
// or write. The evloop calls whatever stands there when the socket is ready.
inline h2o_socket_cb read_callback(const h2o_socket_t* socket) { return socket->_cb.read; }
inline h2o_socket_cb write_callback(const h2o_socket_t* socket) { return socket->_cb.write; }
inline void set_read_callback(h2o_socket_t* socket, h2o_socket_cb callback) { socket->_cb.read = callback; }
inline void set_write_callback(h2o_socket_t* socket, h2o_socket_cb callback) { socket->_cb.write = callback; }

// Whether the byte at `end`, just past the buffer's bytes, still lies inside the
// buffer's memory, so a NUL may be written there.
inline bool has_room_at(const h2o_buffer_t* buffer, const char* end) {
  return end == buffer->bytes + buffer->size && end < buffer->_buf + buffer->capacity;
}

}  // namespace qx9::h2o_adapter
