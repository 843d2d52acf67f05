/*
 * Binds four command names to the calls that do the work, passing their errors on through
 * dispatch::fail. The bodies keep no state of their own: the stage is read from connect_flow, and
 * links, windows and connection pages come from their own modules.
 */
#include "tessel/commands.hpp"

#include "tessel/connect_flow.hpp"
#include "tessel/connections.hpp"
#include "tessel/deep_link.hpp"
#include "tessel/hosts.hpp"
#include "tessel/window.hpp"

namespace tessel {

void register_commands(dispatch::Registry& r) {
  using dispatch::Kind;
  r.add({"take_connect_link", dispatch::Runs::serial, {},
         [](const dispatch::Args&, dispatch::Host&) -> dispatch::Result {
           auto link = deep_link::take();
           return link ? deep_link::to_json(*link) : platform::Value();
         }});
  // The path becomes a full address first, so a path that tessel_url rejects fails before any
  // window is opened.
  r.add({"open_tessel", dispatch::Runs::serial, {{"path", Kind::string}},
         [](const dispatch::Args& a, dispatch::Host&) -> dispatch::Result {
           auto url = tessel_hosts::tessel_url(a.str("path"));
           if (!url) return dispatch::fail(url.error());
           if (auto opened = tessel_window::open(*url); !opened) return dispatch::fail(opened.error());
           return nullptr;
         }});
  r.add({"tessel_connect_stage", dispatch::Runs::serial, {},
         [](const dispatch::Args&, dispatch::Host&) -> dispatch::Result {
           return platform::Value(connect_flow::wire_word(connect_flow::connect_stage()));
         }});
  // Alone among these it runs on the pool rather than serially; org may be left out.
  r.add({"tessel_connections", dispatch::Runs::pool, {{"org", Kind::string, true}},
         [](const dispatch::Args& a, dispatch::Host&) -> dispatch::Result {
           auto pages = tessel_connections::connections_page(a.opt_str("org"));
           if (!pages) return dispatch::fail(pages.error());
           return std::move(*pages);
         }});
}

}  // namespace tessel
