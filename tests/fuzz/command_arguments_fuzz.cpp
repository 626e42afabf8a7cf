// The arguments of any command of the table, as JSON (bounded in depth, as the bridge bounds it)
// or as a raw byte body.
#include <cstdint>
#include <nlohmann/json.hpp>

#include "common/json_nesting.hpp"
#include "fuzz_input.hpp"
#include "settings/settings.hpp"
#include "shell/command_arguments.hpp"
#include "shell/command_table.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumavrik::shell;
  lumavrik::fuzz::Input input(data, size);
  const auto table = command_table();
  const auto& command = table[input.choice() % table.size()];
  const bool bytes = input.choice() & 1;
  if (bytes) {
    auto raw = input.rest();
    (void)decode_arguments(command, std::vector<std::uint8_t>(raw.begin(), raw.end()));
    return 0;
  }
  if (!lumavrik::json_nesting_within(input.rest())) return 0;
  auto payload = nlohmann::json::parse(input.rest(), nullptr, false);
  if (payload.is_discarded()) return 0;
  auto args = decode_arguments(command, payload);
  if (!args) return 0;
  // save_settings reads its record further.
  for (const auto& param : command.params)
    if (param.kind == ParamKind::SettingsRecord)
      (void)lumavrik::settings::settings_from_json(args->settings(param.key));
  return 0;
}
