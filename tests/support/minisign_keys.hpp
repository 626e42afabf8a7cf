// Signing keys made by Debian's minisign for the updater's tests: a key pair in a temporary
// folder, and signatures of files in minisign's own format.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::testing {

class MinisignKeys {
 public:
  MinisignKeys() {
    auto made = run({"minisign", "-G", "-W", "-p", public_file().string(), "-s", secret_file().string()});
    if (!made.empty()) throw std::runtime_error("minisign -G: " + made);
  }

  std::filesystem::path public_file() const { return folder_ / "update.pub"; }
  std::filesystem::path secret_file() const { return folder_ / "update.key"; }
  // The two-line public key text.
  std::string public_text() const { return read_file(public_file()); }

  // The .minisig text of `file`, prehashed unless `legacy`.
  std::string sign(const std::filesystem::path& file, const std::string& trusted_comment = "lumavrik test",
                   bool legacy = false) const {
    auto signature = folder_ / (file.filename().string() + ".minisig");
    std::vector<std::string> argv{"minisign", "-S", "-s", secret_file().string(), "-m", file.string(),
                                  "-x", signature.string(), "-t", trusted_comment};
    if (legacy) argv.push_back("-l");
    auto failed = run(argv);
    if (!failed.empty()) throw std::runtime_error("minisign -S: " + failed);
    return read_file(signature);
  }

 private:
  // Empty on success, else what went wrong.
  static std::string run(std::vector<std::string> argv) {
    auto done = platform::run_captured({.argv = std::move(argv)});
    if (!done) return done.error();
    if (!done->outcome.success) return done->stdout_text + done->stderr_text;
    return {};
  }

  TempFolder folder_;
};

}  // namespace lumavrik::testing
