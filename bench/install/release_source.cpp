/*
 * Makes the bytes of a pseudo-random AppImage on demand and serves them, with a latest-release
 * answer, from an HTTP server on 127.0.0.1. GeneratedAppImage::read computes any byte range from
 * its offsets alone, and digest feeds the whole file through it in 1 MiB blocks into SHA-256.
 * ReleaseServer owns a State whose accept thread starts one thread per connection; each connection
 * reads one request head, answers it, then shuts the socket. The tag is shared with set_tag under
 * a mutex, and sent counts asset bytes for bytes_sent. The destructor sets stopping, wakes the
 * blocked accept, then joins every thread.
 */
#include "install/release_source.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <istream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

namespace lumavrik::bench {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::string_view kScript = "#!/bin/sh\necho generated AppImage\nexit 0\n";
constexpr std::size_t kBlock = 1 << 20;

// xorshift64*: fast, and its output does not compress, as an AppImage's squashfs does not.
std::uint64_t next(std::uint64_t& state) {
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return state * 0x2545F4914F6CDD1DULL;
}

}  // namespace

GeneratedAppImage::GeneratedAppImage(std::uint64_t size) : size_(size) {}

void GeneratedAppImage::read(std::uint64_t offset, char* out, std::size_t length) const {
  // Each 8-byte word is a function of its position alone, so any range can be made on its own.
  for (std::size_t i = 0; i < length;) {
    const std::uint64_t at = offset + i;
    if (at < kScript.size()) {
      out[i++] = kScript[at];
      continue;
    }
    std::uint64_t word_index = at / 8;
    // The +1 keeps word 0's state nonzero, since xorshift maps a zero state to zero forever.
    std::uint64_t state = (word_index + 1) * 0x9E3779B97F4A7C15ULL;
    std::uint64_t word = next(state);
    std::size_t within = at % 8;
    // A read may start mid-word: at 100 gives word 12, within 4, so up to 4 bytes are taken, in
    // the host's byte order.
    std::size_t take = std::min<std::size_t>(8 - within, length - i);
    std::memcpy(out + i, reinterpret_cast<const char*>(&word) + within, take);
    i += take;
  }
}

std::string GeneratedAppImage::digest() const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  std::vector<char> block(kBlock);
  for (std::uint64_t offset = 0; offset < size_; offset += kBlock) {
    // The last block is short: 2.5 MiB gives blocks of 1, 1 and 0.5 MiB.
    auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size_ - offset));
    read(offset, block.data(), length);
    EVP_DigestUpdate(context.get(), block.data(), length);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  std::string text = "sha256:";
  // SHA-256 yields 32 bytes, so the text is "sha256:" and 64 lowercase hex digits.
  for (unsigned int i = 0; i < length; ++i) text += fmt::format("{:02x}", digest[i]);
  return text;
}

struct ReleaseServer::State {
  std::string repository;
  std::string asset_name;
  // Held by reference: the GeneratedAppImage must outlive the server.
  const GeneratedAppImage& file;
  std::string digest;
  std::mutex lock;
  std::string tag;
  std::atomic<std::uint64_t> sent = 0;
  std::atomic<bool> stopping = false;
  asio::io_context io;
  // Port 0 lets the system pick a free port; port below reads it, which works only because
  // acceptor is declared after io and before port.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)};
  std::uint16_t port = acceptor.local_endpoint().port();
  std::vector<std::jthread> connections;
  std::jthread accepting;

  State(std::string repository, std::string tag, std::string asset_name, const GeneratedAppImage& file,
        std::string digest)
      : repository(std::move(repository)),
        asset_name(std::move(asset_name)),
        file(file),
        digest(std::move(digest)),
        tag(std::move(tag)) {}

  std::string release_json() {
    // set_tag may change tag from another thread while a request is answered.
    std::lock_guard hold(lock);
    nlohmann::json asset{
        {"name", asset_name},
        {"browser_download_url", fmt::format("http://127.0.0.1:{}/download/{}", port, asset_name)},
        {"size", file.size()},
        {"digest", digest}};
    return nlohmann::json{{"tag_name", tag}, {"assets", nlohmann::json::array({asset})}}.dump();
  }

  void serve(tcp::socket socket) {
    boost::system::error_code ec;
    asio::streambuf request;
    // Only the request head is read; a failed read closes the connection without an answer.
    asio::read_until(socket, request, "\r\n\r\n", ec);
    if (ec) return;
    std::istream lines(&request);
    std::string method, target;
    lines >> method >> target;
    auto head = [](std::string_view status, std::uint64_t length, std::string_view type) {
      return fmt::format("HTTP/1.1 {}\r\nContent-Length: {}\r\nContent-Type: {}\r\nConnection: close\r\n\r\n",
                         status, length, type);
    };
    if (target == fmt::format("/repos/{}/releases/latest", repository)) {
      std::string body = release_json();
      asio::write(socket, asio::buffer(head("200 OK", body.size(), "application/json") + body), ec);
    } else if (target == "/download/" + asset_name) {
      asio::write(socket, asio::buffer(head("200 OK", file.size(), "application/octet-stream")), ec);
      std::vector<char> block(kBlock);
      // A download ends early when the server is stopping or a write fails, so a destructor never
      // waits for a whole file.
      for (std::uint64_t offset = 0; !ec && offset < file.size() && !stopping; offset += kBlock) {
        auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, file.size() - offset));
        file.read(offset, block.data(), length);
        asio::write(socket, asio::buffer(block.data(), length), ec);
        // Counts only blocks written without error.
        if (!ec) sent += length;
      }
    } else {
      asio::write(socket, asio::buffer(head("404 Not Found", 0, "text/plain")), ec);
    }
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }

  void run() {
    while (!stopping) {
      tcp::socket socket(io);
      boost::system::error_code ec;
      acceptor.accept(socket, ec);
      // The destructor's waking connection comes after stopping is set, so it is never served.
      if (ec || stopping) break;
      // Each connection runs on its own jthread, kept until the destructor clears the vector.
      connections.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
  }
};

ReleaseServer::ReleaseServer(std::string repository, std::string tag, std::string asset_name,
                             const GeneratedAppImage& file, std::string digest)
    : state_(std::make_unique<State>(std::move(repository), std::move(tag), std::move(asset_name), file,
                                     std::move(digest))) {
  // Started last, once State is fully built, because run uses the acceptor at once.
  state_->accepting = std::jthread([this] { state_->run(); });
}

ReleaseServer::~ReleaseServer() {
  state_->stopping = true;
  // A connection of our own wakes the blocked accept.
  boost::system::error_code ec;
  asio::io_context io;
  tcp::socket wake(io);
  wake.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), state_->port), ec);
  state_->accepting.join();
  // Clearing joins every connection thread; the accept thread is already joined, so the vector no
  // longer changes.
  state_->connections.clear();
}

std::string ReleaseServer::base_url() const {
  return fmt::format("http://127.0.0.1:{}", state_->port);
}

void ReleaseServer::set_tag(std::string tag) {
  std::lock_guard hold(state_->lock);
  state_->tag = std::move(tag);
}

std::uint64_t ReleaseServer::bytes_sent() const {
  return state_->sent;
}

}  // namespace lumavrik::bench
