// An import's merge of decoded entries into the library.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "library/game.hpp"

namespace lumavrik::library {

// Merges every entry, batch after batch; answers how many the library kept.
Result<std::uint64_t> merge_import_entries(const std::vector<Game>& entries,
                                           const Clock& clock = system_clock());

// An import's merge, a batch at a time: each batch is one short transaction, so the page's other
// writes can take their turns between batches instead of waiting for the whole import. Batches may
// run on different threads, one at a time; the entries must outlive the merge. Ending the merge copies
// what it wrote from the write-ahead log into the library, which no writer waits for.
class ImportMerge {
 public:
  static Result<ImportMerge> start(const std::vector<Game>& entries, const Clock& clock = system_clock());
  ImportMerge(ImportMerge&&) noexcept;
  ImportMerge& operator=(ImportMerge&&) noexcept;
  ~ImportMerge();

  // Merges the next batch in one transaction; false when none was left. After a failure the merge is
  // over: the entries before the failing one stay merged as far as the library could keep them, and
  // the error says how many entries the library kept in all.
  Result<bool> merge_next_batch();
  // The entries of a known system the library kept so far.
  std::uint64_t merged() const;

 private:
  struct State;
  explicit ImportMerge(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace lumavrik::library
