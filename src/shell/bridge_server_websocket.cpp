// The page's WebSocket: requests go to the command handler or the shell's services; answers come
// back through the hub, so they reach this connection only while it is live.
#include "shell/bridge_server_websocket.hpp"

#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/post.hpp>
#include <variant>

#include "platform/memory.hpp"
#include "settings/app_data.hpp"

namespace lumavrik::shell::bridge {
namespace {

namespace asio = boost::asio;
namespace websocket = beast::websocket;

constexpr std::size_t kMaxBridgeMessage = 16 * 1024 * 1024;

}  // namespace

// Takes the parts of a reply as its writer fills them, on the writer's thread, and queues each as
// a fragment of one message, the head with the first; the writer waits while too much is unsent.
class ReplySink final : public JsonSink {
 public:
  ReplySink(std::weak_ptr<Hub> hub, std::uint64_t connection, std::string head,
            std::shared_ptr<const void> place, std::size_t part_bytes, std::size_t most_unsent)
      : hub_(std::move(hub)),
        connection_(connection),
        head_(std::move(head)),
        stream_(std::make_shared<ReplyStream>(std::move(place))),
        part_bytes_(std::max<std::size_t>(part_bytes, 1)),
        most_unsent_(most_unsent) {}

  std::size_t part_bytes() const override { return part_bytes_; }

  bool put(std::string part) override {
    if (part.empty()) return !stream_->ended();
    if (!stream_->make_room(part.size(), most_unsent_)) return false;
    return send({.head = started_ ? std::string() : std::move(head_),
                 .value = std::make_shared<const std::string>(std::move(part)),
                 .stream = stream_,
                 .fin = false});
  }

  std::size_t unsent() const override { return stream_->unsent(); }

  // Ends the message once the writer is done. A failure before anything went is answered as an
  // error; after that the message cannot be ended well, so the connection is closed.
  void finish(const Status& written, std::string error_head) {
    if (written) {
      send({.head = started_ ? std::string() : std::move(head_),
            .value = std::make_shared<const std::string>(),
            .answers = true,
            .stream = stream_});
      // The parts came from this thread's arena, which would keep them resident once written and
      // freed. Given back here rather than on the I/O thread, which other pages wait for.
      platform::return_free_memory();
      return;
    }
    if (!started_) {
      stream_->end();
      auto message = std::make_shared<const std::string>(
          nlohmann::ordered_json(written.error())
              .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
      if (auto live = hub_.lock())
        live->send(connection_,
                   {.head = std::move(error_head), .value = std::move(message), .answers = true});
      return;
    }
    if (stream_->ended()) return;
    stream_->end();
    settings::app_log("WARN",
                      fmt::format("Pont : réponse interrompue ({}), connexion fermée", written.error()));
    if (auto live = hub_.lock()) live->post(connection_, [](BridgeConnection& self) { self.close_now(); });
  }

 private:
  bool send(Frame frame) {
    started_ = true;
    auto live = hub_.lock();
    if (!live || !live->send(connection_, std::move(frame))) {
      stream_->end();
      return false;
    }
    return !stream_->ended();
  }

  std::weak_ptr<Hub> hub_;
  std::uint64_t connection_;
  std::string head_;
  std::shared_ptr<ReplyStream> stream_;
  const std::size_t part_bytes_;
  const std::size_t most_unsent_;
  bool started_ = false;
};

void BridgeConnection::accept(const Request& request) {
  ticket_.hand_to(weak_from_this());
  ticket_.make_member();
  auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
  // The upgrade request has arrived within the request time-out; the handshake left is a response.
  timeouts.handshake_timeout = site_->limits.response_timeout;
  // A page that answers pings stays however long it is quiet; a peer that vanished does not.
  timeouts.keep_alive_pings = true;
  ws_.set_option(timeouts);
  ws_.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& response) { harden(response, "no-store"); }));
  ws_.read_message_max(kMaxBridgeMessage);
  // A reply leaves as one frame: fragments would each wait for the peer's delayed ACK. Only a reply
  // written as it is sent leaves in fragments, each as large as a part.
  ws_.auto_fragment(false);
  ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
    if (ec) return self->finish();
    self->id_ = self->site_->hub->add(self);
    if (self->id_ != 0) self->read();
  });
}

