// One file of a GRF archive, and the archive's entries by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vask/name_arena.hpp"

namespace vask {

struct GrfEntry {
  // Decoded from windows-1252, UTF-8 here. In an entry of a GrfEntryMap the
  // text is held by the map: valid while the map (or the archive) lives.
  std::string_view name;
  std::uint32_t compressed_size = 0;
  std::uint32_t aligned_size = 0;
  std::uint32_t real_size = 0;
  std::uint8_t flags = 0;
  std::uint64_t offset = 0;                  // absolute file position (stored offset + 46)
  std::optional<std::uint32_t> digit_count;  // version 1 only
  bool operator==(const GrfEntry&) const = default;
};

// Hash and equality that accept std::string_view keys without a copy.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <class V>
using NameMap = std::unordered_map<std::string, V, NameHash, std::equal_to<>>;

// The entries of an archive keyed by their name: the entries in one array,
// their names in one arena owned by the map, and an open-addressing index over
// the names, so a table of hundreds of thousands of entries costs a handful
// of allocations. Moving the map keeps every name valid; it is not copied.
// Read-only once built. Iterating yields (name, entry) pairs:
//   for (const auto& [name, entry] : archive.entries) ...
//   auto it = entries.find(name); if (it != entries.end()) use(it->second);
// The order of iteration is unspecified.
class GrfEntryMap {
 public:
  using value_type = std::pair<std::string_view, const GrfEntry&>;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = GrfEntryMap::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    struct pointer {
      value_type pair;
      const value_type* operator->() const { return &pair; }
    };

    const_iterator() = default;
    value_type operator*() const { return {it_->name, *it_}; }
    pointer operator->() const { return pointer{**this}; }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    const_iterator operator++(int) {
      auto old = *this;
      ++it_;
      return old;
    }
    bool operator==(const const_iterator&) const = default;

   private:
    friend class GrfEntryMap;
    explicit const_iterator(std::vector<GrfEntry>::const_iterator it) : it_(it) {}
    std::vector<GrfEntry>::const_iterator it_;
  };
  using iterator = const_iterator;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator begin() const { return const_iterator(entries_.begin()); }
  const_iterator end() const { return const_iterator(entries_.end()); }

  const_iterator find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != end(); }
  // The entry of that name; the name must be present (a broken invariant otherwise).
  const GrfEntry& at(std::string_view name) const;

  // Inserts the entry under its own name, replacing an entry of that name.
  // The name is copied into the map, wherever it lived before.
  void insert_or_assign(GrfEntry entry);
  void reserve(std::size_t n) { entries_.reserve(n); }

  // Table records in their order, as a reader collects them: every name held
  // by `names`, and hashes[i] = hash_stored(the windows-1252 bytes the name
  // was decoded from), which equals hash_name(entries[i].name).
  struct Records {
    NameArena names;
    std::vector<GrfEntry> entries;
    std::vector<std::uint32_t> hashes;
  };
  // The map of the records: a later record of a name replaces the earlier
  // one, at the earlier one's place.
  static GrfEntryMap from_records(Records records);
  // The hash the index keys names by: that of the name's windows-1252 bytes,
  // so a reader hashes the bytes as stored while it decodes them.
  static std::uint32_t hash_name(std::string_view name);
  static std::uint32_t hash_stored(std::span<const std::uint8_t> stored);

 private:
  struct Slot {
    std::uint32_t index_plus_one = 0;  // 0: empty
    std::uint32_t hash = 0;            // low bits of the name's hash
  };
  void grow();
  void index_all(const std::vector<std::uint32_t>& hashes);
  std::size_t probe(std::string_view name, std::uint32_t hash) const;

  NameArena names_;
  std::vector<GrfEntry> entries_;
  std::vector<Slot> slots_;  // power-of-two size, at most half full
};

}  // namespace vask
