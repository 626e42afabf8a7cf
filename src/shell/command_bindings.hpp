// Wires every subsystem's command bodies into the registry the dispatcher serves from.
#pragma once

#include <memory>

#include "common/event_sink.hpp"
#include "shell/command_bodies.hpp"

namespace lumavrik::shell {

// Registers the body of every command whose subsystem is built; the others answer
// "Commande indisponible : {name}" until theirs lands.
void register_all_commands(CommandBodies& bodies);

// The application's event bus as the folder watcher holds it.
std::shared_ptr<EventSink> watcher_event_sink(Application& app);

}  // namespace lumavrik::shell
