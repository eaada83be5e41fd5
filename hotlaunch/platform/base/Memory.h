#pragma once

#include <cstddef>
#include <vector>

namespace hotlaunch::base {

/// Readies a large block of memory that is about to be written through: where the system offers
/// it, the block's pages are mapped in one call rather than by one fault a page on first touch,
/// which for a block of megabytes costs as much as the writes themselves. Only advice: the
/// contents never change, and blocks below a megabyte, or systems without the call, are left as
/// they are.
void PrepareForWriting(void* data, std::size_t bytes);

/// Reserves room for count elements in a vector that is then filled to count, readied with
/// PrepareForWriting.
template <class T>
void ReserveForWriting(std::vector<T>& values, std::size_t count) {
  values.reserve(count);
  PrepareForWriting(values.data(), values.capacity() * sizeof(T));
}

}  // namespace hotlaunch::base