void BridgeConnection::later(std::function<void(BridgeConnection&)> job) {
  asio::post(ws_.get_executor(), [self = shared_from_this(), job = std::move(job)] { job(*self); });
}

void BridgeConnection::queue(Frame frame) {
  std::lock_guard guard(out_lock_);
  if (!open_->load()) {
    if (frame.stream) frame.stream->end();
    return;
  }
  if (frame.answers && in_flight_ > 0) {
    --in_flight_;
    if (paused_ && in_flight_ < site_->limits.max_requests_in_flight) {
      paused_ = false;
      asio::post(ws_.get_executor(), [self = shared_from_this()] { self->read(); });
    }
  }
  auto size = frame.size();
  // A reply in parts is bounded by its writer's wait (or, once stalled, by its own size), as a whole
  // reply is; the rule is for the rest.
  auto pending = queued_bytes_ + writing_bytes_ - stream_bytes_;
  if (!frame.stream && pending > 0 && pending + size > site_->limits.max_queued_bytes) {
    // A page that stopped reading: rather than hold its replies without end, close it.
    give_up();
    return;
  }
  auto may_wait = frame.may_wait;
  // Behind a write that outlasted the stall limit, a reply keeps no place.
  if (stalled_) frame.held.reset();
  if (frame.stream) {
    stream_bytes_ += size;
    if (std::find(streams_.begin(), streams_.end(), frame.stream) == streams_.end()) {
      streams_.push_back(frame.stream);
      if (stalled_) frame.stream->stall();
    }
  }
  queued_bytes_ += size;
  auto waiting = outgoing_.size();
  place_frame(std::move(frame));
  // Behind a reply in parts, it goes when that reply has ended.
  if (writing_ || outgoing_.size() == waiting) return;
  if (may_wait) {
    // One wake-up of the I/O thread for the window, not one per event.
    if (holding_) return;
    holding_ = true;
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->open_window(); });
    return;
  }
  holding_ = false;
  writing_ = true;
  asio::post(ws_.get_executor(), [self = shared_from_this()] { self->write_next(); });
}

void BridgeConnection::place_frame(Frame frame) {
  if (!sending_ && frame.stream && behind_.empty()) sending_ = frame.stream;
  if (sending_ && frame.stream != sending_) {
    behind_.push_back(std::move(frame));
    return;
  }
  bool ends = sending_ && frame.fin;
  outgoing_.push_back(std::move(frame));
  if (ends) release_behind();
}

void BridgeConnection::release_behind() {
  sending_.reset();
  auto frame = behind_.begin();
  while (frame != behind_.end()) {
    if (!sending_ && frame->stream) sending_ = frame->stream;
    if (sending_ && frame->stream != sending_) {
      ++frame;
      continue;
    }
    bool ends = sending_ && frame->fin;
    outgoing_.push_back(std::move(*frame));
    frame = behind_.erase(frame);
    // What the ended reply held back may go now, from the first that waits.
    if (ends) {
      sending_.reset();
      frame = behind_.begin();
    }
  }
}

void BridgeConnection::drop_streams() {
  for (auto& stream : streams_) stream->end();
  streams_.clear();
  behind_.clear();
  sending_.reset();
  stream_bytes_ = 0;
}

void BridgeConnection::end_streams() {
  std::lock_guard guard(out_lock_);
  drop_streams();
}

void BridgeConnection::open_window() {
  {
    std::lock_guard guard(out_lock_);
    if (!holding_) return;
  }
  // Re-arming cancels the wait of an earlier window that another frame already ended.
  window_.expires_after(site_->limits.progress_window);
  window_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (!ec) self->close_window();
  });
}

void BridgeConnection::close_window() {
  {
    std::lock_guard guard(out_lock_);
    if (!holding_) return;
    holding_ = false;
    writing_ = true;
  }
  write_next();
}

void BridgeConnection::cork(bool on) {
  if (corked_ == on) return;
  corked_ = on;
  int value = on ? 1 : 0;
  // Without the cork each frame would be its own segment and its own trip through loopback.
  ::setsockopt(beast::get_lowest_layer(ws_).socket().native_handle(), IPPROTO_TCP, TCP_CORK, &value,
               sizeof value);
}

