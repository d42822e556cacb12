// The repair of a move in place cut short, on the files a power loss can leave, and on
// such files further damaged.
//
// Input: a description of a move, run here by the real writer on a photo in memory with
// its calls recorded, and of a power loss during it:
//   U8   control: bit 0 insert a segment after the SOI (else replace the APP1 at 2);
//        bit 1 tear the last call not flushed (at 512 bytes, or 4096 with bit 2);
//        bit 3 then damage the bytes the list at the end names;
//        bit 4 the move 1.0.0's writer made instead, killed (bits 1 and 2 unused)
//   U16  scan bytes behind the header (at most 48 KiB)
//   U16  the old segment's payload bytes (at most 4 KiB; unused for an insert)
//   U16  the segment's growth (at most 20 KB; 0: the same length)
//   U16  the call after which the power fails (modulo the calls made, plus one)
//   U32  which calls sent since the last flush reached the device (bit i % 32)
//   U16  where the torn call is cut (modulo its sector boundaries)
//   then (bit 3) pairs of U16 offset from the journal's page boundary and U8 xor mask.
// The file the device would hold (or, bit 4, 1.0.0's file after that many changes) goes to
// the repair. The model: undamaged, it must be
// the old photo or the new one, byte for byte, and the repair must say kDone; damaged,
// the repair may refuse, but it must not reach beyond the journal's room, and where it
// says kDone the file must begin with an SOI.
#include <cstring>

#include "FuzzSupport.h"
#include "fixtures/Builder.h"
#include "fixtures/CallLog.h"
#include "fixtures/MoveV1.h"
#include "write/FileLock.h"
#include "write/InPlaceMove.h"

using fixtures::Apply;
using fixtures::Op;
using fuzz::Bytes;

namespace {

// The batch size of the writer and the repair here: small, so that a small file spans
// many batches.
constexpr uint32_t kBatch = 512;

class Input {
 public:
  Input(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  uint32_t U8() { return at_ < n_ ? d_[at_++] : 0; }
  uint32_t U16() { return U8() << 8 | U8(); }
  uint32_t U32() { return U16() << 16 | U16(); }
  size_t Left() const { return n_ - at_; }

 private:
  const uint8_t* d_;
  size_t n_;
  size_t at_ = 0;
};

Bytes App1(size_t payload, uint8_t fill) {
  return fixtures::App1OfSize(payload + 40, char('a' + fill % 26), fill & 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    zelt::SetInPlaceChunkForTest(kBatch);
    return true;
  }();
  (void)once;
  Input in(data, size);
  const uint32_t control = in.U8();
  const size_t scan = in.U16() % (48 << 10);
  const size_t oldPayload = 8 + in.U16() % 4096;
  const size_t growth = in.U16() % 20000;
  const uint32_t crashAt = in.U16();
  const uint32_t landed = in.U32();
  const uint32_t tearAt = in.U16();

  const bool insert = control & 1;
  Bytes oldSegment = insert ? Bytes() : App1(oldPayload, 'o');
  Bytes segment = App1((insert ? 0 : oldPayload) + growth + (insert ? 8 : 0), uint8_t(control));
  if (segment.size() > 65537 || segment.size() < oldSegment.size()) return 0;
  fixtures::JpegBuilder j;
  j.Soi();
  if (!insert) j.Raw(oldSegment);
  Bytes original = j.Sof0(16, 16).Sos().Eoi().Build();
  Bytes tail = fixtures::Scan(scan + 8);
  original.insert(original.end() - 2, tail.begin(), tail.end());
  const fixtures::MoveCase move{"", original, 2, uint32_t(oldSegment.size()), segment};
  const Bytes result = move.Result();

  std::vector<Op> log;
  Bytes state;
  size_t crash = 0;
  if (control & 16) {
    // 1.0.0 flushed nothing: a kill after any of its changes, the device as the page
    // cache held it.
    const fixtures::v1::V1Move old{original, 2, uint32_t(oldSegment.size()), segment};
    const size_t changes = old.Changes().size();
    crash = crashAt % (changes + 1);
    state = old.After(crash);
    FUZZ_CHECK(old.After(changes) == result, "the model of 1.0.0's move is not the move");
  } else {
    // The move, recorded.
    {
      fuzz::MemFile f(original);
      bool ok = false;
      log = fixtures::RecordCalls(f.fd(), [&] {
        zelt::FileWriteLock lock(f.fd());
        ok = lock.Held() && zelt::ReplaceSegmentInPlace(f.fd(), move.Replacement());
      });
      FUZZ_CHECK(ok && f.Read() == result, "the move itself failed");
    }

    // The device after a power loss after call `crash`.
    crash = crashAt % (log.size() + 1);
    state = original;
    size_t epoch = 0;
    for (size_t i = 0; i < crash; ++i) {
      if (log[i].kind == Op::kFlush) {
        for (size_t k = epoch; k < i; ++k) Apply(state, log[k], 0, SIZE_MAX);
        epoch = i + 1;
      }
    }
    for (size_t i = epoch; i < crash; ++i) {
      const bool last = i + 1 == crash;
      if (last && (control & 2) && log[i].kind == Op::kWrite) {
        const size_t sector = (control & 4) ? 4096 : 512;
        const std::vector<size_t> cuts = fixtures::Boundaries(log[i], sector);
        if (!cuts.empty()) {
          size_t cut = cuts[tearAt % cuts.size()];
          if (tearAt & 0x8000) {
            Apply(state, log[i], 0, cut);
          } else {
            Apply(state, log[i], cut, SIZE_MAX);
          }
          continue;
        }
      }
      if ((landed >> ((i - epoch) % 32)) & 1) Apply(state, log[i], 0, SIZE_MAX);
    }
  }

  // Damage beyond the photo's new end, where the journal lies.
  bool damaged = false;
  if (control & 8) {
    const size_t journal = (result.size() + 4095) / 4096 * 4096;
    while (in.Left() >= 3) {
      size_t at = journal + in.U16();
      uint8_t mask = uint8_t(in.U8());
      if (at < state.size() && mask != 0) {
        state[at] ^= mask;
        damaged = true;
      }
    }
  }

  fuzz::MemFile f(state);
  const bool marked = state.size() >= 2 && zelt::IsInterruptedReplacement(state.data());
  zelt::Repair how = zelt::Repair::kDone;
  if (marked) fixtures::WithoutFlushes([&] { how = zelt::RepairInterruptedReplacement(f.fd()); });
  const Bytes after = f.Read();
  if (!damaged) {
    FUZZ_CHECK(after == original || after == result,
               "call %zu of %zu: %zu bytes left, want %zu or %zu", crash, log.size(), after.size(),
               original.size(), result.size());
    FUZZ_CHECK(how == zelt::Repair::kDone, "an undamaged state not repaired: %d", int(how));
  } else {
    const size_t batch = (control & 16) ? fixtures::v1::kChunk : kBatch;
    const size_t room = (result.size() + 4095) / 4096 * 4096 + 4096 +
                        (segment.size() + 4095) / 4096 * 4096 + 2 * ((batch + 4095) / 4096 * 4096);
    FUZZ_CHECK(after.size() <= (state.size() > room ? state.size() : room),
               "the repair wrote %zu bytes, beyond the room (%zu)", after.size(), room);
    if (marked && how == zelt::Repair::kDone) {
      FUZZ_CHECK(after.size() >= 2 && after[0] == 0xFF && after[1] == 0xD8, "kDone, still marked");
    }
  }
  return 0;
}
