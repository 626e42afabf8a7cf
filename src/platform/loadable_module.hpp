// A shared library carried inside the program as bytes, loaded by the dynamic loader only when
// it is needed: the program stays one file, and runs that never need the library never map it
// nor the libraries it links.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "common/result.hpp"

namespace lumavrik::platform {

class LoadedModule {
 public:
  // Copies `bytes` (an ELF shared object) into an anonymous in-memory file named `name` and loads
  // it with every symbol resolved at once. The module stays loaded, and its file open, until the
  // process ends: the loader knows the module by that file's name under /proc/PID, which a
  // debugger, a profiler or a sanitizer's symbolizer, each a process of its own, opens to read the
  // module's symbols.
  static Result<LoadedModule> load(std::span<const unsigned char> bytes, const std::string& name);

  // The address of the module's symbol `name`, or an error naming it.
  Result<void*> symbol(const std::string& name) const;

 private:
  explicit LoadedModule(void* handle) : handle_(handle) {}
  void* handle_;
};

// The GNU build-id of an ELF shared object, in lower-case hex, read from its note segments: the
// name a core file, gdb and perf know a module by once its file is gone. Nothing when the bytes are
// no 64-bit little-endian ELF object or carry no build-id.
std::optional<std::string> elf_build_id(std::span<const unsigned char> bytes);

}  // namespace lumavrik::platform
