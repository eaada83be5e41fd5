#pragma once

#include <string_view>

#include <hotlaunch/platform/base/Result.h>

namespace hotlaunch::hotload {

/// Checks that bytes are a shared library the dynamic loader of this process can map safely: an
/// ELF shared object of this machine's class, byte order and architecture whose program headers
/// and loadable segments lie inside the bytes. The dynamic loader itself does not check the
/// latter, and maps a truncated library into a fault instead of an error. A failure says why the
/// bytes are refused.
[[nodiscard]] base::Status CheckSharedLibrary(std::string_view bytes);

}  // namespace hotlaunch::hotload
