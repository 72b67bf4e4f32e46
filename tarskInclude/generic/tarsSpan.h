#pragma once
// A pointer and a count viewing contiguous elements.
#include <span>

namespace tars
{
template <typename T>
using Span = std::span<T>;
} // namespace tars
