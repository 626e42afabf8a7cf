// The install benchmark's data: an emulator release whose AppImage is made on the fly, block by
// block, never held whole nor written to disk, and a local release service on 127.0.0.1 that
// answers the latest-release request and streams the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace lumavrik::bench {

// The bytes of a generated AppImage of `size` bytes: a small script first (so the file runs), then
// incompressible pseudo-random bytes, the same for the same size every time.
class GeneratedAppImage {
 public:
  explicit GeneratedAppImage(std::uint64_t size);

  std::uint64_t size() const { return size_; }
  // Writes bytes [offset, offset + length) into `out` (which must hold `length` bytes).
  void read(std::uint64_t offset, char* out, std::size_t length) const;
  // "sha256:" and the hexadecimal SHA-256 of the whole file, computed block by block.
  std::string digest() const;

 private:
  std::uint64_t size_;
};

// One repository's latest release with that AppImage as its one asset, served until destroyed. The
// answers carry Content-Length, as the code-hosting service's do.
class ReleaseServer {
 public:
  ReleaseServer(std::string repository, std::string tag, std::string asset_name,
                const GeneratedAppImage& file, std::string digest);
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  // "http://127.0.0.1:PORT": what LUMAVRIK_GITHUB_API names.
  std::string base_url() const;
  // Publishes a new tag for the same file.
  void set_tag(std::string tag);
  // Bytes of the asset sent so far.
  std::uint64_t bytes_sent() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lumavrik::bench
