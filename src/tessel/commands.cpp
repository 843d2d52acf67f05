#include "tessel/commands.hpp"
#include "tessel/deep_link.hpp"

namespace tessel {

void register_commands(dispatch::Registry& r) {
  r.add({"take_connect_link", dispatch::Runs::serial, {},
         [](const dispatch::Args&, dispatch::Host&) -> dispatch::Result {
           auto link = deep_link::take();
           return link ? deep_link::to_json(*link) : platform::Value();
         }});
}

}  // namespace tessel
