#pragma once
// The async runtime: worker threads for command tasks, one serial lane for the
// commands that run one at a time, in order (kept off the UI thread),
// a pool for blocking file/process/keyring work and a separate pool for Hub I/O
// so a hung Hub cannot starve local work.
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace platform::runtime {

void post_task(std::function<void()> fn);
void post_serial(std::function<void()> fn);
void post_blocking(std::function<void()> fn);
void post_hub(std::function<void()> fn);
// A detached thread of its own, for work that lasts (a followed chat turn).
void post_thread(std::function<void()> fn);

// Posts `fn` with `post` and waits for its result (exceptions pass through).
template <class F>
auto run_and_wait(void (*post)(std::function<void()>), F&& fn) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
  auto fut = task->get_future();
  post([task] { (*task)(); });
  return fut.get();
}

// Runs `fn` on the blocking pool and waits for its result.
template <class F>
auto blocking(F&& fn) -> std::invoke_result_t<F&> {
  return run_and_wait(post_blocking, std::forward<F>(fn));
}

// Same, on the Hub I/O pool.
template <class F>
auto hub(F&& fn) -> std::invoke_result_t<F&> {
  return run_and_wait(post_hub, std::forward<F>(fn));
}

}  // namespace platform::runtime
