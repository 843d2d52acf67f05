#pragma once
// Descriptors of this process never leak into programs it starts.
namespace platform::fds {

// Marks every open descriptor above standard error close-on-exec, including
// those that libraries opened without the flag.
void close_on_exec_all();

}  // namespace platform::fds
