// Bodies of the engine commands: launching, stopping and listing games, emulator status,
// detection and direct launch, Vita packages. The dispatcher decodes the arguments and calls these.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "engines/detection.hpp"
#include "engines/sessions.hpp"
#include "engines/supervision.hpp"

namespace lumavrik::engines {

// Checks the game, builds its command line, starts the emulator in its own process group with its
// output in logs/launch-{id}.log, registers it and emits "game-started"; a thread then supervises it.
// The thread shares the ownership of `sessions` and `events`: a game may end after the program let
// go of them. Runs on the main thread only: that is what keeps two launches of one game apart.
Status launch_game(std::int64_t game_id, const std::shared_ptr<Sessions>& sessions,
                   const std::shared_ptr<EventSink>& events,
                   const SupervisionSeams& seams = SupervisionSeams{});

// Kills the game's emulator and everything in its process group; its supervision then reports an
// end the user asked for, not a failure. Sessions is left to the supervision.
Status stop_game(std::int64_t game_id, Sessions& sessions);

// The running games' ids, unsorted.
std::vector<std::int64_t> running_games(const Sessions& sessions);

// Whether the system's configured emulator names an existing file.
Result<bool> engine_status(const std::string& system);
// Every system id to the same answer, in table order.
Result<nlohmann::ordered_json> engines_status();

std::vector<DetectedEngine> detect_engines();
// Stores the emulators found for the systems without a usable one; answers those it stored.
Result<std::vector<DetectedEngine>> apply_detected_engines(
    const DetectionPlaces& places = default_detection_places());

// Starts the system's emulator alone (to configure it) in its own process group, output discarded,
// not supervised.
Status launch_engine(const std::string& system);

Result<bool> vita_installed(std::int64_t game_id);
// Runs Vita3K in its install mode and writes the title's marker. Blocks until Vita3K exits: the
// dispatcher runs it on the blocking pool.
Status install_vita_package(std::int64_t game_id);

}  // namespace lumavrik::engines
