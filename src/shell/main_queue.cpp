#include "shell/main_queue.hpp"

#include <glib.h>

#include <deque>
#include <mutex>
#include <thread>

namespace gtk_shell {
namespace {

std::thread::id MAIN_THREAD;
std::mutex QUEUE_LOCK;
std::deque<std::function<void()>> QUEUE;
bool SCHEDULED = false;

// Drains the queue in order; work posted while draining joins the same pass,
// so a post from the main thread never overtakes earlier posts from workers.
gboolean drain(gpointer) {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard g(QUEUE_LOCK);
      if (QUEUE.empty()) {
        SCHEDULED = false;
        return G_SOURCE_REMOVE;
      }
      fn = std::move(QUEUE.front());
      QUEUE.pop_front();
    }
    fn();
  }
}

}  // namespace

void mark_main_thread() { MAIN_THREAD = std::this_thread::get_id(); }
bool on_main_thread() { return std::this_thread::get_id() == MAIN_THREAD; }

void post_main(std::function<void()> fn) {
  {
    std::lock_guard g(QUEUE_LOCK);
    QUEUE.push_back(std::move(fn));
    if (SCHEDULED) return;
    SCHEDULED = true;
  }
  // Always through the loop (never inline), so a caller holding its own state
  // is never re-entered.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, drain, nullptr, nullptr);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace gtk_shell
