// An insertion-ordered map: setting an existing key replaces its value and
// keeps its position, like the host's dict. The results of a comparison are
// such maps, keyed by element (the host's values) or by element index (the
// matcher's working form).
#pragma once

#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brannic {

// What a key is looked up by: the key itself.
template <typename Key>
struct KeyIsId {
  using Id = Key;
  static const Id& of(const Key& key) { return key; }
};

// `KeyId::of(key)` gives what the positions are indexed by (`KeyId::Id`):
// an element held by reference is looked up by its address.
template <typename Key, typename V, typename KeyId = KeyIsId<Key>>
class OrderedMap {
 public:
  using Id = typename KeyId::Id;
  using Entry = std::pair<Key, V>;
  using const_iterator = typename std::vector<Entry>::const_iterator;

  void set(const Key& key, V value) {
    auto it = index_.find(KeyId::of(key));
    if (it != index_.end()) {
      entries_[it->second].second = std::move(value);
    } else {
      index_.emplace(KeyId::of(key), entries_.size());
      entries_.emplace_back(key, std::move(value));
    }
  }
  bool contains(const Id& id) const { return index_.count(id) != 0; }
  const V* find(const Id& id) const {
    auto it = index_.find(id);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  V* find(const Id& id) {
    auto it = index_.find(id);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  // Removes a key; the others keep their order. Returns whether it was there.
  bool erase(const Id& id) {
    auto it = index_.find(id);
    if (it == index_.end()) return false;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(it->second));
    index_.clear();
    for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(KeyId::of(entries_[i].first), i);
    return true;
  }
  void clear() {
    entries_.clear();
    index_.clear();
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::vector<Entry>& entries() const { return entries_; }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<Id, std::size_t> index_;
};

}  // namespace brannic
