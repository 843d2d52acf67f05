#pragma once
// What the machine offers for drawing.
#include <filesystem>

namespace platform::graphics {

// Whether `dri` (normally /dev/dri) lists a GPU render node ("renderD128", ...).
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

// Without a render node, GL is software (llvmpipe): the web view then paints
// with the CPU, which is as fast there and spares the page's process the tens
// of MB that painting through software GL costs. A choice already made in the
// environment is kept. Call before the first web view is made.
void choose_painting(const std::filesystem::path& dri = "/dev/dri");

}  // namespace platform::graphics
