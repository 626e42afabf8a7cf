// The scan's reader threads.
#include "library/scan_read_ahead.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace lumavrik::library {

ExaminedCandidate examine_candidate(const ScanCandidate& candidate) {
  ExaminedCandidate examined;
  if (!candidate.reachable) return examined;
  struct stat info {};
  if (::lstat(candidate.path.c_str(), &info) == 0) examined.size = static_cast<std::uint64_t>(info.st_size);
  examined.classification = classify_path(candidate.path, examined.size.value_or(0));
  return examined;
}

ScanReadAhead::ScanReadAhead(const std::vector<ScanCandidate>& candidates, std::size_t readers,
                             std::size_t window)
    : candidates_(candidates), window_(std::max<std::size_t>(window, 1)), answers_(window_) {
  readers = std::clamp<std::size_t>(readers, 1, std::max<std::size_t>(candidates.size(), 1));
  threads_.reserve(readers);
  for (std::size_t i = 0; i < readers; ++i) threads_.emplace_back([this] { read(); });
}

ScanReadAhead::~ScanReadAhead() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  room_.notify_all();
  threads_.clear();  // joins
}

void ScanReadAhead::read() {
  std::unique_lock guard(lock_);
  for (;;) {
    room_.wait(guard, [&] { return stopping_ || next_ >= candidates_.size() || next_ < taken_ + window_; });
    if (stopping_ || next_ >= candidates_.size()) return;
    const std::size_t index = next_++;
    guard.unlock();
    ExaminedCandidate examined = examine_candidate(candidates_[index]);
    guard.lock();
    // The slot's earlier candidate was taken: readers stay within one window of the caller.
    answers_[index % window_] = std::move(examined);
    answered_.notify_all();
  }
}

ExaminedCandidate ScanReadAhead::take(std::size_t index) {
  std::unique_lock guard(lock_);
  auto& slot = answers_[index % window_];
  answered_.wait(guard, [&] { return slot.has_value(); });
  ExaminedCandidate examined = std::move(*slot);
  slot.reset();
  taken_ = index + 1;
  guard.unlock();
  room_.notify_all();
  return examined;
}

}  // namespace lumavrik::library
