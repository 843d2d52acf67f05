#pragma once
// TRY(expr): the value of a std::expected, or, when it holds an error, return
// that error from the enclosing function, untouched. One line per fallible
// step (g++ 12's std::expected has no and_then). A GNU statement expression.
#include <expected>
#include <utility>

#define TRY(...)                                                                        \
  ({                                                                                    \
    auto&& try_result_ = (__VA_ARGS__);                                                 \
    if (!try_result_) return std::unexpected(std::move(try_result_).error());           \
    std::move(try_result_).value();                                                     \
  })
