#include "app/command_table.hpp"
#include "platform/timeline.hpp"

namespace app {

void register_commands(dispatch::Registry& r) {
  using dispatch::Kind;
  r.add({"launch_mark", dispatch::Runs::serial, {{"step", Kind::string}},
         [](const dispatch::Args& a, dispatch::Host&) -> dispatch::Result {
           if (auto text = timeline::page_step(a.str("step"))) timeline::note(*text);
           return nullptr;
         }});
}

}  // namespace app
