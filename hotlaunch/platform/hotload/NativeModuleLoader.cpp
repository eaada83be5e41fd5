#include <hotlaunch/platform/hotload/NativeModuleLoader.h>

#include <cstring>
#include <exception>
#include <set>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>
#if defined(__ANDROID__)
#include <android/dlext.h>
#endif

#include <fmt/format.h>

#include <hotlaunch/platform/hotload/ElfCheck.h>
#include <hotlaunch/platform/hotload/SealedMemoryFile.h>

namespace hotlaunch::hotload {

namespace {

using RegisterFunction = void (*)(ModuleRegistry&);

base::Error Failure(const VerifiedModule& module, std::string_view why) {
  return base::Error{fmt::format("{} cannot be loaded as a native module: {}", module.Location(), why)};
}
/// The cause with the module named in front; its kind and errno stay.
base::Error Failure(const VerifiedModule& module, base::Error cause) {
  return std::move(cause).Context(fmt::format("{} cannot be loaded as a native module", module.Location()));
}

std::string LoaderError() {
  const char* text = dlerror();
  return text ? std::string(text) : std::string("unknown dynamic loader error");
}

void* OpenLibrary(const SealedMemoryFile& file) {
#if defined(__ANDROID__)
  // Bionic maps straight from the descriptor; the path is only the library's name.
  android_dlextinfo info{};
  info.flags = ANDROID_DLEXT_USE_LIBRARY_FD;
  info.library_fd = file.Descriptor();
  return android_dlopen_ext(file.ProcPath().c_str(), RTLD_NOW | RTLD_LOCAL, &info);
#else
  return dlopen(file.ProcPath().c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

/// Whether symbol lies in the library of handle itself, not in one of its dependencies (dlsym on a
/// handle also searches those).
bool DefinedByLibrary(void* handle, void* symbol) {
#if defined(__ANDROID__)
  // Bionic has no dlinfo; its dlsym on a library handle looks in that library first.
  (void)handle;
  return symbol != nullptr;
#else
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return false;
  Dl_info info{};
  if (dladdr(symbol, &info) == 0 || !info.dli_fname || !map->l_name) return false;
  return std::strcmp(info.dli_fname, map->l_name) == 0;
#endif
}

/// Handles of every native library this loader opened, failed modules included.
std::set<void*>& OpenedHandles() {
  static auto* handles = new std::set<void*>;
  return *handles;
}

}  // namespace

std::string NativeModuleImage::Describe() const {
  return fmt::format("native library mapped from memfd:{} (descriptor {})", memoryFileName_, fd_);
}

base::Result<std::unique_ptr<Module>> NativeModuleLoader::Load(const VerifiedModule& module) {
  const std::string_view bytes = module.Bytes();
  if (auto checked = CheckSharedLibrary(bytes); !checked) return Failure(module, checked.Failure());

  auto created = SealedMemoryFile::Create("hotload:" + module.Location(), bytes);
  if (!created) return Failure(module, created.Failure());
  SealedMemoryFile file = std::move(created).Value();

  dlerror();
  void* handle = OpenLibrary(file);
  if (!handle) return Failure(module, LoaderError());
  // From here on the library is mapped and its initialisers have run; it stays, and so does its
  // descriptor, whatever happens next (see NativeModuleImage).
  const std::string memoryFileName = file.Name();
  const int fd = file.Release();
  if (!OpenedHandles().insert(handle).second) {
    return Failure(module, "the dynamic loader returned a library that is already loaded");
  }

  void* abi = dlsym(handle, MODULE_ABI_SYMBOL);
  if (!abi || !DefinedByLibrary(handle, abi)) {
    return Failure(module, fmt::format("it is not a hotlaunch module (no \"{}\" symbol)", MODULE_ABI_SYMBOL));
  }
  const int abiVersion = *static_cast<const int*>(abi);
  if (abiVersion != MODULE_ABI_VERSION) {
    return Failure(module, fmt::format("it was built for module interface {}, this runtime has {}", abiVersion,
                                       MODULE_ABI_VERSION));
  }
  void* entry = dlsym(handle, MODULE_REGISTER_SYMBOL);
  if (!entry || !DefinedByLibrary(handle, entry)) {
    return Failure(module, fmt::format("it exports no \"{}\" entry point", MODULE_REGISTER_SYMBOL));
  }

  ModuleRegistry registry;
  try {
    reinterpret_cast<RegisterFunction>(entry)(registry);
  } catch (const std::exception& error) {
    return Failure(module, fmt::format("its registration failed: {}", error.what()));
  } catch (...) {
    return Failure(module, "its registration failed with an exception that is not a std::exception");
  }
  return std::make_unique<Module>(module.Location(), std::string(Name()), std::move(registry),
                                  std::make_unique<NativeModuleImage>(fd, handle, memoryFileName));
}

}  // namespace hotlaunch::hotload
