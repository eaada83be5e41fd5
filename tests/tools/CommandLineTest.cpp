#include <gtest/gtest.h>

#include "tools/CommandLine.h"

using namespace hotlaunch;

namespace {

// The tools print sizes in the 1024-based units they name.
TEST(CommandLineBytes, NamesTheBinaryUnitsItCountsIn) {
  const struct {
    long long bytes;
    const char* text;
  } rows[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KiB"},
      {1536, "1.50 KiB"},
      {1048576, "1.00 MiB"},
      {5 * 1048576 / 2, "2.50 MiB"},
      {3LL << 30, "3.00 GiB"},
      {5LL << 40, "5.00 TiB"},
  };
  for (const auto& row : rows) EXPECT_EQ(cli::Bytes(row.bytes), row.text) << row.bytes;
}

}  // namespace
