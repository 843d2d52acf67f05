#pragma once
// browser.fetch and browser.screenshot: the browser installed on first use
// after the user's yes to its card, then one page through the driver.
#include "dispatch/dispatch.hpp"

namespace client_calls {

// The arguments of client_call; the outcome's JSON, the install card, or an
// error text where the call can't be judged (the folder lookup, the
// configuration folder, a gate refusal).
dispatch::Result browser_call(const dispatch::Args& a);

}  // namespace client_calls
