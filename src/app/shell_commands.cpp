/*
 * Adds the shell's own commands to the registry: a launch timeline mark, the login window and the
 * connect flow, then lets the updater add its pair. Handlers return null on success and turn an
 * unexpected result into a dispatch failure carrying its message.
 */
#include "app/command_table.hpp"
#include "app/updater.hpp"
#include "platform/timeline.hpp"
#include "tessel/connect_flow.hpp"
#include "tessel/hosts.hpp"
#include "tessel/window.hpp"

namespace app {

void register_commands(dispatch::Registry& r) {
  using dispatch::Kind;
  r.add({"launch_mark", dispatch::Runs::serial, {{"step", Kind::string}},
         [](const dispatch::Args& a, dispatch::Host&) -> dispatch::Result {
           // When page_step yields nothing, no mark is noted and the command still succeeds.
           if (auto text = timeline::page_step(a.str("step"))) timeline::note(*text);
           return nullptr;
         }});
  r.add({"open_tessel_login", dispatch::Runs::serial, {{"url", Kind::string}},
         [](const dispatch::Args& a, dispatch::Host&) -> dispatch::Result {
           auto url = tessel_hosts::login_url(a.str("url"));
           if (!url) return dispatch::fail(url.error());
           // Opens the URL login_url returned, not the raw argument, so nothing it rejects reaches
           // the window.
           if (auto opened = tessel_window::open(*url); !opened) return dispatch::fail(opened.error());
           return nullptr;
         }});
  r.add({"open_tessel_connect",
         dispatch::Runs::serial,
         {{"org", Kind::string, true}, {"slug", Kind::string, true}, {"name", Kind::string, true}},
         [](const dispatch::Args& a, dispatch::Host&) -> dispatch::Result {
           auto started = connect_flow::open_connect(a.opt_str("org"), a.opt_str("slug"), a.opt_str("name"));
           if (!started) return dispatch::fail(started.error());
           return nullptr;
         }});
  r.add({"close_tessel_connect", dispatch::Runs::serial, {},
         [](const dispatch::Args&, dispatch::Host&) -> dispatch::Result {
           connect_flow::close_connect();
           return nullptr;
         }});
  // The updater's commands come in here, so the code filling the registry needs no separate call
  // for them.
  updater::register_commands(r);
}

}  // namespace app
