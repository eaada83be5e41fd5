/*
 * Checks CacheRecord against std::map, which serves as the model of right behaviour. Each round
 * applies the same changes to both, compares their full contents, asks both the same questions and
 * then erases the same entries, so the record carries its history of growth and removal into the
 * next round. The generator has a fixed seed, so a failure repeats. A second test covers equality
 * and repeated names on small literals.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include <hotlaunch/platform/package/cache/CacheRecord.h>

using namespace hotlaunch;

namespace {

using package::CacheRecord;

// emplace refuses a name it already has, so a record that lists one twice fails here instead of
// being hidden by the map.
std::map<std::string, std::int64_t> AsMap(const CacheRecord& record) {
  std::map<std::string, std::int64_t> map;
  for (const auto& [name, size] : record) EXPECT_TRUE(map.emplace(name, size).second) << "listed twice: " << name;
  return map;
}

TEST(CacheRecord, BehavesAsAMapFromNameToSizeThroughGrowthOverwritesAndErasure) {
  // Random work checked against std::map after every step kind: sets of new and known names
  // (one at a time and in bulk), lookups of present and absent names, erasure by predicate.
  std::mt19937 random(7);
  CacheRecord record;
  std::map<std::string, std::int64_t> expected;
  auto name = [&] {
    // A number below 3000 followed by 0 to 79 letters gives 240000 possible names of 1 to 83
    // characters, so both repeats and absent names turn up.
    std::string file = std::to_string(random() % 3000);
    file.append(random() % 80, 'x');
    return file;
  };
  for (int round = 0; round < 6; ++round) {
    for (int i = 0; i < 2000; ++i) {
      const std::string file = name();
      const std::int64_t size = random() % 5;
      record.Set(file, size);
      expected[file] = size;
    }
    std::vector<std::string> held;
    std::vector<CacheRecord::Pending> bulk;
    for (int i = 0; i < 1500; ++i) held.push_back(name());
    for (const std::string& file : held) {
      bulk.push_back({file, static_cast<std::int64_t>(random() % 5), package::NameIndex::Hash(file)});
      expected[file] = bulk.back().size;  // a later entry for the same name wins
    }
    record.SetAll(bulk);
    ASSERT_EQ(AsMap(record), expected);
    ASSERT_EQ(record.Size(), expected.size());

    std::vector<std::pair<std::string, std::int64_t>> queries;
    // The first round asks enough to be looked up in pieces on several threads.
    const int queryCount = round == 0 ? 40000 : 3000;
    for (int i = 0; i < queryCount; ++i) queries.emplace_back(name(), random() % 5);
    const std::vector<bool> found = record.ContainsEach(
        queries.size(), [&](std::size_t i) -> std::string_view { return queries[i].first; },
        [&](std::size_t i) { return queries[i].second; });
    for (std::size_t i = 0; i < queries.size(); ++i) {
      const auto it = expected.find(queries[i].first);
      // A known name with another size counts as absent for Contains, while Find still returns the
      // size held.
      const bool present = it != expected.end() && it->second == queries[i].second;
      ASSERT_EQ(found[i], present) << queries[i].first;
      ASSERT_EQ(record.Contains(queries[i].first, queries[i].second), present);
      ASSERT_EQ(record.Find(queries[i].first), it == expected.end() ? std::nullopt : std::optional(it->second));
    }

    // Sizes run from 0 to 4, and the six rounds drop 0, 1, 2, 3, 4 and 0 again. The predicate
    // calls Find on the record being erased from, so lookups must stay right in the middle of
    // EraseIf.
    const std::int64_t dropSize = round % 5;
    record.EraseIf([&](std::string_view file) { return record.Find(file) == dropSize; });
    std::erase_if(expected, [&](const auto& entry) { return entry.second == dropSize; });
    ASSERT_EQ(AsMap(record), expected);
  }
  EXPECT_FALSE(record.Contains(""));
  EXPECT_TRUE(record == CacheRecord(record));
}

TEST(CacheRecord, EqualityIgnoresOrderButNotSizes) {
  const CacheRecord a{{"a", 1}, {"b", 2}};
  EXPECT_EQ(a, (CacheRecord{{"b", 2}, {"a", 1}}));
  EXPECT_FALSE(a == (CacheRecord{{"a", 1}, {"b", 3}}));
  EXPECT_FALSE(a == (CacheRecord{{"a", 1}}));
  // A name repeated in the list keeps its last size, as with SetAll.
  EXPECT_EQ((CacheRecord{{"a", 1}, {"a", 4}}).Find("a"), 4);
}

}  // namespace
