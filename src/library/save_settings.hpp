// The save_settings command: the page's record written by the settings layer, then the folder
// watcher restarted from the record as sent.
#pragma once

#include <memory>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "library/watcher.hpp"
#include "settings/secrets.hpp"
#include "settings/settings.hpp"

namespace lumavrik::library {

// settings::save_settings_file, then, after a successful write only, restart_watcher.
Status save_settings(const settings::Settings& sent, const std::shared_ptr<EventSink>& events,
                     WatcherState& watcher, settings::SecretCache& cache = settings::secret_cache());

}  // namespace lumavrik::library
