#pragma once
// Work handed to the GTK main loop from any thread, run in the order posted.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace gtk_shell {

// Marks the calling thread as the main thread (once, at start-up).
void mark_main_thread();
bool on_main_thread();
// Runs `fn` on the main loop after everything posted before it.
void post_main(std::function<void()> fn);

// A script for the main view; with a `generation`, only for that page load.
struct PageScript {
  std::string script;  // with a `channel`, the message's JSON text only
  std::optional<std::uint64_t> generation{};
  std::optional<std::uint64_t> channel{};  // a message for this channel of the page
};
using PageRunner = void (*)(std::vector<PageScript>& batch);
// Queues a script like `post_main`, but scripts posted one after another
// while the first still waits join one batch, which `run` gets in a single
// main-loop step: a turn sends thousands of channel messages, and one
// evaluation per message is what made them slow.
void post_page_script(PageScript script, PageRunner run);
// The same for scripts sent together, in order, taking the queue once: a
// turn's events come a few hundred to a read of the Hub's stream, and waking
// the main loop for every few of them cost both threads more than the
// messages themselves.
void post_page_scripts(std::vector<PageScript> scripts, PageRunner run);

}  // namespace gtk_shell
