#pragma once
// A mutex that remembers a failure inside it: a guard released while an
// exception unwinds marks the lock poisoned, and later users are refused with
// `POISONED`, so state half-changed by a failed task is never read as good.
#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <string>

namespace platform {

inline constexpr const char* POISONED = "poisoned lock: another task failed inside";

class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept : lock_(std::move(o.lock_)), owner_(o.owner_), unwinding_(o.unwinding_) {
      o.owner_ = nullptr;
    }
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > unwinding_)
        owner_->poisoned_.store(true);
    }

   private:
    friend class PoisonMutex;
    Guard(PoisonMutex& m) : lock_(m.m_), owner_(&m), unwinding_(std::uncaught_exceptions()) {}
    std::unique_lock<std::mutex> lock_;
    PoisonMutex* owner_;
    int unwinding_;
  };

  // The lock, or POISONED when a holder failed earlier.
  std::expected<Guard, std::string> lock() {
    Guard g(*this);
    if (poisoned_.load()) return std::unexpected(std::string(POISONED));
    return g;
  }
  // The lock even when poisoned: for state that stays sound whatever happened.
  Guard lock_anyway() { return Guard(*this); }
  bool poisoned() const { return poisoned_.load(); }

 private:
  std::mutex m_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace platform
