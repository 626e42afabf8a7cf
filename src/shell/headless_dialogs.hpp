// Dialogs without a window: answers come from a scripted queue (a JSON file named by
// LUMAVRIK_TEST_DIALOGS), and every dialog is cancelled when there is none.
#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "common/dialogs.hpp"

namespace lumavrik::shell {

class HeadlessDialogs final : public Dialogs {
 public:
  using QueueFile = std::optional<std::filesystem::path>;

  // `queue_file`: a JSON array of answers, each a path string or null (cancelled), consumed front
  // to back by every dialog. Read at the first dialog; a missing file or an exhausted queue cancels.
  explicit HeadlessDialogs(QueueFile queue_file);

  // The queue named by LUMAVRIK_TEST_DIALOGS, when set and not empty.
  static QueueFile queue_from_environment();

  Result<std::optional<std::string>> show(const DialogOptions& options) override;

  // The next answer of the queue (nothing once it is empty), for the shell's confirmation boxes.
  Result<std::optional<std::string>> next_answer();

 private:
  std::mutex lock_;
  QueueFile queue_file_;
  bool loaded_ = false;
  std::deque<std::optional<std::string>> answers_;
};

}  // namespace lumavrik::shell
