#pragma once
// The layout of the generated asset table, shared by the build-time embed tool
// (which writes it) and the program (which reads it). Header-only, no library.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/assets.hpp"

namespace assets::table {

struct Entry {
  std::string_view key;     // "/index.html"
  std::string_view brotli;  // the file's bytes, Brotli-compressed
  std::size_t plain_size;   // the size once decompressed
};

struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

// Entries sorted by key; a key's slot is found in two hashes (hash and
// displace): its bucket's displacement picks the slot, which names the entry.
struct Table {
  std::span<const Entry> entries;
  std::span<const std::uint32_t> displacements;  // one per bucket
  std::span<const std::uint16_t> slots;          // entry index, or `empty_slot`
  std::span<const std::string_view> global_hashes;
  std::span<const PageHashes> page_hashes;
};

inline constexpr std::uint16_t empty_slot = 0xffff;

// FNV-1a with a seed, finished with a 64-bit mix so that nearby seeds spread.
constexpr std::uint64_t hash(std::string_view key, std::uint32_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ull ^ (std::uint64_t{seed} * 0x9e3779b97f4a7c15ull);
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

// The generated table of this build (empty when the UI is not embedded).
extern const Table generated;

struct PerfectHash {
  std::vector<std::uint32_t> displacements;
  std::vector<std::uint16_t> slots;
};

// Hash and displace, run when the table is generated: keys are grouped into
// buckets by one hash; the buckets, largest first, each get the first
// displacement that puts all their keys on free slots. Empty when a key repeats
// or there are too many keys.
inline std::optional<PerfectHash> build_perfect_hash(std::span<const std::string_view> keys) {
  const std::size_t n = keys.size();
  PerfectHash ph;
  if (n == 0) return ph;
  if (n >= empty_slot) return std::nullopt;
  const std::size_t buckets = (n + 3) / 4;
  const std::size_t slot_count = n + n / 4 + 1;
  std::vector<std::vector<std::size_t>> members(buckets);
  for (std::size_t i = 0; i < n; ++i) members[hash(keys[i], 0) % buckets].push_back(i);
  std::vector<std::size_t> order(buckets);
  for (std::size_t b = 0; b < buckets; ++b) order[b] = b;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });
  ph.displacements.assign(buckets, 0);
  ph.slots.assign(slot_count, empty_slot);
  // Two equal keys never fit, whatever the displacement: give up after a bound.
  constexpr std::uint32_t kMaxTries = 1u << 20;
  for (std::size_t b : order) {
    if (members[b].empty()) continue;
    bool placed = false;
    for (std::uint32_t d = 1; d <= kMaxTries && !placed; ++d) {
      std::vector<std::size_t> taken;
      bool fits = true;
      for (std::size_t i : members[b]) {
        const std::size_t s = hash(keys[i], d) % slot_count;
        if (ph.slots[s] != empty_slot || std::find(taken.begin(), taken.end(), s) != taken.end()) {
          fits = false;
          break;
        }
        taken.push_back(s);
      }
      if (!fits) continue;
      for (std::size_t k = 0; k < taken.size(); ++k) ph.slots[taken[k]] = static_cast<std::uint16_t>(members[b][k]);
      ph.displacements[b] = d;
      placed = true;
    }
    if (!placed) return std::nullopt;
  }
  return ph;
}

// The operations of assets.hpp on a given table (the program uses `generated`).
const Entry* find(const Table& t, std::string_view key);
std::optional<std::string> lookup(const Table& t, std::string_view key);
std::vector<std::string> policy_hashes(const Table& t, std::string_view page);
std::string content_security_policy(const Table& t, std::string_view page);
Served serve(const Table& t, std::string_view url_path);

}  // namespace assets::table
