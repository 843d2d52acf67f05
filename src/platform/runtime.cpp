#include "platform/runtime.hpp"

#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <system_error>
#include <thread>

namespace platform::runtime {
namespace {

unsigned cores() { return std::max(2u, std::thread::hardware_concurrency()); }

// Pools live for the whole process and are never joined at exit: detached
// tasks may still be running when the event loop ends.
asio::thread_pool& workers() {
  static auto* p = new asio::thread_pool(std::min(8u, cores()));
  return *p;
}
asio::thread_pool& blocking_pool() {
  static auto* p = new asio::thread_pool(32);
  return *p;
}
asio::thread_pool& hub_pool() {
  static auto* p = new asio::thread_pool(16);
  return *p;
}
asio::strand<asio::thread_pool::executor_type>& serial() {
  static auto* s = new asio::strand<asio::thread_pool::executor_type>(asio::make_strand(workers()));
  return *s;
}

}  // namespace

void post_task(std::function<void()> fn) { asio::post(workers(), std::move(fn)); }
void post_serial(std::function<void()> fn) { asio::post(serial(), std::move(fn)); }
void post_blocking(std::function<void()> fn) { asio::post(blocking_pool(), std::move(fn)); }
void post_hub(std::function<void()> fn) { asio::post(hub_pool(), std::move(fn)); }
void post_thread(std::function<void()> fn) {
  auto job = std::make_shared<std::function<void()>>(std::move(fn));
  try {
    std::thread([job] { (*job)(); }).detach();
  } catch (const std::system_error&) {
    post_hub([job] { (*job)(); });  // no thread to be had: queue it with the other Hub work
  }
}

}  // namespace platform::runtime
