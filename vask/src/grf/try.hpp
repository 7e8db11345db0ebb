// Propagation of vask::Result values: VASK_TRY(expr) returns the error from
// the enclosing function, otherwise yields the value.
#pragma once

#include <expected>
#include <utility>

#define VASK_TRY(expr)                                               \
  __extension__({                                                    \
    auto&& vask_try_result_ = (expr);                                \
    if (!vask_try_result_)                                           \
      return std::unexpected(std::move(vask_try_result_).error());   \
    std::move(vask_try_result_).value();                             \
  })
