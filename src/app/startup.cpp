/*
 * Builds the application context on a helper thread while the caller waits, then moves the result
 * out or returns an error line.
 */
#include "app/startup.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <fmt/format.h>
#include <optional>

namespace startup {
namespace {

// Lives on the creating thread's stack; the join keeps it alive until run has finished with it.
struct Job {
  std::function<config::Context()> make;
  std::optional<config::Context> out;
};

void* run(void* arg) {
  auto* job = static_cast<Job*>(arg);
  pthread_setname_np(pthread_self(), "app-context");
  // An exception leaving a thread's start function would end the process, so it becomes an empty
  // result that create_context reports.
  try {
    job->out = job->make();
  } catch (...) {
    job->out.reset();
  }
  return nullptr;
}

}  // namespace

std::expected<config::Context, std::string> create_context(std::function<config::Context()> make) {
  Job job{std::move(make), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, CONTEXT_STACK);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, run, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc)));
  pthread_join(thread, nullptr);
  if (!job.out) return std::unexpected(std::string("the generated application context failed during its creation"));
  return std::move(*job.out);
}

}  // namespace startup
