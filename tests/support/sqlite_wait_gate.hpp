// Tells a test when a connection is waiting out another's lock. SQLite's busy timeout waits by
// sleeping through its file-system layer between tries; while one of these is alive, that layer is
// the default one with a sleep that first opens `waiting`. A holder let go only after the gate
// opened is let go while someone waits, never before the wait began.
#pragma once

#include <sqlite3.h>

#include <stdexcept>

#include "support/gate.hpp"

namespace lumavrik::testing {

class SqliteWaitGate {
 public:
  SqliteWaitGate() : default_(sqlite3_vfs_find(nullptr)) {
    if (!default_) throw std::runtime_error("no default SQLite file system");
    shim_ = *default_;
    shim_.zName = "lumavrik-wait-gate";
    shim_.pNext = nullptr;
    shim_.xSleep = &SqliteWaitGate::sleep;
    current() = this;
    if (sqlite3_vfs_register(&shim_, 1) != SQLITE_OK) throw std::runtime_error("cannot register the gate");
  }
  // Every connection opened while it lived must be closed first.
  ~SqliteWaitGate() {
    sqlite3_vfs_register(default_, 1);
    sqlite3_vfs_unregister(&shim_);
    current() = nullptr;
  }
  SqliteWaitGate(const SqliteWaitGate&) = delete;
  SqliteWaitGate& operator=(const SqliteWaitGate&) = delete;

  // Opens at the first wait of any connection opened meanwhile.
  Gate waiting;

 private:
  static SqliteWaitGate*& current() {
    static SqliteWaitGate* gate = nullptr;
    return gate;
  }
  static int sleep(sqlite3_vfs*, int microseconds) {
    SqliteWaitGate* gate = current();
    gate->waiting.open();
    return gate->default_->xSleep(gate->default_, microseconds);
  }

  sqlite3_vfs* default_;
  sqlite3_vfs shim_{};
};

}  // namespace lumavrik::testing
