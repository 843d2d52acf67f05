#include "procs/commands.hpp"

#include "procs/background.hpp"

namespace procs {

namespace {

using dispatch::Kind;

dispatch::Result background_list(const dispatch::Args& a, dispatch::Host&) {
  return background::list(a.opt_str("sessionId"));
}

dispatch::Result background_stop(const dispatch::Args& a, dispatch::Host&) {
  auto r = background::stop_id(a.str("id"));
  if (!r) return dispatch::fail(r.error());
  return std::move(*r);
}

}  // namespace

void register_commands(dispatch::Registry& r) {
  r.add({"background_list", dispatch::Runs::task, {{"sessionId", Kind::string, true}}, background_list});
  // A stop waits for the process to end: on the blocking pool.
  r.add({"background_stop", dispatch::Runs::pool, {{"id", Kind::string}}, background_stop});
}

}  // namespace procs
