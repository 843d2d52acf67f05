#include "platform/runtime.hpp"

#include <asio/post.hpp>
#include <cstdio>
#include <cstdlib>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <system_error>
#include <thread>

namespace platform::runtime {
namespace {

thread_local Lane current = Lane::other;

// Runs one job with its thread marked as `lane` (pool threads are shared by
// nothing else, but a job that posts inline must not inherit a wrong mark).
std::function<void()> on(Lane lane, std::function<void()> fn) {
  return [lane, fn = std::move(fn)] {
    Lane before = current;
    current = lane;
    fn();
    current = before;
  };
}

[[noreturn, maybe_unused]] void wrong_lane(const char* what, const char* rule) {
  std::fprintf(stderr, "lane check: %s on the %s lane; %s\n", what, lane_name(current), rule);
  std::abort();
}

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
// The serial lane is a strand on the blocking pool: its commands may touch
// files and lock files, and still run one at a time, in order.
asio::strand<asio::thread_pool::executor_type>& serial() {
  static auto* s = new asio::strand<asio::thread_pool::executor_type>(asio::make_strand(blocking_pool()));
  return *s;
}

}  // namespace

Lane lane() { return current; }

const char* lane_name(Lane lane) {
  switch (lane) {
    case Lane::other: return "other";
    case Lane::main: return "UI";
    case Lane::task: return "task";
    case Lane::serial: return "serial";
    case Lane::blocking: return "blocking";
    case Lane::hub: return "Hub";
    case Lane::stream: return "stream";
  }
  return "?";
}

void mark_main_thread() { current = Lane::main; }

#ifdef PELLORA_CHECK_LANES
void may_block(const char* what) {
  if (current == Lane::main || current == Lane::task)
    wrong_lane(what, "blocking work belongs on the blocking or Hub pool");
}
void may_wait(const char* what) {
  if (current != Lane::other)
    wrong_lane(what, "a pool thread never waits for another lane: post the next step instead");
}
#else
void may_block(const char*) {}
void may_wait(const char*) {}
#endif

void post_task(std::function<void()> fn) { asio::post(workers(), on(Lane::task, std::move(fn))); }
void post_serial(std::function<void()> fn) { asio::post(serial(), on(Lane::serial, std::move(fn))); }
void post_blocking(std::function<void()> fn) { asio::post(blocking_pool(), on(Lane::blocking, std::move(fn))); }
void post_hub(std::function<void()> fn) { asio::post(hub_pool(), on(Lane::hub, std::move(fn))); }
void post_thread(std::function<void()> fn) {
  auto job = std::make_shared<std::function<void()>>(on(Lane::stream, std::move(fn)));
  try {
    std::thread([job] { (*job)(); }).detach();
  } catch (const std::system_error&) {
    post_hub([job] { (*job)(); });  // no thread to be had: queue it with the other Hub work
  }
}

}  // namespace platform::runtime
