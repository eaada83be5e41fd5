#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/hotload/NativeModuleLoader.h>
#include <hotlaunch/platform/hotload/Runtime.h>
#include "tests/hotload/HotloadTestSupport.h"

using namespace hotlaunch;

namespace {

using hotload_test::LoadTestModule;
using hotload_test::ReadBytes;
using hotload_test::TestModulePath;
using hotload_test::Verified;

const hotload::NativeModuleImage& NativeImage(const hotload::Module& module) {
  // Casting to a reference throws std::bad_cast if another backend made the module, so a wrong
  // image fails the test instead of giving a null pointer.
  return dynamic_cast<const hotload::NativeModuleImage&>(module.Image());
}

/// The lines of /proc/self/maps.
std::vector<std::string> Mappings() {
  // The kernel produces this text when it is read, so each call sees the mappings of that moment.
  std::ifstream maps("/proc/self/maps");
  std::vector<std::string> lines;
  for (std::string line; std::getline(maps, line);) lines.push_back(line);
  return lines;
}

/// The path column of the mapping that holds address, or "" when none does.
std::string MappingOf(const void* address) {
  // Compared as an integer, because the ranges in the maps file are plain hexadecimal numbers.
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  for (const std::string& line : Mappings()) {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::istringstream in(line);
    in >> std::hex >> begin >> dash >> end;
    // The end of a range is exclusive: for 1000-2000, address 1fff is inside while 2000 belongs to
    // the next mapping, if there is one.
    if (at < begin || at >= end) continue;
    // The columns before the path (range, permissions, offset, device, inode) contain no slash, so
    // the first one starts the path. Anonymous memory and entries such as [heap] have none and
    // give "".
    const auto slash = line.find('/');
    return slash == std::string::npos ? std::string() : line.substr(slash);
  }
  return {};
}

/// Names in the temporary folder that mention a module.
std::set<std::string> TempEntriesMentioning(const std::string& fragment) {
  // Looks only at the top level of the folder and matches the fragment anywhere in the name, so a
  // copy with an added prefix or suffix is found too.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    const std::string name = entry.path().filename().string();
    if (name.find(fragment) != std::string::npos) names.insert(name);
  }
  return names;
}

/// The library with its dependency on libhotlaunch renamed to one that does not exist: well-formed,
/// but refused by the dynamic loader.
std::string WithMissingDependency(std::string bytes) {
  // The search includes the terminating zero, so a longer name that merely starts this way does
  // not match.
  const std::string needed = "libhotlaunch.so.0";
  const auto at = bytes.find(needed + '\0');
  if (at == std::string::npos) throw std::runtime_error("the module names no libhotlaunch.so.0");
  // Overwrites the 17th and last character, turning libhotlaunch.so.0 into libhotlaunch.so.X. The
  // length stays the same, so no offset in the file moves and only the dependency lookup can fail.
  bytes[at + needed.size() - 1] = 'X';
  return bytes;
}

TEST(NativeModuleLoaderTest, LoadsFromASealedMemoryFileAndLeavesNoFileBehind) {
  // Taken before the load, so entries that were already there do not count against it.
  const auto tempBefore = TempEntriesMentioning("GoodModule");
  const hotload::Module& module = LoadTestModule("GoodModule.so");
  const auto& image = NativeImage(module);
  EXPECT_EQ(module.Location(), "GoodModule.so");
  EXPECT_EQ(module.LoaderName(), "native");
  EXPECT_EQ(image.MemoryFileName(), "hotload:GoodModule.so");

  // The descriptor stays open on the anonymous file; the code is mapped from it.
  EXPECT_EQ(std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(image.Descriptor())).string(),
            "/memfd:hotload:GoodModule.so (deleted)");
  // The address of the registration function lies in the module's own code, so the mapping around
  // it shows which file that code came from.
  void* entry = dlsym(image.Handle(), hotload::MODULE_REGISTER_SYMBOL);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(MappingOf(entry), "/memfd:hotload:GoodModule.so (deleted)");
  // Nothing maps the built library's own file, and no copy of it was written to the temporary folder.
  const std::string builtPath = TestModulePath("GoodModule.so").string();
  for (const std::string& line : Mappings()) EXPECT_EQ(line.find(builtPath), std::string::npos) << line;
  EXPECT_EQ(TempEntriesMentioning("GoodModule"), tempBefore);
  EXPECT_NE(module.Image().Describe().find("memfd:hotload:GoodModule.so"), std::string::npos);
}

