// settings.json: where it lies, how it is read and written, the lock every change holds, and
// load_settings, which completes the credentials from the credential store.
//
// Every change of the file follows one calling order, which update_settings() runs in one call:
//   std::lock_guard guard(settings_lock());
//   auto path = settings_path();            // on error: return it
//   auto stored = read_settings_file(*path); // on error: return it
//   ...change *stored...
//   auto written = write_settings_file(*path, *stored);
// No holder of settings_lock() calls load_settings(): its migration takes the same lock.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>

#include "common/result.hpp"
#include "settings/settings.hpp"

namespace lumavrik::settings {

class SecretCache;

// The one process-wide lock around every read-modify-write of settings.json. Not re-entrant.
// Hold it through std::lock_guard: a holder that throws still releases it, and nothing records a
// faulted holder, so later holders always get it.
std::mutex& settings_lock();

// The data folder (resolved and created afresh at every call) joined with "settings.json".
Result<std::filesystem::path> settings_path();

// Missing file: the default record. Unreadable or not UTF-8: the error ("stream did not contain
// valid UTF-8"). Undecodable content: copied to settings.json.bak (mode 0600), default record.
// Takes no lock and leaves the credential fields exactly as the file has them.
Result<Settings> read_settings_file(const std::filesystem::path& path);

// Writes the indented form to settings.json.tmp (mode 0600), flushes it to disk and renames it over
// `path`. On failure `path` is unchanged and the error text is returned.
Status write_settings_file(const std::filesystem::path& path, const Settings& settings);

// The calling order above: `change` edits the record read afresh, which is then written back.
// Answers the record as written. `change` runs under settings_lock().
Result<Settings> update_settings(const std::function<void(Settings&)>& change);

// Reads settings.json afresh, completes the three credentials from the credential store and moves
// credentials found in plain text into the store (rewriting the file under settings_lock).
// May block on the credential store: never call it on the GTK thread.
Result<Settings> load_settings();
// The same on an explicit file and cache (tests, and callers that already resolved the path).
Result<Settings> load_settings(const std::filesystem::path& path, SecretCache& cache);

}  // namespace lumavrik::settings
