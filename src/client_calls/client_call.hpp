#pragma once
// The client_call command: one call of the Hub's agent, carried out in the
// chat's folder through the gate.
#include "dispatch/dispatch.hpp"

namespace client_calls {

// Arguments workspaceId, sessionId, kind, args, dest, consent, onOutput. The
// answer is an outcome's JSON or a consent card; an error text only where the
// call cannot be judged (the folder lookup, the check flag, a gate refusal).
dispatch::Result client_call(const dispatch::Args& a, dispatch::Host& host);

}  // namespace client_calls