TEST(NativeModuleLoaderTest, TheLoadedModulesMemoryFileRefusesWrites) {
  const hotload::Module& module = LoadTestModule("GoodModule.so");
  const int fd = NativeImage(module).Descriptor();
  // Compared for equality, so a missing seal fails the test. F_SEAL_SEAL fixes the set, and the
  // other three rule out shrinking, growing and writing.
  EXPECT_EQ(fcntl(fd, F_GET_SEALS), F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
  // Opening through /proc gives a new descriptor with write access. The open succeeds, so the
  // EPERM below comes from the seal and not from a read-only descriptor.
  const int writer = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  errno = 0;
  EXPECT_EQ(write(writer, "\0\0\0\0", 4), -1);
  EXPECT_EQ(errno, EPERM);
  close(writer);
  // Cleared again, since the EPERM left by the write would otherwise satisfy the next check by
  // itself.
  errno = 0;
  // Cutting the file to nothing would take away the pages that the loaded code is mapped from;
  // F_SEAL_SHRINK refuses it.
  EXPECT_EQ(ftruncate(fd, 0), -1);
  EXPECT_EQ(errno, EPERM);
}

TEST(NativeModuleLoaderTest, EveryLoadIsALibraryOfItsOwn) {
  engine::World world;
  const hotload::Module& first = LoadTestModule("GoodModule.so");
  const hotload::Module& other = LoadTestModule("NonTaskModule.so");
  const hotload::Module& second = LoadTestModule("GoodModule.so");
  // dlopen returns the existing handle when it recognises a library as already loaded, so
  // different handles show that the second copy was really loaded again despite its equal name.
  EXPECT_NE(NativeImage(first).Handle(), NativeImage(second).Handle());
  EXPECT_NE(NativeImage(first).Handle(), NativeImage(other).Handle());
  // ReturnsText exists only in the other module, so finding it in second would mean that
  // registrations had mixed.
  EXPECT_TRUE(other.FindType("GameEntry")->FindMethod("ReturnsText"));
  EXPECT_FALSE(second.FindType("GameEntry")->FindMethod("ReturnsText"));

  // Each copy has its own statics: entering one does not count in the other.
  first.GetStaticMethod("GameEntry", "EnterGame").InvokeAwaitable().Forget();
  EXPECT_EQ(*first.GetStaticMethod("GameEntry", "EntryCount").Invoke().Get<int>(), 1);
  EXPECT_EQ(*second.GetStaticMethod("GameEntry", "EntryCount").Invoke().Get<int>(), 0);
}

TEST(NativeModuleLoaderTest, BytesThatAreNoModuleGiveAClearError) {
  const std::string good = ReadBytes(TestModulePath("GoodModule.so"));
  struct Case {
    const char* what;
    std::string location;
    std::string bytes;
    std::string fragment;
  };
  const Case cases[] = {
      {"empty", "Hotfix.dll", "", "not a shared library (no ELF header)"},
      {"text", "Hotfix.dll", "this is not a library", "not a shared library (no ELF header)"},
      {"ELF magic and garbage", "Hotfix.dll",
       std::string("\x7f"
                   "ELF") +
           std::string(200, 'x'),
       "the library is built for another machine"},
      {"truncated library", "Hotfix.dll", good.substr(0, good.size() / 3), "the library is truncated"},
      {"missing dependency", "Hotfix.dll", WithMissingDependency(good),
       "libhotlaunch.so.X: cannot open shared object file"},
      {"plain library", "PlainLibrary.so", ReadBytes(TestModulePath("PlainLibrary.so")),
       "it is not a hotlaunch module (no \"hotlaunch_module_abi\" symbol)"},
      {"other interface version", "WrongAbiModule.so", ReadBytes(TestModulePath("WrongAbiModule.so")),
       "it was built for module interface 2, this runtime has 1"},
      {"failing registration", "BrokenRegistrationModule.so", ReadBytes(TestModulePath("BrokenRegistrationModule.so")),
       "its registration failed: type \"GameEntry\" is declared twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t loadedBefore = hotload::Runtime::LoadedModules().size();
    auto result = hotload::Runtime::LoadModule(Verified(c.location, c.bytes));
    EXPECT_FALSE(result);
    EXPECT_TRUE(result.ErrorText().starts_with(c.location + " cannot be loaded as a native module: "))
        << result.ErrorText();
    EXPECT_NE(result.ErrorText().find(c.fragment), std::string::npos) << result.ErrorText();
    EXPECT_EQ(hotload::Runtime::LoadedModules().size(), loadedBefore);
  }
}

// The machine this test binary runs on, as the ELF check names it.
#if defined(__x86_64__)
constexpr int OWN_MACHINE = EM_X86_64;
constexpr const char* OWN_MACHINE_NAME = "x86-64 (ELF machine 62)";
#elif defined(__aarch64__)
constexpr int OWN_MACHINE = EM_AARCH64;
constexpr const char* OWN_MACHINE_NAME = "aarch64 (ELF machine 183)";
#endif

// Reads the machine number straight from the ELF header, independently of the loader under test.
// Input shorter than a header gives -1.
int MachineOf(const std::string& bytes) {
  ElfW(Ehdr) header;
  if (bytes.size() < sizeof header) return -1;
  // Copied out instead of cast, because the string's bytes need not be aligned for the header
  // type.
  std::memcpy(&header, bytes.data(), sizeof header);
  return header.e_machine;
}

// On x86-64 this loads an x86-64 module and refuses an aarch64 one; in the aarch64 build, under
// emulation, the reverse.
TEST(NativeModuleLoaderTest, LoadsAModuleOfItsOwnMachineAndRefusesOneOfAnotherByName) {
  const std::string own = ReadBytes(TestModulePath("GoodModule.so"));
  EXPECT_EQ(MachineOf(own), OWN_MACHINE);
  const hotload::Module& module = LoadTestModule("GoodModule.so");
  EXPECT_EQ(*module.GetStaticMethod("GameEntry", "EntryCount").Invoke().Get<int>(), 0);

  const auto foreignPath = TestModulePath("ForeignModule.so");
  ASSERT_TRUE(std::filesystem::exists(foreignPath))
      << "no " << HOTLOAD_FOREIGN_MACHINE << " module was built: its C compiler is missing (scripts/setup installs it)";
  const std::string foreign = ReadBytes(foreignPath);
  const int foreignMachine = MachineOf(foreign);
  EXPECT_NE(foreignMachine, OWN_MACHINE);
  const std::size_t loadedBefore = hotload::Runtime::LoadedModules().size();
  auto result = hotload::Runtime::LoadModule(Verified("Hotfix.dll", foreign));
  EXPECT_FALSE(result);
  EXPECT_EQ(result.ErrorText(), std::string("Hotfix.dll cannot be loaded as a native module: the library is built for "
                                            "another machine: it is for ") +
                                    HOTLOAD_FOREIGN_MACHINE + " (ELF machine " + std::to_string(foreignMachine) +
                                    "), this process runs on " + OWN_MACHINE_NAME);
  EXPECT_EQ(hotload::Runtime::LoadedModules().size(), loadedBefore);
}

// The least an image needs to be: a description, with no library or descriptor behind it.
class RecordedImage final : public hotload::ModuleImage {
 public:
  std::string Describe() const override { return "recorded bytes"; }
};

/// A stand-in for a second backend: it records what it was given and declares one type.
class RecordingLoader final : public hotload::IModuleLoader {
 public:
  // Records into the caller's vector, because the loader itself is handed over to the runtime and
  // the test could not ask it afterwards. The vector must outlive the loader.
  explicit RecordingLoader(std::vector<std::string>& seen) : seen_(&seen) {}
  std::string_view Name() const override { return "recording"; }
  base::Result<std::unique_ptr<hotload::Module>> Load(const hotload::VerifiedModule& module) override {
    // Copied into a string of its own, so the record stays valid after the verified module is
    // gone.
    seen_->push_back(std::string(module.Bytes()));
    hotload::ModuleRegistry registry;
    registry.DeclareType("GameEntry").StaticMethod("EnterGame", [] { return tasks::CompletedTask(); });
    // The registry is moved into the module, which answers lookups from it just as a native one
    // does.
    return std::make_unique<hotload::Module>(module.Location(), "recording", std::move(registry),
                                             std::make_unique<RecordedImage>());
  }

 private:
  std::vector<std::string>* seen_;
};

TEST(NativeModuleLoaderTest, TheRuntimeLoadsThroughTheBackendItIsGiven) {
  std::vector<std::string> seen;
  hotload::Runtime::SetModuleLoader(std::make_unique<RecordingLoader>(seen));
  auto result = hotload::Runtime::LoadModule(Verified("Hotfix.dll", "bytecode"));
  EXPECT_EQ(hotload::Runtime::ModuleLoader().Name(), "recording");
  // Null brings the native loader back. This comes before the ASSERT below, which could leave the
  // test early with a loader still pointing at the local vector.
  hotload::Runtime::SetModuleLoader(nullptr);
  EXPECT_EQ(hotload::Runtime::ModuleLoader().Name(), "native");

  ASSERT_TRUE(result) << result.ErrorText();
  EXPECT_EQ(seen, std::vector<std::string>{"bytecode"});
  EXPECT_EQ((*result)->LoaderName(), "recording");
  EXPECT_TRUE((*result)->GetStaticMethod("GameEntry", "EnterGame").InvokeAwaitable().IsDone());
  // The same pointer is in the runtime's list, at its end, so the module stays loaded after its
  // backend has been replaced.
  EXPECT_EQ(hotload::Runtime::LoadedModules().back(), *result);
}

/// A backend that answers with a fixed outcome: a module of none, or a failure.
class FixedLoader final : public hotload::IModuleLoader {
 public:
  // Takes a plain function pointer, which is enough because the lambdas in the cases capture
  // nothing.
  explicit FixedLoader(base::Result<std::unique_ptr<hotload::Module>> (*answer)()) : answer_(answer) {}
  std::string_view Name() const override { return "fixed"; }
  base::Result<std::unique_ptr<hotload::Module>> Load(const hotload::VerifiedModule&) override { return answer_(); }

 private:
  base::Result<std::unique_ptr<hotload::Module>> (*answer_)();
};

TEST(NativeModuleLoaderTest, ABackendThatGivesNoModuleOrNoReasonFailsTheLoadWithAReason) {
  struct Case {
    const char* what;
    base::Result<std::unique_ptr<hotload::Module>> (*answer)();
    const char* error;
  };
  const Case cases[] = {
      {"a success holding no module", [] { return base::Result<std::unique_ptr<hotload::Module>>(nullptr); },
       "Hotfix.dll cannot be loaded: the loader gave no module"},
      {"a failure without a text", [] { return base::Result<std::unique_ptr<hotload::Module>>(base::Error{}); },
       "Hotfix.dll cannot be loaded: the loader gave no reason"},
      {"a failure with its text", [] { return base::Result<std::unique_ptr<hotload::Module>>(base::Error{"no room"}); },
       "no room"},
  };
  const std::size_t loadedBefore = hotload::Runtime::LoadedModules().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hotload::Runtime::SetModuleLoader(std::make_unique<FixedLoader>(c.answer));
    auto result = hotload::Runtime::LoadModule(Verified("Hotfix.dll", "bytecode"));
    hotload::Runtime::SetModuleLoader(nullptr);
    EXPECT_FALSE(result);
    EXPECT_EQ(result.ErrorText(), c.error);
  }
  EXPECT_EQ(hotload::Runtime::LoadedModules().size(), loadedBefore);
}

}  // namespace
