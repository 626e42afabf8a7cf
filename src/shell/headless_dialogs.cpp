// The scripted dialog queue of headless runs.
#include "shell/headless_dialogs.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "common/json_reading.hpp"
#include "platform/file_descriptor.hpp"

namespace lumavrik::shell {

HeadlessDialogs::HeadlessDialogs(QueueFile queue_file) : queue_file_(std::move(queue_file)) {}

HeadlessDialogs::QueueFile HeadlessDialogs::queue_from_environment() {
  const char* value = std::getenv("LUMAVRIK_TEST_DIALOGS");
  // An unset variable and an empty one both give no queue, so every dialog of the run is
  // cancelled.
  if (!value || !*value) return std::nullopt;
  return std::filesystem::path(value);
}

// The options are not looked at: every dialog, whatever it asks for, takes the next answer from
// the same queue.
Result<std::optional<std::string>> HeadlessDialogs::show(const DialogOptions&) {
  return next_answer();
}

Result<std::optional<std::string>> HeadlessDialogs::next_answer() {
  std::lock_guard guard(lock_);
  // The file is read only on the first call that finds it unloaded; a missing file leaves the
  // queue empty, so each answer is then a cancel.
  if (!loaded_ && queue_file_) {
    auto text = platform::read_whole_file(*queue_file_);
    if (text || !text.error().is(ErrorKind::Missing)) {
      // A queue that is there but unreadable is a broken test set-up: say so instead of cancelling.
      auto queue = parse_whole_json(text.value_or(std::string()));
      if (queue.is_discarded() || !queue.is_array())
        return fail(
            fmt::format("LUMAVRIK_TEST_DIALOGS : {} n'est pas un tableau JSON", queue_file_->string()));
      for (const auto& answer : queue) {
        if (answer.is_string())
          answers_.emplace_back(answer.get<std::string>());
        else if (answer.is_null())
          answers_.emplace_back(std::nullopt);
        else
          return fail(fmt::format("LUMAVRIK_TEST_DIALOGS : réponse invalide {}", answer.dump()));
      }
    }
  }
  loaded_ = true;
  if (answers_.empty()) return std::optional<std::string>{};
  // Answers go front to back: a queue ["/a", null] gives "/a", then a cancel, then a cancel for
  // every later call.
  auto answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

}  // namespace lumavrik::shell
