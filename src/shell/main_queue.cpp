#include "shell/main_queue.hpp"

#include <glib.h>

#include <deque>
#include <mutex>
#include <thread>

namespace gtk_shell {
namespace {

std::thread::id MAIN_THREAD;
std::mutex QUEUE_LOCK;
struct Job {
  std::function<void()> fn;
  // A batch of page scripts (then `fn` is empty) still open for more.
  std::vector<PageScript> scripts{};
  std::size_t script_bytes = 0;
  PageRunner run = nullptr;
};
std::deque<Job> QUEUE;
bool SCHEDULED = false;

// A batch stops taking scripts at this size, so no one evaluation grows
// without bound (the page's outbox sends at the same size).
constexpr std::size_t BATCH_BYTES = 1 << 20;

// Drains the queue in order; work posted while draining joins the same pass,
// so a post from the main thread never overtakes earlier posts from workers.
gboolean drain(gpointer) {
  for (;;) {
    Job job;
    {
      std::lock_guard g(QUEUE_LOCK);
      if (QUEUE.empty()) {
        SCHEDULED = false;
        return G_SOURCE_REMOVE;
      }
      job = std::move(QUEUE.front());
      QUEUE.pop_front();
    }
    if (job.run) job.run(job.scripts);
    else job.fn();
  }
}

}  // namespace

void mark_main_thread() { MAIN_THREAD = std::this_thread::get_id(); }
bool on_main_thread() { return std::this_thread::get_id() == MAIN_THREAD; }

namespace {

// Called with the lock held, after the job was queued.
bool schedule() {
  if (SCHEDULED) return false;
  SCHEDULED = true;
  return true;
}

// Always through the loop (never inline), so a caller holding its own state
// is never re-entered.
void attach_drain() {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, drain, nullptr, nullptr);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace

void post_main(std::function<void()> fn) {
  {
    std::lock_guard g(QUEUE_LOCK);
    QUEUE.push_back(Job{std::move(fn)});
    if (!schedule()) return;
  }
  attach_drain();
}

namespace {

// Called with the lock held; true when the queue was idle and needs a drain.
bool queue_script(PageScript& script, PageRunner run) {
  // Only the last job takes more: a script never overtakes work posted before it.
  if (!QUEUE.empty() && QUEUE.back().run == run && QUEUE.back().script_bytes < BATCH_BYTES) {
    QUEUE.back().script_bytes += script.script.size();
    QUEUE.back().scripts.push_back(std::move(script));
    return false;
  }
  Job job;
  job.script_bytes = script.script.size();
  job.scripts.push_back(std::move(script));
  job.run = run;
  QUEUE.push_back(std::move(job));
  return schedule();
}

}  // namespace

void post_page_script(PageScript script, PageRunner run) {
  bool idle;
  {
    std::lock_guard g(QUEUE_LOCK);
    idle = queue_script(script, run);
  }
  if (idle) attach_drain();
}

void post_page_scripts(std::vector<PageScript> scripts, PageRunner run) {
  bool idle = false;
  {
    std::lock_guard g(QUEUE_LOCK);
    for (auto& script : scripts) idle = queue_script(script, run) || idle;
  }
  if (idle) attach_drain();
}

}  // namespace gtk_shell
