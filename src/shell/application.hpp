// The application handle the dispatcher gives to command bodies: events, runtime, dialogs, and the
// shared states registered at start-up (`Sessions`, `WatcherState`).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>

#include "common/dialogs.hpp"
#include "common/event_sink.hpp"
#include "common/task_runtime.hpp"

namespace lumavrik::shell {

class Application {
 public:
  Application(std::shared_ptr<EventSink> events, TaskRuntime& runtime, Dialogs& dialogs)
      : events_(std::move(events)), runtime_(runtime), dialogs_(dialogs) {}
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  EventSink& events() const { return *events_; }
  // For a thread that may outlive the application (a game's supervision).
  std::shared_ptr<EventSink> shared_events() const { return events_; }
  TaskRuntime& runtime() const { return runtime_; }
  Dialogs& dialogs() const { return dialogs_; }

  // Registers the one instance of a shared state, before the dispatcher serves any request.
  // Registering a type twice is a wiring mistake.
  template <typename T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(lock_);
    if (!states_.emplace(std::type_index(typeid(T)), std::move(state)).second)
      throw std::logic_error(std::string("shared state registered twice: ") + typeid(T).name());
  }

  // The same instance for every request. A state never registered is a wiring mistake.
  template <typename T>
  T& state() const {
    std::lock_guard lock(lock_);
    auto found = states_.find(std::type_index(typeid(T)));
    if (found == states_.end())
      throw std::logic_error(std::string("shared state not registered: ") + typeid(T).name());
    return *static_cast<T*>(found->second.get());
  }

  // The same instance, shared with a thread that may outlive the application.
  template <typename T>
  std::shared_ptr<T> shared_state() const {
    std::lock_guard lock(lock_);
    auto found = states_.find(std::type_index(typeid(T)));
    if (found == states_.end())
      throw std::logic_error(std::string("shared state not registered: ") + typeid(T).name());
    return std::static_pointer_cast<T>(found->second);
  }

 private:
  std::shared_ptr<EventSink> events_;
  TaskRuntime& runtime_;
  Dialogs& dialogs_;
  mutable std::mutex lock_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace lumavrik::shell
