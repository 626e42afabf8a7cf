// Reading ahead of the scan's writer: a few threads look at the candidates of a folder (metadata and
// header bytes) while the writer enters the earlier ones, so a cold disk serves several reads at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "library/classification.hpp"
#include "library/store.hpp"

namespace lumavrik::library {

// A file of the walk that may be a game.
struct ScanCandidate {
  std::string path;
  std::size_t name_offset = 0;  // where the file's name begins in `path`
  // False for a path that is not valid UTF-8 or too long to be opened by path: never looked at.
  bool reachable = true;
  // Size and modification time when the walk read them; else the reader reads them.
  std::optional<FileStamp> metadata;
  // The stamp the library holds for the file, if any.
  std::optional<FileStamp> stored;

  std::string_view name() const { return std::string_view(path).substr(name_offset); }
};

// What the readers learnt of one candidate.
struct ExaminedCandidate {
  std::optional<std::uint64_t> size;  // nothing when the metadata could not be read
  std::optional<Classification> classification;
  // The file's stamp, when its classification may be kept for as long as the stamp stays.
  std::optional<FileStamp> stamp;
  // The file shows the stamp stored for it: it was not classified, the stored classification stands.
  bool unchanged = false;
};

// Metadata (links not followed) and classification of one candidate; a candidate whose file shows the
// stamp stored for it is not classified again.
ExaminedCandidate examine_candidate(const ScanCandidate& candidate);

// Tells, batch after batch of files read by one thread, whether that thread keeps waiting for the
// disk: two slow batches in a row, each having fetched from storage at least a page for every other
// file. Each file read cold fetches a page or more; a library read from memory still has a few pages
// evicted now and then, often side by side, and threads started for them would cost processor time
// for the rest of the scan.
class DiskWaits {
 public:
  // Bytes the calling thread has had read from storage so far.
  using Counter = std::uint64_t (*)();
  explicit DiskWaits(Counter count);
  DiskWaits();

  // Counts from now on.
  void restart();
  // After a batch of `files`. The count is asked for only after a slow batch: one that took no
  // longer than reads from memory take cannot have waited.
  bool waited_after(std::size_t files, bool slow);

 private:
  Counter count_;
  std::uint64_t fetched_ = 0;
  std::size_t files_ = 0;  // read since `fetched_` was counted
  int in_a_row_ = 0;
};

// When the readers of a scan start.
enum class ReadAhead {
  // Candidates are examined on the thread that takes them, as long as their reads come from memory:
  // handing them to other threads costs more than it saves. Readers start once reads keep waiting
  // for the disk (see DiskWaits), and read ahead for the rest of the scan.
  OnceTheDiskWaits,
  AtOnce,
};

// The reader threads of one scan, shared by its folders one after another. One thread starts when
// reading ahead does; another is added, up to `readers`, each time a reader finds its reads keep
// waiting for the disk, and all stay until the scan ends. The readers run at most `window` candidates
// ahead of the one taken last.
class ScanReaders {
 public:
  ScanReaders(std::size_t readers, std::size_t window, ReadAhead start = ReadAhead::OnceTheDiskWaits);
  ScanReaders(const ScanReaders&) = delete;
  ScanReaders& operator=(const ScanReaders&) = delete;
  ~ScanReaders();

 private:
  friend class ScanReadAhead;
  // Starts on `candidates`, which stay alive and unchanged until end(); `disk_waited` when the caller
  // already had to wait for the disk on the way to them.
  void begin(const std::vector<ScanCandidate>& candidates, bool disk_waited);
  // The answer for candidates[index]; indexes must be taken in increasing order.
  ExaminedCandidate take(std::size_t index);
  // Stops reading the current candidates; on return no reader touches them any more.
  void end();
  void read();
  // The caller examines candidates[index] itself, and has readers take over once it waited for the disk.
  ExaminedCandidate examine_here(std::size_t index);
  // Under lock_: readers go on from candidates[first].
  void start_reading_ahead(std::size_t first);

  static constexpr std::size_t kBatch = 32;
  // How many candidates the caller examines between two looks at whether it waited for the disk, and
  // how long they must have taken for a look: reads from memory are far faster.
  static constexpr std::size_t kHereBatch = 16;
  static constexpr std::chrono::microseconds kSlowHere{1000};
  // Far longer than a batch read from the page cache takes, far shorter than one read from a disk.
  static constexpr std::chrono::microseconds kSlowBatch{2000};
  static constexpr std::size_t kNobody = static_cast<std::size_t>(-1);

  const std::size_t max_readers_;
  const std::size_t window_;
  std::mutex lock_;
  std::condition_variable answered_;
  std::condition_variable room_;
  std::condition_variable idle_;
  const std::vector<ScanCandidate>* candidates_ = nullptr;  // none between two folders
  std::uint64_t folder_ = 0;                                // which folder's answers a reader brings back
  std::vector<std::optional<ExaminedCandidate>> answers_;   // a ring of `window_` slots
  std::size_t next_ = 0;                                    // next candidate a reader takes up
  std::size_t taken_ = 0;                                   // candidates the caller has taken
  std::size_t caller_waits_for_ = kNobody;
  std::size_t waiting_readers_ = 0;
  std::size_t busy_readers_ = 0;  // examining candidates outside the lock
  bool stopping_ = false;
  bool reading_ahead_;  // never unset once set
  // Of the caller examining candidates itself: its waits for the disk, and the batch under way.
  DiskWaits here_waits_;
  std::size_t here_left_ = kHereBatch;
  std::chrono::steady_clock::time_point here_started_;
  std::vector<std::jthread> threads_;
};

// One folder's reading on a scan's readers, from construction to destruction; ending it early stops
// the readers after their current files.
class ScanReadAhead {
 public:
  ScanReadAhead(ScanReaders& readers, const std::vector<ScanCandidate>& candidates, bool disk_waited = false)
      : readers_(readers) {
    readers_.begin(candidates, disk_waited);
  }
  ScanReadAhead(const ScanReadAhead&) = delete;
  ScanReadAhead& operator=(const ScanReadAhead&) = delete;
  ~ScanReadAhead() { readers_.end(); }

  // The answer for candidates[index]; indexes must be taken in increasing order.
  ExaminedCandidate take(std::size_t index) { return readers_.take(index); }

 private:
  ScanReaders& readers_;
};

}  // namespace lumavrik::library
