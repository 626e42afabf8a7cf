// Wires every subsystem's command bodies into the registry the dispatcher serves from.
#pragma once

#include "shell/command_bodies.hpp"

namespace lumavrik::shell {

// Registers the body of every command whose subsystem is built; the others answer
// "Commande indisponible : {name}" until theirs lands.
void register_all_commands(CommandBodies& bodies);

}  // namespace lumavrik::shell
