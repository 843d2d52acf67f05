#pragma once
// Work handed to the GTK main loop from any thread, run in the order posted.
#include <functional>

namespace gtk_shell {

// Marks the calling thread as the main thread (once, at start-up).
void mark_main_thread();
bool on_main_thread();
// Runs `fn` on the main loop after everything posted before it.
void post_main(std::function<void()> fn);

}  // namespace gtk_shell
