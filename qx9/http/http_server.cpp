#include "qx9/http/http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "qx9/http/request_checks.h"
#include "qx9/machine/diagnostics.h"

namespace qx9 {
namespace {

// The library reads a connection's next request line only after the previous
// answer is sent, so one slot per connection holds the request in progress.
struct Exchange {
  std::string target;  // raw, escapes and query kept
  bool head_checked = false;
  bool body_too_large = false;
  std::size_t dropped_bytes = 0;
  std::string body;
};

// A chunked body over the limit is drained so the client still reads its 413; one
// that goes on past this much more is cut off with the connection.
constexpr std::size_t kMaxDrainedBytes = 64 * kMaxBodyBytes;

struct ListenAddress {
  sockaddr_in socket_address{};
  std::string host;  // numeric

  std::string text(std::uint16_t port) const { return host + ":" + std::to_string(port); }
};

// Numeric IPv4 only: resolving a name could wait on the network.
ListenAddress listen_address(const std::string& host, std::uint16_t port) {
  ListenAddress address;
  address.host = host == "localhost" ? "127.0.0.1" : host;
  if (inet_pton(AF_INET, address.host.c_str(), &address.socket_address.sin_addr) != 1) {
    throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) +
                             ": not a numeric IPv4 address");
  }
  address.socket_address.sin_family = AF_INET;
  address.socket_address.sin_port = htons(port);
  return address;
}

std::uint32_t client_ipv4(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr || info->client_addr->sa_family != AF_INET) return 0;
  return ntohl(reinterpret_cast<const sockaddr_in*>(info->client_addr)->sin_addr.s_addr);
}

std::string header(MHD_Connection* connection, const char* name) {
  const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
  return value == nullptr ? std::string() : std::string(value);
}

std::optional<HttpMethod> method_named(std::string_view method) {
  if (method == MHD_HTTP_METHOD_GET) return HttpMethod::kGet;
  if (method == MHD_HTTP_METHOD_HEAD) return HttpMethod::kHead;
  if (method == MHD_HTTP_METHOD_POST) return HttpMethod::kPost;
  return std::nullopt;
}

MHD_Result send(MHD_Connection* connection, const HttpResponse& answer) {
  // Copied, so the handler's text may go as soon as this returns.
  MHD_Response* response = MHD_create_response_from_buffer(
      answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  if (!answer.content_type.empty()) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.content_type.c_str());
  }
  if (answer.status == MHD_HTTP_METHOD_NOT_ALLOWED) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD, POST");
  }
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
  MHD_destroy_response(response);
  return queued;
}

}  // namespace

struct HttpServer::Impl {
  HttpHandler handler;
  ListenAddress address;
  MHD_Daemon* daemon = nullptr;
  std::uint16_t port = 0;

  std::mutex start_mutex;
  bool starting = true;
  std::string start_failure;  // the library's last word while starting

  HttpResponse answer(MHD_Connection* connection, const char* url, std::string_view method_text,
                      Exchange& exchange) const {
    if (exchange.body_too_large) return refusal(MHD_HTTP_CONTENT_TOO_LARGE, "Content Too Large");
    const std::optional<HttpMethod> method = method_named(method_text);
    if (!method) return refusal(MHD_HTTP_METHOD_NOT_ALLOWED, "Method Not Allowed");

    HttpRequest request;
    request.method = *method;
    request.path = url;
    const std::size_t query_at = exchange.target.find('?');
    if (query_at != std::string::npos) request.query = exchange.target.substr(query_at + 1);
    request.host = header(connection, MHD_HTTP_HEADER_HOST);
    request.referer = header(connection, MHD_HTTP_HEADER_REFERER);
    request.user_agent = header(connection, MHD_HTTP_HEADER_USER_AGENT);
    request.accept_language = header(connection, MHD_HTTP_HEADER_ACCEPT_LANGUAGE);
    if (*method == HttpMethod::kPost) request.body = std::move(exchange.body);
    request.client_ipv4 = client_ipv4(connection);

    auto failed = [&](std::string_view why) {
      diagnostic("http: " +
                 printable(std::string(method_text) + " " + exchange.target + ": " + std::string(why)));
      return refusal(MHD_HTTP_INTERNAL_SERVER_ERROR, "Internal Server Error");
    };
    try {
      HttpResponse response = handler(request);
      if (response.status < 200 || response.status > 599) {
        return failed("handler answered status " + std::to_string(response.status));
      }
      return response;
    } catch (const std::exception& error) {
      return failed(error.what());
    } catch (...) {
      return failed("unknown exception");
    }
  }

