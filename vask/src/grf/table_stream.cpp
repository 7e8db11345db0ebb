#include "grf/table_stream.hpp"

#include <array>
#include <atomic>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "grf/isal_stream.hpp"

namespace vask {
namespace {

// Three pieces of 64 KiB: as much memory as the single 192 KiB window the
// reader used before it had a second thread.
constexpr std::size_t kPieces = 3;
constexpr std::size_t kPieceSize = 64 * 1024;
// How many bytes of the next piece are first joined to a cut record.
constexpr std::size_t kFirstJoin = 512;

// Feeds pieces of the inflated table to the records in order. A record cut
// by the end of a piece is kept aside and completed with the start of the
// next one, so the pieces themselves are never moved.
class PieceFeeder {
 public:
  explicit PieceFeeder(TableRecords& records) : records_(records) {}

  void feed(std::span<const std::uint8_t> piece, bool last) {
    if (!records_.wants_more()) return;
    std::size_t at = 0;
    if (!carry_.empty()) at = complete_cut_record(piece, last);
    if (!records_.wants_more()) {
      carry_.clear();
      return;
    }
    if (at >= piece.size()) return;
    const std::span<const std::uint8_t> rest = piece.subspan(at);
    const std::size_t used = records_.feed(rest, last);
    if (records_.wants_more()) carry_.assign(rest.begin() + static_cast<std::ptrdiff_t>(used), rest.end());
  }

 private:
  // Joins the kept bytes with as few bytes of `piece` as complete the cut
  // record: the position in `piece` where the records go on, or its size
  // when the record is longer still (its bytes are all kept then).
  std::size_t complete_cut_record(std::span<const std::uint8_t> piece, bool last) {
    const std::size_t kept = carry_.size();
    // A record longer than a piece is tried again only once its kept bytes
    // have doubled, so the bytes scanned again stay within twice its length.
    if (!last && kept + piece.size() < retry_at_) {
      carry_.insert(carry_.end(), piece.begin(), piece.end());
      return piece.size();
    }
    std::size_t take = std::min(piece.size(), kFirstJoin);
    for (;;) {
      const bool all = take == piece.size();
      carry_.insert(carry_.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(take));
      const std::size_t used = records_.feed(carry_, last && all);
      if (used >= kept) {
        carry_.clear();
        retry_at_ = 0;
        return used - kept;
      }
      if (all || !records_.wants_more()) {
        carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(used));
        retry_at_ = carry_.size() * 2;
        return piece.size();
      }
      carry_.resize(kept);
      take = std::min(piece.size(), take * 4);
    }
  }

