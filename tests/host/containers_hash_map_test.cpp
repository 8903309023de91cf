/*
 * Checks where CHashMap files its pairs and what insertion, lookup and removal leave behind in the
 * bucket lists. InspectableMap opens those lists to the tests, so they can compare the stored
 * pairs and their order as well as the answers Lookup gives through Found(). Small bucket counts
 * make keys collide on purpose. Live-allocation readings taken before and after an operation show
 * whether memory was released, and a guard object makes allocations fail until its scope ends.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "AllocationCounter.h"
#include "containers/HashMap.h"

namespace {

typedef std::vector<std::pair<uintptr_t, uintptr_t>> Pairs;  // {key, value}

// A map whose buckets can be read, bucket by bucket, in list order.
class InspectableMap : public CHashMap {
public:
  using CHashMap::CHashMap;
  bool HasBucketList(uint32_t index) const { return m_buckets[index] != nullptr; }
  Pairs Bucket(uint32_t index) const {
    Pairs pairs;
    CMapPairList* bucket = m_buckets[index];
    if (!bucket) return pairs;
    for (CMapPairList::Position p = bucket->GetHeadPosition(); p; p = bucket->GetNextPosition(p))
      pairs.emplace_back(bucket->ElementAt(p)->key, bucket->ElementAt(p)->value);
    return pairs;
  }
  // Counts by walking each bucket, so a stale duplicate that Lookup would never reach still shows
  // up in the number.
  size_t Size() const {
    size_t n = 0;
    for (uint32_t i = 0; i < m_bucketCount; ++i) n += Bucket(i).size();
    return n;
  }
};

// Marks a missing key: Found() returns it when Lookup answers false, and tests preload it to see
// that a failed Lookup writes nothing.
constexpr uintptr_t kUnset = 0xBAD;

uintptr_t Found(CHashMap& map, uintptr_t key) {
  uintptr_t value = kUnset;
  return map.Lookup(key, &value) ? value : kUnset;
}

TEST(HashMap, KeysSharingABucketAreFoundAndRemovedSeparately) {
  InspectableMap map(17, IdentityHash);
  EXPECT_TRUE(map.Insert(5, 0x1000));
  EXPECT_TRUE(map.Insert(22, 0x2000));
  EXPECT_EQ(map.Bucket(5), (Pairs{{5, 0x1000}, {22, 0x2000}})) << "22 mod 17 is 5";
  EXPECT_EQ(map.Size(), 2u);
  EXPECT_EQ(Found(map, 5), 0x1000u);
  EXPECT_EQ(Found(map, 22), 0x2000u);

  EXPECT_TRUE(map.Remove(5));
  EXPECT_EQ(Found(map, 5), kUnset);
  EXPECT_EQ(Found(map, 22), 0x2000u);
  EXPECT_TRUE(map.Remove(22));
  EXPECT_EQ(Found(map, 22), kUnset);
  EXPECT_TRUE(map.HasBucketList(5)) << "an emptied bucket list stays until the map goes";
  EXPECT_TRUE(map.Bucket(5).empty());
}

TEST(HashMap, InsertingAStoredKeyReplacesItsPairAtTheTail) {
  InspectableMap map(17, IdentityHash);
  map.Insert(5, 0x1000);
  map.Insert(22, 0x2000);
  map.Insert(39, 0x3000);
  // A replacement allocates a new pair and a new entry, so an unchanged count means the old pair
  // and its entry are both gone.
  const long before = qvtest::LiveAllocations();
  EXPECT_TRUE(map.Insert(5, 0x4000));
  const long after = qvtest::LiveAllocations();
  EXPECT_EQ(Found(map, 5), 0x4000u);
  EXPECT_EQ(map.Bucket(5), (Pairs{{22, 0x2000}, {39, 0x3000}, {5, 0x4000}}));
  EXPECT_EQ(after, before) << "the replaced pair is freed";
}

TEST(HashMap, MissingKeysTable) {
  struct Case {
    const char* name;
    Pairs stored;
    std::vector<uintptr_t> removed;
    uintptr_t key;
  } cases[] = {
      {"empty map", {}, {}, 5},
      {"bucket never used", {{5, 1}}, {}, 6},
      {"other keys in the bucket", {{5, 1}, {39, 3}}, {}, 22},
      {"key removed before", {{5, 1}, {22, 2}}, {5}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InspectableMap map(17, IdentityHash);
    for (const auto& kv : c.stored) map.Insert(kv.first, kv.second);
    for (uintptr_t key : c.removed) map.Remove(key);
    // This snapshot of all 17 buckets shows that removing an absent key, which still answers true,
    // disturbs no stored pair.
    std::vector<Pairs> buckets;
    for (uint32_t i = 0; i < 17; ++i) buckets.push_back(map.Bucket(i));
    EXPECT_TRUE(map.Remove(c.key));
    uintptr_t out = kUnset;
    EXPECT_FALSE(map.Lookup(c.key, &out));
    EXPECT_EQ(out, kUnset) << "out is left as it was";
    EXPECT_FALSE(map.Lookup(c.key, nullptr));
    for (uint32_t i = 0; i < 17; ++i) EXPECT_EQ(map.Bucket(i), buckets[i]) << "bucket " << i;
  }
}

TEST(HashMap, BucketIsTheUnsignedHashModuloTheBucketCount) {
  struct Case {
    uint32_t hash;
    uint32_t bucket;
  } cases[] = {{0, 0}, {16, 16}, {17, 0}, {0x80000000u, 0x80000000u % 17}, {0xFFFFFFFFu, 0}, {0xFFFFFFFEu, 16}};
  // The high hashes catch signed arithmetic: 0xFFFFFFFF is a multiple of 17 and belongs in bucket
  // 0, while as the signed value -1 it would leave remainder -1. Likewise 0x80000000 belongs in
  // bucket 9.
  for (const Case& c : cases) {
    SCOPED_TRACE("hash " + std::to_string(c.hash));
    // The lambda captures nothing, so the wanted hash reaches it through a static variable that
    // must be set before the map is used.
    static uint32_t s_hash;
    s_hash = c.hash;
    InspectableMap map(17, [](const uintptr_t*) { return s_hash; });
    map.Insert(1, 2);
    EXPECT_EQ(map.Bucket(c.bucket), (Pairs{{1, 2}}));
    EXPECT_EQ(map.Size(), 1u);
  }
}

TEST(HashMap, HashFunctionReadsTheKeyThroughItsPointer) {
  static std::vector<uintptr_t> s_seen;
  s_seen.clear();
  CHashMap map(3, [](const uintptr_t* key) {
    s_seen.push_back(*key);
    return static_cast<uint32_t>(*key * 7);
  });
  map.Insert(10, 1);
  map.Lookup(11, nullptr);
  map.Remove(12);
  EXPECT_EQ(s_seen, (std::vector<uintptr_t>{10, 11, 12}));
}

TEST(HashMap, KeysAreComparedWhole) {
  if (sizeof(uintptr_t) < 8) GTEST_SKIP() << "keys have no bits above the hash's 32";
  // Equal low 32 bits give the same hash; the keys still differ.
  const uintptr_t high = static_cast<uintptr_t>(uint64_t{1} << 32);
  InspectableMap map(17, IdentityHash);
  map.Insert(5, 1);
  // Here high | 5 is 0x100000005, whose low half is 5, so both keys land in bucket 5 and only a
  // full comparison separates them.
  map.Insert(high | 5, 2);
  EXPECT_EQ(Found(map, 5), 1u);
  EXPECT_EQ(Found(map, high | 5), 2u);
  map.Remove(high | 5);
  EXPECT_EQ(Found(map, 5), 1u);
  EXPECT_EQ(map.Size(), 1u);
}

TEST(HashMap, PointerValuesRoundTrip) {
  int objects[3];
  CHashMap map(17, IdentityHash);
  // 0x1000 is 4096, which is 16 modulo 17, and adding multiples of 17 keeps that remainder, so all
  // three pairs share bucket 16.
  for (int i = 0; i < 3; ++i) map.Insert(0x1000 + 17 * i, reinterpret_cast<uintptr_t>(&objects[i]));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(reinterpret_cast<int*>(Found(map, 0x1000 + 17 * i)), &objects[i]);
}

struct Tracked {
  static int destroyed;
  ~Tracked() { ++destroyed; }
};
int Tracked::destroyed = 0;

TEST(HashMap, DestroyingTheMapFreesPairsAndListsButNotValues) {
  std::vector<Tracked*> values;
  for (int i = 0; i < 40; ++i) values.push_back(new Tracked);
  Tracked::destroyed = 0;
  const long before = qvtest::LiveAllocations();
  {
    CHashMap map(17, IdentityHash);
    for (int i = 0; i < 40; ++i) map.Insert(static_cast<uintptr_t>(i * 3), reinterpret_cast<uintptr_t>(values[i]));
    map.Remove(9);
    // values[1] now sits under keys 0 and 3 and values[0] under none, so a map that deleted its
    // values would show up in the destructor count.
    map.Insert(0, reinterpret_cast<uintptr_t>(values[1]));
  }
  const long after = qvtest::LiveAllocations();
  EXPECT_EQ(after, before) << "pairs, bucket lists or the bucket array left allocated";
  EXPECT_EQ(Tracked::destroyed, 0) << "the map destroyed a value";
  for (Tracked* t : values) delete t;
}

// A long deterministic run of mixed operations, checked against std::map
// after every step; few buckets so that lists grow long.
TEST(HashMap, AgreesWithAReferenceMapOverManyOperations) {
  InspectableMap map(7, IdentityHash);
  std::map<uintptr_t, uintptr_t> reference;
  uint32_t seed = 12345;
  // A linear congruential generator with a fixed seed, so each run repeats the same steps. It
  // returns bits 16 to 30, giving 0 to 32767, because the low bits of such a generator repeat
  // after short periods.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int step = 0; step < 3000; ++step) {
    const uintptr_t key = next() % 60;
    // Operation 2 changes nothing and leaves only the lookup below.
    const uint32_t op = next() % 3;
    if (op == 0) {
      const uintptr_t value = next();
      ASSERT_TRUE(map.Insert(key, value));
      reference[key] = value;
    } else if (op == 1) {
      ASSERT_TRUE(map.Remove(key));
      reference.erase(key);
    }
    auto it = reference.find(key);
    ASSERT_EQ(Found(map, key), it == reference.end() ? kUnset : it->second) << "step " << step << " key " << key;
  }
  EXPECT_EQ(map.Size(), reference.size());
  for (const auto& kv : reference) EXPECT_EQ(Found(map, kv.first), kv.second);
  for (uint32_t i = 0; i < 7; ++i)
    for (const auto& kv : map.Bucket(i)) EXPECT_EQ(kv.first % 7, i) << "key " << kv.first << " in the wrong bucket";
}

TEST(HashMap, FailedAllocationKeepsTheMapAsItWas) {
  // Replacing needs two allocations (the pair, its entry); a key in a bucket
  // without a list needs three (the pair, the list, the entry).
  for (int allowed = 0; allowed < 2; ++allowed) {
    SCOPED_TRACE("replacing, allocations allowed: " + std::to_string(allowed));
    InspectableMap map(17, IdentityHash);
    map.Insert(5, 0x1000);
    const long before = qvtest::LiveAllocations();
    bool inserted;
    {
      // The inner block ends the failures before the assertions run. With one allocation allowed
      // the pair is made but its entry is not, so the pair has to be freed again.
      qvtest::FailNothrowAllocationsAfter fail(allowed);
      inserted = map.Insert(5, 0x2000);
    }
    EXPECT_FALSE(inserted);
    EXPECT_EQ(qvtest::LiveAllocations(), before);
    EXPECT_EQ(map.Bucket(5), (Pairs{{5, 0x1000}})) << "the old value survives";
  }
  for (int allowed = 0; allowed < 3; ++allowed) {
    SCOPED_TRACE("new bucket, allocations allowed: " + std::to_string(allowed));
    InspectableMap map(17, IdentityHash);
    const long before = qvtest::LiveAllocations();
    bool inserted;
    {
      qvtest::FailNothrowAllocationsAfter fail(allowed);
      inserted = map.Insert(6, 0x3000);
    }
    EXPECT_FALSE(inserted);
    EXPECT_EQ(Found(map, 6), kUnset);
    // Only a bucket list that was made stays, empty, as after a removal.
    const bool listMade = allowed == 2;
    EXPECT_EQ(map.HasBucketList(6), listMade);
    EXPECT_EQ(qvtest::LiveAllocations(), before + (listMade ? 1 : 0));
    EXPECT_TRUE(map.Insert(6, 0x3000));
    EXPECT_EQ(Found(map, 6), 0x3000u);
  }
}

TEST(HashMap, MapWithoutBucketsStoresNothing) {
  // With zero buckets there is no modulus to take, so each operation has to answer before
  // computing a bucket index.
  CHashMap map(0, IdentityHash);
  EXPECT_FALSE(map.Insert(5, 1));
  EXPECT_TRUE(map.Remove(5));
  EXPECT_EQ(Found(map, 5), kUnset);
  // This guard lasts to the end of the test, so the second map cannot get its bucket array and
  // behaves like one with no buckets.
  qvtest::FailNothrowAllocationsAfter fail(0);
  CHashMap starved(17, IdentityHash);
  EXPECT_FALSE(starved.Insert(5, 1));
  EXPECT_EQ(Found(starved, 5), kUnset);
}

}  // namespace