void BridgeConnection::close_now() {
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().close(ignored);
}

void BridgeConnection::flush(std::function<void()> done) {
  bool held = false;
  {
    std::lock_guard guard(out_lock_);
    if ((writing_ || holding_) && open_->load()) {
      flushed_ = std::move(done);
      held = holding_;
      if (!held) return;
      holding_ = false;
      writing_ = true;
    }
  }
  if (held) return write_next();
  end_sending();
  done();
}

void BridgeConnection::end_sending() {
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

void BridgeConnection::read() {
  ws_.async_read(buffer_,
                 [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
}

void BridgeConnection::on_read(beast::error_code ec) {
  if (ec) return finish();
  auto data = buffer_.cdata();
  handle({static_cast<const char*>(data.data()), data.size()},
         ws_.got_text() ? FrameKind::Text : FrameKind::Binary);
  buffer_.consume(buffer_.size());
  read_more();
}

void BridgeConnection::read_more() {
  {
    std::lock_guard guard(out_lock_);
    // The rest of a flood waits in the socket, not ahead of other pages' commands in the program's
    // queues; each answer lets one more in.
    if (in_flight_ >= site_->limits.max_requests_in_flight) {
      paused_ = true;
      return;
    }
  }
  read();
}

void BridgeConnection::finish() {
  std::function<void()> flushed;
  {
    std::lock_guard guard(out_lock_);
    open_->store(false);
    outgoing_.clear();
    drop_streams();
    queued_bytes_ = 0;
    holding_ = false;
    flushed = std::move(flushed_);
  }
  window_.cancel();
  stall_.cancel();
  if (id_ != 0) site_->hub->remove(id_);
  close_now();
  if (flushed) flushed();
}

void BridgeConnection::give_up() {
  open_->store(false);
  outgoing_.clear();
  drop_streams();
  queued_bytes_ = 0;
  holding_ = false;
  asio::post(ws_.get_executor(), [self = shared_from_this()] { self->close_now(); });
}

ReplyFn BridgeConnection::reply_to(std::string id, std::shared_ptr<const void> held) {
  return [hub = std::weak_ptr<Hub>(site_->hub), connection = id_, open = open_, id = std::move(id),
          held = std::move(held), part_bytes = site_->limits.stream_part_bytes,
          most_unsent = site_->limits.most_unsent_stream_bytes](CommandReply reply) mutable {
    if (!open->load()) return;
    // A reply that holds a place is sent as it is written; any other is written whole first.
    if (auto* stream = std::get_if<JsonStream>(&reply.value); stream && reply.ok && held) {
      ReplySink sink(hub, connection, reply_frame_head(id, true), std::move(held), part_bytes, most_unsent);
      auto written = stream->write(sink);
      return sink.finish(written, reply_frame_head(id, false));
    }
    auto text = shared_command_value_text(reply.value);
    if (!text) {
      reply.ok = false;
      text = shared_command_value_text(CommandValue(nlohmann::ordered_json(text.error())));
    }
    Frame frame{.head = reply_frame_head(id, reply.ok),
                .value = std::move(*text),
                .answers = true,
                .held = std::move(held)};
    if (auto live = hub.lock()) live->send(connection, std::move(frame));
  };
}

void BridgeConnection::handle(std::string_view bytes, FrameKind kind) {
  auto message = read_bridge_message(bytes, kind);
  if (auto* dropped = std::get_if<BridgeDrop>(&message)) return settings::app_log("WARN", dropped->reason);
  {
    // Answered or not yet, it is in flight from here until its reply is made.
    std::lock_guard guard(out_lock_);
    ++in_flight_;
  }
  if (auto* refused = std::get_if<BridgeRefusal>(&message))
    return reply_to(std::move(refused->id))({.ok = false, .value = std::move(refused->message)});
  auto& call = std::get<BridgeCall>(message);
  if (call.target == BridgeCall::Target::Shell)
    return site_->shell.call(call.name, std::get<nlohmann::json>(call.payload), reply_to(std::move(call.id)));
  const auto largest = site_->limits.largest_piece;
  switch (reply_cost(call.name, call.payload, largest)) {
    case ReplyCost::Piece:
      return run_command(std::move(call), {});
    case ReplyCost::Whole:
      return wait_for_place(std::move(call));
    case ReplyCost::Counted:
      break;
  }
  auto name = call.name;
  auto payload = call.payload;
  site_->commands.count_reply(
      std::move(name), std::move(payload), largest,
      [hub = std::weak_ptr<Hub>(site_->hub), connection = id_, largest,
       call = std::move(call)](std::uint64_t listed) mutable {
        auto live = hub.lock();
        if (!live) return;
        live->post(connection, [largest, listed, call = std::move(call)](BridgeConnection& self) mutable {
          if (!self.open_->load()) return;
          if (listed > largest) return self.wait_for_place(std::move(call));
          self.run_command(std::move(call), {});
        });
      });
}

void BridgeConnection::wait_for_place(BridgeCall call) {
  site_->whole_replies->enter(
      id_, [self = weak_from_this(), call = std::move(call)](WholeReplyGate::Place place) mutable {
        // A page that has gone while its request waited no longer wants it.
        auto connection = self.lock();
        if (connection && connection->open_->load())
          connection->run_command(std::move(call), std::move(place));
      });
}

void BridgeConnection::run_command(BridgeCall call, std::shared_ptr<const void> held) {
  site_->commands.dispatch(std::move(call.name), std::move(call.payload),
                           reply_to(std::move(call.id), std::move(held)),
                           [open = open_] { return open->load(); });
}

void BridgeConnection::write_next() {
  std::function<void()> flushed;
  bool idle = false;
  bool more = false;
  {
    std::lock_guard guard(out_lock_);
    idle = outgoing_.empty() || !open_->load();
    if (idle) {
      writing_ = false;
      flushed = std::move(flushed_);
    } else {
      current_ = std::move(outgoing_.front());
      outgoing_.pop_front();
      queued_bytes_ -= current_.size();
      writing_bytes_ = current_.size();
      more = !outgoing_.empty();
    }
  }
  if (idle) {
    cork(false);
    if (flushed) {
      end_sending();
      flushed();
    }
    return;
  }
  if (more) cork(true);
  ws_.text(true);
  const bool fin = current_.fin;
  std::array<asio::const_buffer, 3> pieces{
      asio::buffer(current_.head), asio::buffer(*current_.value),
      asio::buffer(kFrameTail.data(), fin ? kFrameTail.size() : std::size_t{0})};
  stall_.expires_after(site_->limits.stalled_write);
  stall_.async_wait([self = shared_from_this(), write = ++writes_](beast::error_code ec) {
    // A write that ended just as the time ran out is over: the next one has its own time.
    if (ec || write != self->writes_) return;
    std::lock_guard guard(self->out_lock_);
    self->stalled_ = true;
    self->current_.held.reset();
    for (auto& frame : self->outgoing_) frame.held.reset();
    for (auto& frame : self->behind_) frame.held.reset();
    for (auto& stream : self->streams_) stream->stall();
  });
  auto written = [self = shared_from_this()](beast::error_code ec, std::size_t) {
    self->stall_.cancel();
    ++self->writes_;
    {
      std::lock_guard guard(self->out_lock_);
      if (auto& stream = self->current_.stream) {
        self->stream_bytes_ -= std::min(self->stream_bytes_, self->writing_bytes_);
        stream->sent(self->current_.value->size());
        if (self->current_.fin) {
          stream->done();
          std::erase(self->streams_, stream);
        }
      }
      self->writing_bytes_ = 0;
      self->current_ = {};
      self->stalled_ = false;
    }
    // On a failed write the read side sees the end and finishes the connection.
    if (ec) return self->close_now();
    self->write_next();
  };
  // A part of a reply in parts is one fragment of its message; anything else is a whole message.
  if (current_.stream)
    ws_.async_write_some(fin, pieces, std::move(written));
  else
    ws_.async_write(pieces, std::move(written));
}

}  // namespace lumavrik::shell::bridge
