// Reading ahead of the scan's writer: a few threads look at the candidates of a folder (metadata and
// header bytes) while the writer enters the earlier ones, so a cold disk serves several reads at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "library/classification.hpp"

namespace lumavrik::library {

// A file of the walk that may be a game.
struct ScanCandidate {
  std::string path;
  std::size_t name_offset = 0;  // where the file's name begins in `path`
  // False for a path that is not valid UTF-8 or too long to be opened by path: never looked at.
  bool reachable = true;

  std::string_view name() const { return std::string_view(path).substr(name_offset); }
};

// What the readers learnt of one candidate.
struct ExaminedCandidate {
  std::optional<std::uint64_t> size;  // nothing when the metadata could not be read
  std::optional<Classification> classification;
};

// Metadata (links not followed) and classification of one candidate.
ExaminedCandidate examine_candidate(const ScanCandidate& candidate);

// Examines `candidates` on `readers` threads, at most `window` candidates ahead of the one taken last;
// the caller takes the answers in order. Ending it early stops the readers after their current file.
class ScanReadAhead {
 public:
  ScanReadAhead(const std::vector<ScanCandidate>& candidates, std::size_t readers, std::size_t window);
  ScanReadAhead(const ScanReadAhead&) = delete;
  ScanReadAhead& operator=(const ScanReadAhead&) = delete;
  ~ScanReadAhead();

  // The answer for candidates[index]; indexes must be taken in increasing order.
  ExaminedCandidate take(std::size_t index);

 private:
  void read();

  static constexpr std::size_t kBatch = 16;
  static constexpr std::size_t kNobody = static_cast<std::size_t>(-1);

  const std::vector<ScanCandidate>& candidates_;
  const std::size_t window_;
  std::mutex lock_;
  std::condition_variable answered_;
  std::condition_variable room_;
  std::vector<std::optional<ExaminedCandidate>> answers_;  // a ring of `window_` slots
  std::size_t next_ = 0;                                   // next candidate a reader takes up
  std::size_t taken_ = 0;                                  // candidates the caller has taken
  std::size_t caller_waits_for_ = kNobody;
  std::size_t waiting_readers_ = 0;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace lumavrik::library
