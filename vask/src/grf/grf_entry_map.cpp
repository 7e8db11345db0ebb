#include <cstring>
#include <stdexcept>

#include "grf/cp1252.hpp"
#include "grf/name_hash.hpp"
#include "vask/grf_entry.hpp"

namespace vask {

std::uint32_t GrfEntryMap::hash_stored(std::span<const std::uint8_t> stored) {
  return name_hash::hash_stored_bytes(stored);
}

std::uint32_t GrfEntryMap::hash_name(std::string_view name) {
  const auto* text = reinterpret_cast<const std::uint8_t*>(name.data());
  std::size_t ascii = 0;
  while (ascii < name.size() && text[ascii] < 0x80) ++ascii;
  if (ascii == name.size()) return hash_stored({text, name.size()});
  std::vector<std::uint8_t> stored;
  stored.reserve(name.size());
  // A name windows-1252 cannot hold is no stored name: any hash will do, the
  // comparison of the text decides.
  if (!cp1252::encode_append(name, stored)) return hash_stored({text, name.size()}) ^ 1;
  return hash_stored(stored);
}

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
  const Slot& s = slots_[probe(name, hash_name(name))];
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
  const std::uint32_t hash = hash_name(entry.name);
  Slot& s = slots_[probe(entry.name, hash)];
  if (s.index_plus_one != 0) {
    GrfEntry& old = entries_[s.index_plus_one - 1];
    entry.name = old.name;  // the same text, already held here
    old = entry;
    return;
  }
  if (entries_.size() >= UINT32_MAX - 1) throw std::length_error("too many GRF entries");
  entry.name = names_.copy(entry.name);
  entries_.push_back(entry);
  s = Slot{static_cast<std::uint32_t>(entries_.size()), hash};
}

GrfEntryMap GrfEntryMap::from_records(Records records) {
  if (records.entries.size() != records.hashes.size() || records.entries.size() >= UINT32_MAX - 1)
    throw std::length_error("GRF records and their hashes differ in number, or are too many");
  GrfEntryMap map;
  map.names_ = std::move(records.names);
  map.entries_ = std::move(records.entries);
  map.index_all(records.hashes);
  return map;
}

// Indexes entries_ as it stands, in one pass over the precomputed hashes:
// the slot of each name is prefetched a few records ahead, since on large
// tables nearly every probe misses the cache.
void GrfEntryMap::index_all(const std::vector<std::uint32_t>& hashes) {
  std::size_t n = 64;
  while (n < entries_.size() * 2) n *= 2;
  slots_.assign(n, Slot{});
  const std::size_t mask = n - 1;
  constexpr std::size_t kAhead = 24;
  std::vector<bool> replaced;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i + kAhead < entries_.size()) __builtin_prefetch(&slots_[hashes[i + kAhead] & mask], 1);
    // The probe, inlined: a slot of the same hash is nearly always the
    // same name, so the names are compared only then.
    const std::uint32_t hash = hashes[i];
    std::size_t at = hash & mask;
    while (slots_[at].index_plus_one != 0 &&
           (slots_[at].hash != hash || entries_[slots_[at].index_plus_one - 1].name != entries_[i].name))
      at = (at + 1) & mask;
    Slot& s = slots_[at];
    if (s.index_plus_one == 0) {
      s = Slot{static_cast<std::uint32_t>(i + 1), hashes[i]};
    } else {
      // A later record of the same name wins, in the earlier one's place.
      entries_[s.index_plus_one - 1] = entries_[i];
      if (replaced.empty()) replaced.resize(entries_.size());
      replaced[i] = true;
    }
  }
  if (replaced.empty()) return;
  std::vector<GrfEntry> kept;
  std::vector<std::uint32_t> kept_hashes;
  kept.reserve(entries_.size());
  kept_hashes.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (replaced[i]) continue;
    kept.push_back(entries_[i]);
    kept_hashes.push_back(hashes[i]);
  }
  entries_ = std::move(kept);
  index_all(kept_hashes);
}

}  // namespace vask
