#pragma once

#include <array>
#include <string>
#include <string_view>

namespace hotlaunch::hotload {

/// Location of the game-logic module in the resource package.
inline constexpr std::string_view HOTFIX_DLL = "Hotfix.dll";

/// The signature of a package asset travels as a further asset under its location plus this suffix.
inline constexpr std::string_view SIGNATURE_SUFFIX = ".sig";

/// Assembly name of the task library (platform/tasks), the name its metadata image carries.
inline constexpr std::string_view TASKS_ASSEMBLY_NAME = "hotlaunch.tasks";

/// File name of the task library's metadata image: its assembly name followed by ".dll".
inline constexpr std::string_view TASKS_ASSEMBLY_FILE = "hotlaunch.tasks.dll";

/// The metadata images that the launcher hands to the runtime, in the order it requests them.
inline constexpr std::array<std::string_view, 4> AOT_METADATA_FILES = {"System.Core.dll", "System.dll",
                                                                       TASKS_ASSEMBLY_FILE, "mscorlib.dll"};

/// The location of the signature asset of a package asset ("Hotfix.dll" -> "Hotfix.dll.sig").
inline std::string SignatureLocation(std::string_view location) {
  return std::string(location) + std::string(SIGNATURE_SUFFIX);
}

}  // namespace hotlaunch::hotload
