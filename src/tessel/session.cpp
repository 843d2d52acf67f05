#include "tessel/session.hpp"

#include "platform/keyring.hpp"

namespace tessel_session {

Last& LAST() {
  static Last last;
  return last;
}

void clear() {
  (void)platform::keyring::remove(SERVICE, ACCOUNT);
  auto& last = LAST();
  auto g = last.lock.lock_anyway();
  last.cookies.reset();
}

}  // namespace tessel_session
