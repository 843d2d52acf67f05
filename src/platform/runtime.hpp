#pragma once
// The async runtime: worker threads for command tasks, a pool for blocking
// file/process/keyring work, one serial lane on that pool for the commands that
// run one at a time, in order, and a separate pool for Hub I/O so a hung Hub
// cannot starve local work. Every thread knows its lane, so test builds can
// assert that blocking work never lands on the UI thread or a task worker.
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace platform::runtime {

// `other`: a thread the runtime did not start (a test, the harness's main).
enum class Lane { other, main, task, serial, blocking, hub, stream };

Lane lane();
const char* lane_name(Lane lane);
// The GTK main thread says so once, before the main loop runs.
void mark_main_thread();

// Called by everything that blocks (files, locks, processes, the keyring, the
// network, and a wait for the UI thread, which never waits for the pools). In
// test and debug builds it ends the program with a message when the caller is
// on the UI thread or a task worker; elsewhere it does nothing.
void may_block(const char* what);
// Called before waiting for another pool: a pool thread never sits waiting for
// another lane (post the next step instead); checked like may_block.
void may_wait(const char* what);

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
  may_wait("run_and_wait");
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
