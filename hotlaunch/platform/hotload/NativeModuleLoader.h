#pragma once

#include <string>

#include <hotlaunch/platform/hotload/ModuleLoader.h>

namespace hotlaunch::hotload {

/// A native module as it stays in the process: the sealed memory file its code was mapped from and
/// the dynamic loader's handle. Neither is ever closed: the module's code may run until exit, and
/// a closed descriptor's number, reused for the next module, would make the dynamic loader hand
/// back the old library for the new path.
class NativeModuleImage final : public ModuleImage {
 public:
  NativeModuleImage(int fd, void* handle, std::string memoryFileName)
      : fd_(fd), handle_(handle), memoryFileName_(std::move(memoryFileName)) {}

  /// The sealed memory file's descriptor.
  int Descriptor() const { return fd_; }
  /// The dynamic loader's handle of the library.
  void* Handle() const { return handle_; }
  /// The memory file's name, as /proc/self/maps shows it after "/memfd:".
  const std::string& MemoryFileName() const { return memoryFileName_; }
  std::string Describe() const override;

 private:
  int fd_;
  void* handle_;
  std::string memoryFileName_;
};

/// The first loader backend: a module is a shared library built against libhotlaunch. Its verified
/// bytes go into a sealed memory file that the dynamic loader then opens, so no file is written
/// anywhere and the code mapped is exactly the code that was checked. The library exports the
/// entry point that HOTLOAD_MODULE defines; the loader calls it to collect the module's types.
class NativeModuleLoader final : public IModuleLoader {
 public:
  std::string_view Name() const override { return "native"; }
  base::Result<std::unique_ptr<Module>> Load(const VerifiedModule& module) override;
};

}  // namespace hotlaunch::hotload
