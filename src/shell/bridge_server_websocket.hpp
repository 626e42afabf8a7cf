// One page's WebSocket on the bridge: its requests in, its replies and events out.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge_message.hpp"
#include "shell/bridge_server_connections.hpp"
#include "shell/bridge_server_hub.hpp"
#include "shell/bridge_server_routing.hpp"

namespace lumavrik::shell::bridge {

// One page's WebSocket: reads requests, writes replies and events from one ordered queue, bounded
// in bytes. A progress event that finds the queue idle waits for the window to close, or for any
// other frame, and the frames written back to back leave the socket together. Once it closes, its
// pending frames are dropped and commands it sent that have not started are no longer wanted.
// A command whose reply may list much of the library has it counted first; one that would list more
// than a piece waits for a place in the site's gate, which it holds until its reply is written, or
// until the write outlasts the stall limit. While
// the page has its limit of requests unanswered, its further messages wait unread in its socket.
// A reply written as it is sent (the whole list) goes out in fragments of one message as its writer
// fills them; the connection's other frames wait behind it, and its writer waits while too much of
// it is unsent. A failure once its first part has gone closes the connection: the message cannot
// be ended as an error.
class BridgeConnection final : public Closable, public std::enable_shared_from_this<BridgeConnection> {
 public:
  BridgeConnection(boost::asio::ip::tcp::socket socket, std::shared_ptr<Site> site, Ticket ticket)
      : ws_(std::move(socket)),
        window_(ws_.get_executor()),
        stall_(ws_.get_executor()),
        site_(std::move(site)),
        ticket_(std::move(ticket)) {}

  void accept(const Request& request);

  // Any thread; called under the hub's lock, so frames keep the order they were produced in.
  void queue(Frame frame);
  // Any thread, under the hub's lock: runs `job` on the I/O thread.
  void later(std::function<void(BridgeConnection&)> job);

  void close_now() override;
  // A page's bridge holds a member's place, never a guest's.
  RequestProgress progress() const override { return {.moving = true, .silent = false}; }

  // Any thread: the replies being sent in parts stop, their writers with them (the server stops).
  void end_streams();

  // I/O thread. Calls `done` once every frame queued so far has been handed to the socket (or the
  // connection ended), then ends the sending side, so that the page reads them all before the end.
  void flush(std::function<void()> done);

 private:
  void read();
  void on_read(beast::error_code ec);
  // The connection is over: nothing more is sent, queued frames go, unstarted commands are dropped.
  void finish();
  // Under out_lock_.
  void give_up();
  // Under out_lock_: the frame goes out now, or waits behind the reply being sent in parts.
  void place_frame(Frame frame);
  // Under out_lock_: the reply in parts has ended; what waited behind it goes out, in order.
  void release_behind();
  // Under out_lock_.
  void drop_streams();
  // `held` lives until the reply is written, or its write stalls.
  ReplyFn reply_to(std::string id, std::shared_ptr<const void> held = {});
  void handle(std::string_view bytes, FrameKind kind);
  // I/O thread: a request whose reply lists more than a piece waits for a place.
  void wait_for_place(BridgeCall call);
  void run_command(BridgeCall call, std::shared_ptr<const void> held);
  // Reads the next message unless the page has its limit of requests in flight.
  void read_more();
  void write_next();
  void end_sending();
  // I/O thread: the window of the progress events that wait opens, then closes.
  void open_window();
  void close_window();
  // I/O thread: holds back partial segments while a batch of frames is written, then sends them.
  void cork(bool on);

  beast::websocket::stream<beast::tcp_stream> ws_;
  boost::asio::steady_timer window_;
  boost::asio::steady_timer stall_;  // the write under way has taken too long: give its places back
  std::shared_ptr<Site> site_;
  Ticket ticket_;
  std::uint64_t id_ = 0;
  beast::flat_buffer buffer_;
  std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(true);
  std::mutex out_lock_;
  std::deque<Frame> outgoing_;
  // Frames that came while another reply is sent in parts, in the order they came.
  std::deque<Frame> behind_;
  std::shared_ptr<ReplyStream> sending_;               // the reply whose parts go out now, if any
  std::vector<std::shared_ptr<ReplyStream>> streams_;  // replies in parts not yet written whole
  std::size_t queued_bytes_ = 0;                       // in outgoing_ and behind_
  std::size_t stream_bytes_ = 0;                       // of those and current_, the parts of replies in parts
  std::size_t writing_bytes_ = 0;  // of current_, while it is written
  bool writing_ = false;
  bool holding_ = false;  // frames wait for the window to close; never while writing_
  bool corked_ = false;   // I/O thread only
  std::uint64_t writes_ = 0;  // writes started and ended; I/O thread only
  std::size_t in_flight_ = 0;  // requests handed on and not answered yet
  bool paused_ = false;        // no read pending until in_flight_ drops below the limit
  bool stalled_ = false;       // the write under way outlasted the stall limit; under out_lock_
  Frame current_;
  std::function<void()> flushed_;  // under out_lock_
};

}  // namespace lumavrik::shell::bridge
