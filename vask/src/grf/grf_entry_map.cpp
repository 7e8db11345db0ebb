#include <stdexcept>

#include "vask/grf_entry.hpp"

namespace vask {
namespace {

std::uint32_t name_hash(std::string_view name) {
  return static_cast<std::uint32_t>(std::hash<std::string_view>{}(name));
}

}  // namespace

// The slot holding `name`, or the empty slot where it would go.
std::size_t GrfEntryMap::probe(std::string_view name, std::uint32_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.index_plus_one == 0) return i;
    if (s.hash == hash && entries_[s.index_plus_one - 1].name == name) return i;
  }
}

GrfEntryMap::const_iterator GrfEntryMap::find(std::string_view name) const {
  if (slots_.empty()) return end();
  const Slot& s = slots_[probe(name, name_hash(name))];
  if (s.index_plus_one == 0) return end();
  return const_iterator(entries_.begin() + static_cast<std::ptrdiff_t>(s.index_plus_one - 1));
}

const GrfEntry& GrfEntryMap::at(std::string_view name) const {
  auto it = find(name);
  if (it == end()) throw std::out_of_range("no GRF entry named " + std::string(name));
  return it->second;
}

void GrfEntryMap::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.index_plus_one == 0) continue;
    std::size_t i = s.hash & mask;
    while (slots_[i].index_plus_one != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

void GrfEntryMap::insert_or_assign(GrfEntry entry) {
  if ((entries_.size() + 1) * 2 > slots_.size()) grow();
  const std::uint32_t hash = name_hash(entry.name);
  Slot& s = slots_[probe(entry.name, hash)];
  if (s.index_plus_one != 0) {
    entries_[s.index_plus_one - 1] = std::move(entry);
    return;
  }
  if (entries_.size() >= UINT32_MAX - 1) throw std::length_error("too many GRF entries");
  entries_.push_back(std::move(entry));
  s = Slot{static_cast<std::uint32_t>(entries_.size()), hash};
}

GrfEntryMap GrfEntryMap::from_records(std::vector<GrfEntry> records) {
  GrfEntryMap map;
  map.entries_ = std::move(records);
  map.index_all();
  return map;
}

// Indexes entries_ as it stands, in one pass: the slot of each name is
// prefetched a few records ahead, since on large tables nearly every probe
// misses the cache.
void GrfEntryMap::index_all() {
  std::size_t n = 64;
  while (n < entries_.size() * 2) n *= 2;
  slots_.assign(n, Slot{});
  const std::size_t mask = n - 1;
  constexpr std::size_t kAhead = 8;
  std::vector<std::uint32_t> hashes(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) hashes[i] = name_hash(entries_[i].name);
  std::vector<bool> replaced;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i + kAhead < entries_.size()) __builtin_prefetch(&slots_[hashes[i + kAhead] & mask], 1);
    Slot& s = slots_[probe(entries_[i].name, hashes[i])];
    if (s.index_plus_one == 0) {
      s = Slot{static_cast<std::uint32_t>(i + 1), hashes[i]};
    } else {
      // A later record of the same name wins, in the earlier one's place.
      entries_[s.index_plus_one - 1] = std::move(entries_[i]);
      if (replaced.empty()) replaced.resize(entries_.size());
      replaced[i] = true;
    }
  }
  if (replaced.empty()) return;
  std::vector<GrfEntry> kept;
  kept.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (!replaced[i]) kept.push_back(std::move(entries_[i]));
  entries_ = std::move(kept);
  index_all();
}

}  // namespace vask
