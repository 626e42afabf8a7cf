// save_settings lives above the settings layer because it also drives the library's folder watcher.
#include "library/save_settings.hpp"

#include "settings/settings_commands.hpp"

namespace lumavrik::library {

Status save_settings(const settings::Settings& sent, const std::shared_ptr<EventSink>& events,
                     WatcherState& watcher, settings::SecretCache& cache) {
  if (auto saved = settings::save_settings_file(sent, cache); !saved) return saved;
  restart_watcher(events, watcher, sent);
  return {};
}

}  // namespace lumavrik::library
