// The scan's reader threads.
#include "library/scan_read_ahead.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "platform/thread_usage.hpp"

namespace lumavrik::library {

namespace {

// A file changed again within the same tick of the file system's clock keeps its modification time:
// only a file older than this by the time its bytes were read gets a stamp. Some file systems keep
// the time to 2 s.
constexpr std::chrono::seconds kSettled{3};

// The file's size and modification time, its link not followed. By its whole path: a folder opened
// to look names up in would cost two more calls for the few candidates each folder holds.
std::optional<FileStamp> metadata_of(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return FileStamp{
      .size = static_cast<std::int64_t>(info.st_size),
      .mtime_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

constexpr std::uint64_t kPageBytes = 4096;

}  // namespace

DiskWaits::DiskWaits(Counter count) : count_(count) {
  restart();
}

DiskWaits::DiskWaits() : DiskWaits(platform::storage_bytes_read_by_this_thread) {}

void DiskWaits::restart() {
  fetched_ = count_();
  files_ = 0;
  in_a_row_ = 0;
}

bool DiskWaits::waited_after(std::size_t files, bool slow) {
  files_ += files;
  if (!slow) {
    in_a_row_ = 0;
    return false;
  }
  const std::uint64_t now = count_();
  const std::uint64_t fetched = now - fetched_;
  fetched_ = now;
  const bool waited = fetched > 0 && fetched * 2 >= files_ * kPageBytes;
  files_ = 0;
  in_a_row_ = waited ? in_a_row_ + 1 : 0;
  return in_a_row_ >= 2;
}

ExaminedCandidate examine_candidate(const ScanCandidate& candidate) {
  ExaminedCandidate examined;
  if (!candidate.reachable) return examined;
  const std::optional<FileStamp> stamp =
      candidate.metadata ? candidate.metadata : metadata_of(candidate.path);
  if (stamp) examined.size = static_cast<std::uint64_t>(stamp->size);
  if (stamp && stamp == candidate.stored) {
    examined.stamp = stamp;
    examined.unchanged = true;
    return examined;
  }
  examined.classification = classify_path_text(candidate.path, examined.size.value_or(0));
  if (stamp && examined.classification && classified_by_own_bytes(candidate.name())) {
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    if (stamp->mtime_ns <= (now - kSettled).count()) examined.stamp = stamp;
  }
  return examined;
}

ScanReaders::ScanReaders(std::size_t readers, std::size_t window, ReadAhead start)
    : max_readers_(std::max<std::size_t>(readers, 1)),
      window_(std::max(window, 2 * kBatch)),
      answers_(window_),
      reading_ahead_(start == ReadAhead::AtOnce) {}

ScanReaders::~ScanReaders() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard guard(lock_);
    stopping_ = true;  // no thread is added from here on
    threads.swap(threads_);
  }
  room_.notify_all();
  threads.clear();  // joins
}

void ScanReaders::begin(const std::vector<ScanCandidate>& candidates, bool disk_waited) {
  {
    std::lock_guard guard(lock_);
    candidates_ = &candidates;
    ++folder_;
    next_ = 0;
    taken_ = 0;
    if (disk_waited || reading_ahead_) {
      start_reading_ahead(0);
    } else {
      here_waits_.restart();
      here_left_ = kHereBatch;
      here_started_ = std::chrono::steady_clock::now();
    }
  }
  room_.notify_all();
}

void ScanReaders::start_reading_ahead(std::size_t first) {
  reading_ahead_ = true;
  next_ = first;
  taken_ = first;
  if (threads_.empty() && !stopping_) threads_.emplace_back([this] { read(); });
}

ExaminedCandidate ScanReaders::examine_here(std::size_t index) {
  ExaminedCandidate examined = examine_candidate((*candidates_)[index]);
  if (--here_left_ > 0) return examined;
  here_left_ = kHereBatch;
  const auto now = std::chrono::steady_clock::now();
  const bool slow = now - here_started_ >= kSlowHere;
  here_started_ = now;
  if (here_waits_.waited_after(kHereBatch, slow)) {
    {
      std::lock_guard guard(lock_);
      start_reading_ahead(index + 1);
    }
    room_.notify_all();
  }
  return examined;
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
  DiskWaits waits;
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
    const std::uint64_t generation = folder_;
    const std::size_t first = next_;
    const std::size_t end = std::min({candidates.size(), first + kBatch, taken_ + window_});
    next_ = end;
    ++busy_readers_;
    guard.unlock();
    batch.clear();
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t i = first; i < end; ++i) batch.push_back(examine_candidate(candidates[i]));
    // While reads wait for the disk, another reader keeps one more read in flight. Files in the page
    // cache are read as fast by one thread, and more would only cost processor time.
    const bool waited_for_disk =
        waits.waited_after(end - first, std::chrono::steady_clock::now() - started >= kSlowBatch);
    guard.lock();
    --busy_readers_;
    if (waited_for_disk && !stopping_ && threads_.size() < max_readers_)
      threads_.emplace_back([this] { read(); });
    if (generation != folder_) {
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
  // Only the caller sets it, so it reads it without the lock.
  if (!reading_ahead_) return examine_here(index);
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
