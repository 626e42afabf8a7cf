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
    : candidates_(candidates), window_(std::max<std::size_t>(window, 2 * kBatch)), answers_(window_) {
  readers = std::clamp<std::size_t>(readers, 1, std::max<std::size_t>(candidates.size() / kBatch, 1));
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
  std::vector<ExaminedCandidate> batch;
  std::unique_lock guard(lock_);
  for (;;) {
    ++waiting_readers_;
    room_.wait(guard, [&] { return stopping_ || next_ >= candidates_.size() || next_ < taken_ + window_; });
    --waiting_readers_;
    if (stopping_ || next_ >= candidates_.size()) return;
    // A batch at a time: one lock and at most one wake-up of the caller per batch, not per file.
    const std::size_t first = next_;
    const std::size_t end = std::min({candidates_.size(), first + kBatch, taken_ + window_});
    next_ = end;
    guard.unlock();
    batch.clear();
    for (std::size_t i = first; i < end; ++i) batch.push_back(examine_candidate(candidates_[i]));
    guard.lock();
    // Each slot's earlier candidate was taken: readers stay within one window of the caller.
    for (std::size_t i = first; i < end; ++i) answers_[i % window_] = std::move(batch[i - first]);
    if (caller_waits_for_ >= first && caller_waits_for_ < end) answered_.notify_one();
  }
}

ExaminedCandidate ScanReadAhead::take(std::size_t index) {
  std::unique_lock guard(lock_);
  auto& slot = answers_[index % window_];
  if (!slot) {
    caller_waits_for_ = index;
    answered_.wait(guard, [&] { return slot.has_value(); });
    caller_waits_for_ = kNobody;
  }
  ExaminedCandidate examined = std::move(*slot);
  slot.reset();
  taken_ = index + 1;
  // Readers held back by the window resume once half of it is free again, all together.
  const bool wake = waiting_readers_ > 0 && next_ < candidates_.size() && taken_ + window_ / 2 >= next_;
  guard.unlock();
  if (wake) room_.notify_all();
  return examined;
}

}  // namespace lumavrik::library
