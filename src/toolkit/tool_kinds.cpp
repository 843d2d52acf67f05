/*
 * Finds a kind's row by exact name with a linear scan of the table.
 */
#include "toolkit/tool_kinds.hpp"

#include <algorithm>

namespace client_calls {

const ToolKind* tool_kind(std::string_view name) {
  auto it = std::ranges::find(TOOL_KINDS, name, &ToolKind::name);
  return it == TOOL_KINDS.end() ? nullptr : &*it;
}

}  // namespace client_calls
