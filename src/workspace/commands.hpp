#pragma once
// The commands whose bodies workspace owns; the program's command table adds them.
#include "dispatch/dispatch.hpp"

namespace workspace {

void register_commands(dispatch::Registry&);
// The save folder's, the projects folder's and the folder switch's commands.
void register_save_folder(dispatch::Registry&);

}  // namespace workspace
