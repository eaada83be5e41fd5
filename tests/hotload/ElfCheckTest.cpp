/*
 * Checks the look at an ELF library that is taken before it is mapped, with a real built module as
 * the starting point. Each bad case is that module with one header or segment field changed, so
 * that a single check can be blamed for the refusal. Truncation is tested separately, over many
 * lengths.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <elf.h>
#include <link.h>

#include <hotlaunch/platform/hotload/ElfCheck.h>
#include "tests/hotload/HotloadTestSupport.h"

using namespace hotlaunch;

namespace {

using hotload::CheckSharedLibrary;

std::string GoodLibrary() { return hotload_test::ReadBytes(hotload_test::TestModulePath("GoodModule.so")); }

// Copies the header out, since the bytes of a string need not be aligned for it. At least a whole
// header must be there.
ElfW(Ehdr) HeaderOf(const std::string& bytes) {
  ElfW(Ehdr) header;
  std::memcpy(&header, bytes.data(), sizeof header);
  return header;
}

// The library with its ELF header changed and the rest of the bytes kept.
template <class Change>
std::string WithHeader(Change change) {
  std::string bytes = GoodLibrary();
  ElfW(Ehdr) header = HeaderOf(bytes);
  change(header);
  std::memcpy(bytes.data(), &header, sizeof header);
  return bytes;
}

/// The library with the first segment of a type changed.
template <class Change>
std::string WithSegment(unsigned type, Change change) {
  std::string bytes = GoodLibrary();
  const ElfW(Ehdr) header = HeaderOf(bytes);
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    char* at = bytes.data() + header.e_phoff + i * sizeof(ElfW(Phdr));
    ElfW(Phdr) segment;
    std::memcpy(&segment, at, sizeof segment);
    // Only the first match is changed. Without a match the library comes back as it was, and a
    // case that expects a refusal then fails.
    if (segment.p_type != type) continue;
    change(segment);
    std::memcpy(at, &segment, sizeof segment);
    break;
  }
  return bytes;
}

// Comparing the text instead of the status prints the reason if the module is refused.
TEST(ElfCheckTest, ABuiltModulePasses) { EXPECT_EQ(CheckSharedLibrary(GoodLibrary()).ErrorText(), ""); }

TEST(ElfCheckTest, MalformedLibrariesAreRefusedWithTheirReason) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string reason;
  };
  // Reasons are matched as parts of the error text, which lets the MIPS case stop before the name
  // of the host's own machine. The two cases with offsets near the maximum aim at sums that wrap:
  // the largest offset plus a size of 4096 comes out as 4095, which looks well inside the file.
  const Case cases[] = {
      {"empty", "", "the bytes are not a shared library (no ELF header)"},
      {"header only in part", GoodLibrary().substr(0, 20), "the bytes are not a shared library (no ELF header)"},
      {"other class", WithHeader([](auto& h) { h.e_ident[EI_CLASS] = ELFCLASS32; }), "built for another machine"},
      {"other byte order", WithHeader([](auto& h) { h.e_ident[EI_DATA] = ELFDATA2MSB; }), "built for another machine"},
      {"other machine", WithHeader([](auto& h) { h.e_machine = EM_MIPS; }),
       "built for another machine: it is for MIPS (ELF machine 8), this process runs on "},
      {"unknown version", WithHeader([](auto& h) { h.e_version = 2; }), "unknown ELF version"},
      {"executable", WithHeader([](auto& h) { h.e_type = ET_EXEC; }), "the ELF file is not a shared library"},
      {"no program headers", WithHeader([](auto& h) { h.e_phnum = 0; }), "program headers are missing"},
      {"program headers outside", WithHeader([](auto& h) { h.e_phoff = ~ElfW(Off){0} - 8; }),
       "program headers are missing or lie outside"},
      {"odd header size", WithHeader([](auto& h) { h.e_phentsize = 12; }), "program headers are missing"},
      {"segment past the end", WithSegment(PT_LOAD, [](auto& s) { s.p_filesz += 1 << 20; }),
       "the library is truncated"},
      {"segment offset overflow", WithSegment(PT_LOAD, [](auto& s) { s.p_offset = ~ElfW(Off){0}; }),
       "the library is truncated"},
      {"file larger than memory", WithSegment(PT_LOAD, [](auto& s) { s.p_memsz = s.p_filesz - 1; }),
       "larger in the file than in memory"},
      {"dynamic section outside", WithSegment(PT_DYNAMIC, [](auto& s) { s.p_offset += 1 << 24; }),
       "the library is truncated"},
      {"no dynamic section", WithSegment(PT_DYNAMIC, [](auto& s) { s.p_type = PT_NULL; }), "no dynamic section"},
  };
  for (const Case& c : cases) {
    const base::Status checked = CheckSharedLibrary(c.bytes);
    ASSERT_FALSE(checked) << c.what;
    EXPECT_NE(checked.ErrorText().find(c.reason), std::string::npos) << c.what << ": " << checked.ErrorText();
  }
}

TEST(ElfCheckTest, NoTruncationThatCutsASegmentPasses) {
  const std::string bytes = GoodLibrary();
  const ElfW(Ehdr) header = HeaderOf(bytes);
  // Bytes after the last loaded segment, such as section headers, are not needed for mapping, so
  // cuts there are left out of the test.
  std::size_t segmentsEnd = 0;
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) segment;
    std::memcpy(&segment, bytes.data() + header.e_phoff + i * sizeof segment, sizeof segment);
    if (segment.p_type == PT_LOAD)
      segmentsEnd = std::max<std::size_t>(segmentsEnd, segment.p_offset + segment.p_filesz);
  }
  // With no segment found the loop below would test nothing, and the last check would wrap below
  // zero.
  ASSERT_GT(segmentsEnd, 0u);
  // The odd step lands on aligned and unaligned lengths alike and keeps the number of checks
  // small.
  for (std::size_t size = 0; size < segmentsEnd; size += 97) {
    EXPECT_FALSE(CheckSharedLibrary(std::string_view(bytes).substr(0, size))) << size;
  }
  // The tightest case: a single byte of the last segment is gone.
  EXPECT_FALSE(CheckSharedLibrary(std::string_view(bytes).substr(0, segmentsEnd - 1)));
}

}  // namespace
