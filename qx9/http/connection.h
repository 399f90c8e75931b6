// One client's connection on its worker: our own read loop over the socket's
// bytes. Each head is checked whole on the raw bytes (request_head.h) before
// Beast's parser reads its fields and frames its body (request_reader.h), a
// pipelined request waits in the same buffer until the answer before it is out,
// and a refused client is answered, then given time to stop sending (a close with
// unread bytes would reset the connection and lose the answer).
//
// The read loop is connection.cpp, the handler's call and the answers
// connection_answer.cpp, the slow-client deadlines connection_deadlines.cpp.
// Everything here runs on the worker's thread.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qx9/http/answer_memory.h"
#include "qx9/http/http_handler.h"
#include "qx9/http/request_head.h"
#include "qx9/http/request_reader.h"
#include "qx9/http/response_head.h"
#include "qx9/http/server_core.h"

namespace qx9 {

class Worker;
class StreamChannel;
class PendingAnswer;

class Connection final : public std::enable_shared_from_this<Connection>, private HttpResponse::Lender {
 public:
  enum class Phase : std::uint8_t {
    kHead,       // reading a head
    kBody,       // reading the body the head announced
    kDeferred,   // the handler answers later, from another thread
    kAnswering,  // an answer is being written
    kStreaming,  // an open event stream
    kRefusing,   // our refusal is being written
    kLingering,  // the last answer is out: the rest of the input is drained
    kClosed,
  };

  Connection(Worker& worker, boost::asio::ip::tcp::socket socket);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void start();
  Phase phase() const { return phase_; }
  bool idle() const { return phase_ == Phase::kHead && !begun_; }

  // The worker's look at the deadlines (connection_deadlines.cpp).
  void sweep(std::uint64_t now_ms, bool pressured);
  // Ends the connection at once, whatever it is doing; a write in flight is cancelled.
  void close_now();
  // The server stops: a stream ends once what is queued is written.
  void server_stopping();

  // From the deferred answer and the stream, on the worker.
  void answer_deferred(int status, StaticText content_type, std::string_view body);
  void give_up_deferred();
  // Writes `chunk` framed as the stream is, after `before` (the stream's head).
  void write_stream(std::string_view chunk, std::string_view before = {});
  void end_stream();

  // The worker's list of its connections, which holds each until it closes.
  Connection* previous = nullptr;
  Connection* next = nullptr;
  std::shared_ptr<Connection> held;

 private:
  // connection.cpp: the read loop.
  void read_more();
  void on_read(const boost::system::error_code& error, std::size_t bytes);
  void client_gone();
  void take_input();
  void check_head();
  void read_body();
  void request_read();
  void next_request();
  void refuse(int status, Refusal why);
  void linger();
  void close();
  bool grow_input(std::size_t at_least = 0);

  // connection_answer.cpp: the handler's call and the answers.
  void dispatch();
  void call_handler(HttpRequest& request);
  void answer(const HttpResponse& response);
  void write_answer(const AnswerHead& head, std::string_view body);
  void start_write();
  void end_write_at_once();
  void on_written(const boost::system::error_code& error);
  void open_stream();
  char* allocate(std::size_t size) override;
  std::shared_ptr<EventStream> open_event_stream() override;
  std::shared_ptr<DeferredAnswer> defer() override;

  void set_phase(Phase phase);

  Worker& worker_;
  ServerCore& core_;
  boost::asio::ip::tcp::socket socket_;
  std::uint32_t client_ipv4_ = 0;

  Phase phase_ = Phase::kHead;
  std::uint64_t phase_at_ = 0;  // the worker's clock (ms) when the phase began
  bool begun_ = false;          // a byte of the current request has arrived
  bool after_answer_ = false;   // the current head follows an answer: idle until begun
  bool reading_ = false;        // a read is in flight
  bool writing_ = false;        // a write is in flight
  bool write_waiting_ = false;  // the answer waits for the "100 Continue" before it
  int inline_writes_ = 0;       // answers written at once, one within another's end
  bool dispatching_ = false;    // the handler's call and its answer are under way
  bool written_at_once_ = false;  // the answer went out while dispatching
  bool client_done_ = false;    // the client will send nothing more
  bool restart_ = false;        // the read in flight is called off for the next request

  // The bytes received; the current request starts at 0.
  std::unique_ptr<char[]> input_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;

  HeadCheck head_;
  HeadVerdict verdict_;
  std::string chunked_body_;
  std::optional<RequestReader> reader_;
  std::size_t parsed_ = 0;  // bytes the reader took
  std::size_t extent_ = 0;  // the current request's bytes, once read whole
  bool continue_sent_ = false;

  bool keep_alive_ = true;
  bool head_only_ = false;
  AnswerMemory memory_;
  std::string out_;  // the answer's head, or a refusal whole
  std::string_view out_body_;
  std::shared_ptr<StreamChannel> stream_;
  std::shared_ptr<PendingAnswer> deferred_;
  bool stream_chunked_ = true;
  bool stream_ending_ = false;
  char chunk_line_[24] = {};
};

}  // namespace qx9
