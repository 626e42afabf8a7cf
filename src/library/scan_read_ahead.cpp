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

ScanReaders::ScanReaders(std::size_t readers, std::size_t window)
    : max_readers_(std::max<std::size_t>(readers, 1)),
      window_(std::max(window, 2 * kBatch)),
      answers_(window_) {}

ScanReaders::~ScanReaders() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  room_.notify_all();
  threads_.clear();  // joins
}

void ScanReaders::begin(const std::vector<ScanCandidate>& candidates) {
  {
    std::lock_guard guard(lock_);
    candidates_ = &candidates;
    ++folder_;
    next_ = 0;
    taken_ = 0;
    // A folder of a batch or two is read by one thread; more threads only for more work.
    const std::size_t wanted = std::clamp<std::size_t>(candidates.size() / kBatch, 1, max_readers_);
    while (threads_.size() < wanted) threads_.emplace_back([this] { read(); });
  }
  room_.notify_all();
}

void ScanReaders::end() {
  std::unique_lock guard(lock_);
  candidates_ = nullptr;
  ++folder_;
  idle_.wait(guard, [&] { return busy_readers_ == 0; });
  for (auto& answer : answers_) answer.reset();
}

void ScanReaders::read() {
  std::vector<ExaminedCandidate> batch;
  std::unique_lock guard(lock_);
  for (;;) {
    ++waiting_readers_;
    room_.wait(guard, [&] {
      return stopping_ || (candidates_ && next_ < candidates_->size() && next_ < taken_ + window_);
    });
    --waiting_readers_;
    if (stopping_) return;
    // A batch at a time: one lock and at most one wake-up of the caller per batch, not per file.
    const auto& candidates = *candidates_;
    const std::uint64_t folder = folder_;
    const std::size_t first = next_;
    const std::size_t end = std::min({candidates.size(), first + kBatch, taken_ + window_});
    next_ = end;
    ++busy_readers_;
    guard.unlock();
    batch.clear();
    for (std::size_t i = first; i < end; ++i) batch.push_back(examine_candidate(candidates[i]));
    guard.lock();
    --busy_readers_;
    if (folder != folder_) {
      // The folder ended while this batch was read: its caller is gone.
      if (busy_readers_ == 0) idle_.notify_all();
      continue;
    }
    // Each slot's earlier candidate was taken: readers stay within one window of the caller.
    for (std::size_t i = first; i < end; ++i) answers_[i % window_] = std::move(batch[i - first]);
    if (caller_waits_for_ >= first && caller_waits_for_ < end) answered_.notify_one();
  }
}

ExaminedCandidate ScanReaders::take(std::size_t index) {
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
  const bool wake = waiting_readers_ > 0 && next_ < candidates_->size() && taken_ + window_ / 2 >= next_;
  guard.unlock();
  if (wake) room_.notify_all();
  return examined;
}

}  // namespace lumavrik::library
