// The map type under the menu registry: submenu handle value -> handler object.
// TEMPORARY stand-in with the interface of the containers' hash map
// (Insert/Remove/Lookup, fixed bucket count, hash function); replaced by that
// map when it lands.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

class CMenuMap {
public:
  using Key = uintptr_t;
  using Value = void*;
  using HashFn = uint32_t (*)(const Key*);

  CMenuMap(uint32_t buckets, HashFn hash) : m_hash(hash), m_buckets(buckets) {}
  virtual ~CMenuMap() = default;

  bool Insert(Key key, Value value) {
    auto& b = Bucket(key);
    for (auto& p : b) {
      if (p.first == key) {
        p.second = value;
        return true;
      }
    }
    b.emplace_back(key, value);
    return true;
  }
  bool Remove(Key key) {
    auto& b = Bucket(key);
    for (auto it = b.begin(); it != b.end(); ++it) {
      if (it->first == key) {
        b.erase(it);
        break;
      }
    }
    return true;
  }
  bool Lookup(Key key, Value& out) {
    for (auto& p : Bucket(key)) {
      if (p.first == key) {
        out = p.second;
        return true;
      }
    }
    return false;
  }

private:
  std::vector<std::pair<Key, Value>>& Bucket(Key key) { return m_buckets[m_hash(&key) % m_buckets.size()]; }
  HashFn m_hash;
  std::vector<std::vector<std::pair<Key, Value>>> m_buckets;
};