  static void on_connection(void*, MHD_Connection*, void** socket_context,
                            MHD_ConnectionNotificationCode code) noexcept {
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      *socket_context = new (std::nothrow) Exchange;
    } else {
      delete static_cast<Exchange*>(*socket_context);
      *socket_context = nullptr;
    }
  }

  // The access handler's URL has lost the query; this sees the target raw.
  static void* on_request_line(void*, const char* uri, MHD_Connection* connection) noexcept {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    auto* exchange = info == nullptr ? nullptr : static_cast<Exchange*>(info->socket_context);
    if (exchange == nullptr) return nullptr;
    try {
      *exchange = Exchange{};
      exchange->target = uri;
    } catch (...) {
      return nullptr;
    }
    return exchange;
  }

  static MHD_Result on_access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                              const char* version, const char* upload_data, std::size_t* upload_data_size,
                              void** request_context) noexcept {
    auto* exchange = static_cast<Exchange*>(*request_context);
    if (exchange == nullptr) return MHD_NO;
    try {
      if (!exchange->head_checked) {
        exchange->head_checked = true;
        if (auto refused = check_request_head(connection, method, exchange->target, version)) {
          // Answered before the body: the library then closes the connection,
          // which is what a body not to be read needs.
          return send(connection, *refused);
        }
        // Answering on this first call would cost the connection its keep-alive.
        return MHD_YES;
      }
      if (*upload_data_size != 0) {
        // Chunked bodies have no declared length; the excess is read and dropped.
        if (exchange->body_too_large || exchange->body.size() + *upload_data_size > kMaxBodyBytes) {
          exchange->body_too_large = true;
          exchange->body.clear();
          exchange->dropped_bytes += *upload_data_size;
          if (exchange->dropped_bytes > kMaxDrainedBytes) return MHD_NO;
        } else {
          exchange->body.append(upload_data, *upload_data_size);
        }
        *upload_data_size = 0;
        return MHD_YES;
      }
      return send(connection, static_cast<Impl*>(cls)->answer(connection, url, method, *exchange));
    } catch (...) {
      return MHD_NO;
    }
  }

  static void on_library_message(void* cls, const char* format, va_list arguments) noexcept {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::string_view message(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
    auto& server = *static_cast<Impl*>(cls);
    try {
      std::lock_guard lock(server.start_mutex);
      if (server.starting) {
        server.start_failure = message;
        return;
      }
    } catch (...) {
      return;
    }
    diagnostic("http: " + printable(message));
  }
};

HttpServer::HttpServer(HttpServerOptions options, HttpHandler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->address = listen_address(options.host, options.port);
  // The library warns about a pool of one thread: a single thread is no pool.
  MHD_OptionItem pool[] = {{MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(options.threads), nullptr},
                           {MHD_OPTION_END, 0, nullptr}};
  impl_->daemon = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ERROR_LOG, options.port, nullptr, nullptr,
      &Impl::on_access, impl_.get(), MHD_OPTION_EXTERNAL_LOGGER, &Impl::on_library_message, impl_.get(),
      MHD_OPTION_SOCK_ADDR, &impl_->address.socket_address, MHD_OPTION_ARRAY,
      options.threads > 1 ? pool : pool + 1, MHD_OPTION_CONNECTION_LIMIT, options.max_connections,
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(options.connection_timeout.count()),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, options.connection_memory_bytes, MHD_OPTION_NOTIFY_CONNECTION,
      &Impl::on_connection, impl_.get(), MHD_OPTION_URI_LOG_CALLBACK, &Impl::on_request_line, impl_.get(),
      MHD_OPTION_END);
  {
    std::lock_guard lock(impl_->start_mutex);
    impl_->starting = false;
  }
  if (impl_->daemon == nullptr) {
    throw std::runtime_error(
        "cannot listen on " + impl_->address.text(options.port) + ": " +
        (impl_->start_failure.empty() ? "the HTTP library refused" : impl_->start_failure));
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(impl_->daemon, MHD_DAEMON_INFO_BIND_PORT);
  impl_->port = info == nullptr ? options.port : info->port;
}

HttpServer::~HttpServer() { MHD_stop_daemon(impl_->daemon); }

std::uint16_t HttpServer::port() const { return impl_->port; }

std::string HttpServer::url() const { return "http://" + impl_->address.text(impl_->port) + "/"; }

}  // namespace qx9