  TableRecords& records_;
  std::vector<std::uint8_t> carry_;
  std::size_t retry_at_ = 0;
};

struct Piece {
  std::unique_ptr<std::uint8_t[]> bytes = std::make_unique_for_overwrite<std::uint8_t[]>(kPieceSize);
  std::size_t filled = 0;
  bool last = false;
  std::optional<std::string> error;
};

// One piece inflated: its bytes, whether the stream has ended, or the error.
void inflate_piece(isal::Inflater& inflater, Piece& piece) {
  auto produced = inflater.next(std::span(piece.bytes.get(), kPieceSize));
  if (!produced) {
    piece.error = produced.error();
    piece.filled = 0;
    piece.last = true;
    return;
  }
  piece.filled = *produced;
  piece.last = inflater.done();
}

std::expected<std::optional<GrfEntryMap>, std::string> read_on_one_thread(std::span<const std::uint8_t> packed,
                                                                          TableRecords records) {
  isal::Inflater inflater(packed);
  PieceFeeder feeder(records);
  Piece piece;
  do {
    inflate_piece(inflater, piece);
    if (piece.error) return std::unexpected(*piece.error);
    feeder.feed(std::span(piece.bytes.get(), piece.filled), piece.last);
  } while (!piece.last);
  return std::move(records).finish();
}

// Waits until `value` no longer holds `seen`: a short spin first, since the
// other thread usually publishes within microseconds, then the futex.
void wait_for_change(const std::atomic<std::uint64_t>& value, std::uint64_t seen) {
  for (int i = 0; i < 2048; ++i) {
    if (value.load(std::memory_order_acquire) != seen) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  value.wait(seen, std::memory_order_acquire);
}

// The pieces handed from the inflating thread to the reading one, in order:
// piece k lives in slot k % kPieces, written while k < consumed + kPieces
// and read while k < produced.
class PieceRing {
 public:
  // The inflating thread's whole work.
  void inflate_all(std::span<const std::uint8_t> packed) {
    isal::Inflater inflater(packed);
    for (std::uint64_t k = 0;; ++k) {
      for (std::uint64_t c = consumed_.load(std::memory_order_acquire); k - c >= kPieces;
           c = consumed_.load(std::memory_order_acquire)) {
        if (abandoned_.load(std::memory_order_acquire)) return;
        wait_for_change(consumed_, c);
      }
      if (abandoned_.load(std::memory_order_acquire)) return;
      Piece& piece = slots_[k % kPieces];
      inflate_piece(inflater, piece);
      produced_.store(k + 1, std::memory_order_release);
      produced_.notify_one();
      if (piece.last) return;
    }
  }

  // The next piece in order, once the inflating thread has published it.
  const Piece& take(std::uint64_t k) {
    for (std::uint64_t p = produced_.load(std::memory_order_acquire); p <= k;
         p = produced_.load(std::memory_order_acquire))
      wait_for_change(produced_, p);
    return slots_[k % kPieces];
  }

  // Piece k is read: its slot may be written again.
  void give_back(std::uint64_t k) {
    consumed_.store(k + 1, std::memory_order_release);
    consumed_.notify_one();
  }

  // The reader stops early (it threw): the inflating thread ends at its next wait.
  void abandon() {
    abandoned_.store(true, std::memory_order_release);
    consumed_.fetch_add(1, std::memory_order_acq_rel);
    consumed_.notify_one();
  }

 private:
  std::array<Piece, kPieces> slots_;
  std::atomic<std::uint64_t> produced_{0};
  std::atomic<std::uint64_t> consumed_{0};
  std::atomic<bool> abandoned_{false};
};

// Joins the inflating thread however the reading ends.
class InflatingThread {
 public:
  InflatingThread(PieceRing& ring, std::thread thread) : ring_(ring), thread_(std::move(thread)) {}
  InflatingThread(const InflatingThread&) = delete;
  InflatingThread& operator=(const InflatingThread&) = delete;
  ~InflatingThread() {
    if (!finished_) ring_.abandon();
    thread_.join();
  }
  void finished() { finished_ = true; }

 private:
  PieceRing& ring_;
  std::thread thread_;
  bool finished_ = false;
};

}  // namespace

std::expected<std::optional<GrfEntryMap>, std::string> read_table_stream(std::span<const std::uint8_t> packed,
                                                                         TableRecords records) {
  if (packed.size() < kSecondThreadFrom) return read_on_one_thread(packed, std::move(records));
  auto ring = std::make_unique<PieceRing>();
  std::thread thread;
  try {
    thread = std::thread([&ring, packed] { ring->inflate_all(packed); });
  } catch (const std::system_error&) {
    // No thread to be had (a process at its limit): the same work on this one.
    return read_on_one_thread(packed, std::move(records));
  }
  std::optional<std::string> error;
  {
    InflatingThread inflating(*ring, std::move(thread));
    PieceFeeder feeder(records);
    for (std::uint64_t k = 0;; ++k) {
      const Piece& piece = ring->take(k);
      const bool last = piece.last;
      if (piece.error) error = piece.error;
      else feeder.feed(std::span(piece.bytes.get(), piece.filled), last);
      ring->give_back(k);
      if (last) break;
    }
    inflating.finished();
  }
  if (error) return std::unexpected(*error);
  return std::move(records).finish();
}

}  // namespace vask
