/*
 * Looks for a GPU render node and, when none is listed, sets the variable that has WebKit paint on
 * the CPU.
 */
#include "platform/graphics.hpp"

#include <cstdlib>
#include <system_error>

namespace platform::graphics {

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code ec;
  // A missing or unreadable folder counts as having no node.
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().native().starts_with("renderD")) return true;
  return false;
}

void choose_painting(const std::filesystem::path& dri) {
  if (has_render_node(dri)) return;
  ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

}  // namespace platform::graphics
