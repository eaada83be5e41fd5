#include <hotlaunch/platform/hotload/ElfCheck.h>

#include <cstdint>
#include <cstring>

#include <elf.h>
#include <link.h>

#include <fmt/format.h>

namespace hotlaunch::hotload {

namespace {

#if defined(__x86_64__)
constexpr int NATIVE_MACHINE = EM_X86_64;
#elif defined(__aarch64__)
constexpr int NATIVE_MACHINE = EM_AARCH64;
#elif defined(__arm__)
constexpr int NATIVE_MACHINE = EM_ARM;
#elif defined(__i386__)
constexpr int NATIVE_MACHINE = EM_386;
#elif defined(__riscv)
constexpr int NATIVE_MACHINE = EM_RISCV;
#else
#error "unknown machine: add its ELF machine number"
#endif

constexpr unsigned char NATIVE_CLASS = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char NATIVE_DATA = ELFDATA2LSB;
#else
constexpr unsigned char NATIVE_DATA = ELFDATA2MSB;
#endif

/// A machine's usual name, with its ELF number.
std::string MachineName(int machine, unsigned char elfClass) {
  const char* name = nullptr;
  switch (machine) {
    case EM_X86_64:
      name = "x86-64";
      break;
    case EM_AARCH64:
      name = "aarch64";
      break;
    case EM_ARM:
      name = "32-bit ARM";
      break;
    case EM_386:
      name = "x86";
      break;
    case EM_RISCV:
      name = elfClass == ELFCLASS32 ? "32-bit RISC-V" : "64-bit RISC-V";
      break;
    case EM_MIPS:
      name = "MIPS";
      break;
    case EM_PPC64:
      name = "64-bit PowerPC";
      break;
    case EM_S390:
      name = "s390";
      break;
    default:
      break;
  }
  return name ? fmt::format("{} (ELF machine {})", name, machine) : fmt::format("ELF machine {}", machine);
}

std::string ClassAndOrder(unsigned char elfClass, unsigned char data) {
  const char* bits = elfClass == ELFCLASS64 ? "64-bit" : elfClass == ELFCLASS32 ? "32-bit" : "unknown class";
  const char* order = data == ELFDATA2LSB ? "little-endian" : data == ELFDATA2MSB ? "big-endian" : "unknown byte order";
  return fmt::format("{} {}", bits, order);
}

/// Whether [offset, offset + size) lies inside a file of fileSize bytes, without overflow.
bool Inside(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize) {
  return offset <= fileSize && size <= fileSize - offset;
}

}  // namespace

base::Status CheckSharedLibrary(std::string_view bytes) {
  ElfW(Ehdr) header;
  if (bytes.size() < sizeof header || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) {
    return base::Error{"the bytes are not a shared library (no ELF header)"};
  }
  std::memcpy(&header, bytes.data(), sizeof header);
  const unsigned char elfClass = header.e_ident[EI_CLASS];
  const unsigned char data = header.e_ident[EI_DATA];
  // The machine field is in the file's byte order.
  const int machine = data == NATIVE_DATA ? header.e_machine : __builtin_bswap16(header.e_machine);
  if (machine != NATIVE_MACHINE) {
    return base::Error{fmt::format("the library is built for another machine: it is for {}, this process runs on {}",
                                   MachineName(machine, elfClass), MachineName(NATIVE_MACHINE, NATIVE_CLASS))};
  }
  if (elfClass != NATIVE_CLASS || data != NATIVE_DATA) {
    return base::Error{fmt::format("the library is built for another machine: it is {} {}, this process runs {} {}",
                                   ClassAndOrder(elfClass, data), MachineName(machine, elfClass),
                                   ClassAndOrder(NATIVE_CLASS, NATIVE_DATA),
                                   MachineName(NATIVE_MACHINE, NATIVE_CLASS))};
  }
  if (header.e_ident[EI_VERSION] != EV_CURRENT || header.e_version != EV_CURRENT) {
    return base::Error{"the library has an unknown ELF version"};
  }
  if (header.e_type != ET_DYN) return base::Error{"the ELF file is not a shared library"};
  if (header.e_phnum == 0 || header.e_phentsize != sizeof(ElfW(Phdr)) ||
      !Inside(header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr)), bytes.size())) {
    return base::Error{"the library's program headers are missing or lie outside its bytes"};
  }

  bool loadable = false;
  bool dynamic = false;
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) segment;
    std::memcpy(&segment, bytes.data() + header.e_phoff + i * sizeof segment, sizeof segment);
    if (segment.p_type != PT_LOAD && segment.p_type != PT_DYNAMIC) continue;
    if (!Inside(segment.p_offset, segment.p_filesz, bytes.size())) {
      return base::Error{fmt::format("the library is truncated: a segment ends at byte {} of {}",
                                     std::uint64_t{segment.p_offset} + segment.p_filesz, bytes.size())};
    }
    if (segment.p_type == PT_LOAD) {
      if (segment.p_filesz > segment.p_memsz) {
        return base::Error{"the library has a segment larger in the file than in memory"};
      }
      loadable = true;
    } else {
      dynamic = true;
    }
  }
  if (!loadable) return base::Error{"the library has no loadable segment"};
  if (!dynamic) return base::Error{"the library has no dynamic section"};
  return {};
}

}  // namespace hotlaunch::hotload
