#include <hotlaunch/platform/base/Memory.h>

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace hotlaunch::base {

void PrepareForWriting(void* data, std::size_t bytes) {
  constexpr std::size_t SMALLEST = std::size_t{1} << 20;
  if (data == nullptr || bytes < SMALLEST) return;
#if defined(MADV_POPULATE_WRITE)
  static const std::uintptr_t page = [] {
    const long reported = sysconf(_SC_PAGESIZE);
    return reported > 0 ? static_cast<std::uintptr_t>(reported) : std::uintptr_t{4096};
  }();
  // Only whole pages inside the block, so that no neighbour's memory is touched. A kernel without
  // the call refuses it, and the pages then fault in as they are written.
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + page - 1) & ~(page - 1);
  const std::uintptr_t end = (start + bytes) & ~(page - 1);
  if (end > first) (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#endif
}

}  // namespace hotlaunch::base
