// A hash map with a fixed number of buckets, each a list of key/value pairs.
// It frees its pairs and bucket lists, never what the values point to.
// Keys and values are pointer-sized: a key holds a handle value (an HMENU),
// a value the address of an object.
#pragma once
#include <cstdint>

#include "containers/PtrList.h"

struct CMapPair {
  uintptr_t value;
  uintptr_t key;  // compared by equality of the whole value
};

typedef CTypedPtrList<CMapPair> CMapPairList;

class CHashMap {
public:
  typedef uint32_t (*HashFunction)(const uintptr_t* key);

  // A bucket count of 0, or a bucket array that cannot be had, leaves a map
  // that stores nothing.
  CHashMap(uint32_t bucketCount, HashFunction hash);
  CHashMap(const CHashMap&) = delete;
  CHashMap& operator=(const CHashMap&) = delete;
  virtual ~CHashMap();

  // Stores the pair, replacing one already stored under the key (the new pair
  // goes to the tail of its bucket). False only when memory runs out, and then
  // the map is as it was.
  bool Insert(uintptr_t key, uintptr_t value);
  // Removes the pair stored under the key, if any. Always true.
  bool Remove(uintptr_t key);
  // True, with the value written to *value, when a pair is stored under the
  // key (value may be null to test only); false with *value untouched
  // otherwise.
  bool Lookup(uintptr_t key, uintptr_t* value);

protected:
  // The bucket slot a key lands in (hash mod bucket count), or null when the
  // map has no buckets.
  CMapPairList** SlotOf(uintptr_t key);
  // The position of the key's pair in its bucket, or null.
  static CMapPairList::Position Find(CMapPairList& bucket, uintptr_t key);

  HashFunction m_hash;
  uint32_t m_bucketCount;
  CMapPairList** m_buckets;  // bucket-count entries, each null until its first pair
};

// The hash of a handle key: its own low 32 bits.
uint32_t IdentityHash(const uintptr_t* key);
