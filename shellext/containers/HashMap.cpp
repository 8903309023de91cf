/*
 * Keeps key/value pairs in a fixed array of bucket lists, with colliding keys sharing a list.
 * Insert, Remove and Lookup turn the key into a slot through SlotOf, then scan that list with
 * Find. A list is made by the first insert into its slot and stays, even when empty, until the
 * destructor. Nothing here locks.
 */
#include "containers/HashMap.h"

#include <new>

CHashMap::CHashMap(uint32_t bucketCount, HashFunction hash)
    : m_hash(hash), m_bucketCount(bucketCount), m_buckets(nullptr) {
  if (bucketCount == 0) return;
  m_buckets = new (std::nothrow) CMapPairList*[bucketCount]();
  // A zero count makes SlotOf return null, which also avoids a modulo by zero.
  if (!m_buckets) m_bucketCount = 0;
}

CHashMap::~CHashMap() {
  for (uint32_t i = 0; i < m_bucketCount; ++i) {
    CMapPairList* bucket = m_buckets[i];
    if (!bucket) continue;
    while (CMapPairList::Position pos = bucket->GetHeadPosition()) {
      CMapPair* pair = bucket->ElementAt(pos);
      bucket->RemoveAt(pos);
      delete pair;
    }
    delete bucket;
  }
  delete[] m_buckets;
}

CMapPairList** CHashMap::SlotOf(uintptr_t key) {
  if (m_bucketCount == 0) return nullptr;
  // With 17 buckets and IdentityHash, keys 20 and 37 both land in bucket 3.
  return &m_buckets[m_hash(&key) % m_bucketCount];
}

CMapPairList::Position CHashMap::Find(CMapPairList& bucket, uintptr_t key) {
  for (CMapPairList::Position pos = bucket.GetHeadPosition(); pos; pos = bucket.GetNextPosition(pos)) {
    if (bucket.ElementAt(pos)->key == key) return pos;
  }
  return nullptr;
}

bool CHashMap::Insert(uintptr_t key, uintptr_t value) {
  CMapPairList** slot = SlotOf(key);
  if (!slot) return false;
  CMapPair* pair = new (std::nothrow) CMapPair{value, key};
  if (!pair) return false;
  if (!*slot) {
    *slot = new (std::nothrow) CMapPairList;
    if (!*slot) {
      delete pair;
      return false;
    }
  }
  CMapPairList& bucket = **slot;
  // Searched before the append: afterwards a new key would find its own pair and lose it as the
  // old one.
  CMapPairList::Position old = Find(bucket, key);
  // The new pair goes in before the old one leaves, so running out of memory
  // keeps the old value.
  if (!bucket.AddTail(pair)) {
    delete pair;
    return false;
  }
  if (old) {
    // The pair is freed first, while its position is still valid; RemoveAt then drops the list
    // node.
    delete bucket.ElementAt(old);
    bucket.RemoveAt(old);
  }
  return true;
}

bool CHashMap::Remove(uintptr_t key) {
  CMapPairList** slot = SlotOf(key);
  if (!slot || !*slot) return true;
  if (CMapPairList::Position pos = Find(**slot, key)) {
    delete (*slot)->ElementAt(pos);
    (*slot)->RemoveAt(pos);
  }
  return true;
}

bool CHashMap::Lookup(uintptr_t key, uintptr_t* value) {
  CMapPairList** slot = SlotOf(key);
  if (!slot || !*slot) return false;
  CMapPairList::Position pos = Find(**slot, key);
  if (!pos) return false;
  if (value) *value = (*slot)->ElementAt(pos)->value;
  return true;
}

// On 64-bit, keys that differ only in the high half share a bucket; Find still tells them apart.
uint32_t IdentityHash(const uintptr_t* key) { return static_cast<uint32_t>(*key); }
