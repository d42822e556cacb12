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
#include "exif/FileIo.h"
#include "fixtures/Builder.h"
#include "fixtures/MoveV1.h"
#include "write/FileLock.h"
#include "write/InPlaceMove.h"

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

struct Op {
  enum Kind { kWrite, kCut, kFlush } kind;
  int64_t at;
  Bytes data;
};
std::vector<Op>* s_Log = nullptr;
int s_Fd = -1;

ssize_t LogWrite(int fd, const void* buf, size_t n, off_t at) {
  ssize_t r = pwrite(fd, buf, n, at);
  if (fd == s_Fd && s_Log != nullptr && r > 0) {
    auto* p = static_cast<const uint8_t*>(buf);
    s_Log->push_back({Op::kWrite, at, Bytes(p, p + r)});
  }
  return r;
}
int LogCut(int fd, off_t length) {
  int r = ftruncate(fd, length);
  if (fd == s_Fd && s_Log != nullptr && r == 0) s_Log->push_back({Op::kCut, length, {}});
  return r;
}
// The device is this simulation's; nothing real needs flushing.
int LogFlush(int fd) {
  if (fd == s_Fd && s_Log != nullptr) s_Log->push_back({Op::kFlush, 0, {}});
  return 0;
}

void Apply(Bytes& file, const Op& op, size_t from, size_t to) {
  if (op.kind == Op::kCut) {
    file.resize(size_t(op.at));
    return;
  }
  if (op.kind != Op::kWrite) return;
  if (to > op.data.size()) to = op.data.size();
  if (from >= to) return;
  if (file.size() < size_t(op.at) + to) file.resize(size_t(op.at) + to, 0);
  std::memcpy(file.data() + op.at + from, op.data.data() + from, to - from);
}

Bytes App1(size_t payload, uint8_t fill) {
  Bytes p = fixtures::ExifBuilder(fill & 1).Ascii(0x010F, std::string(payload, char('a' + fill % 26))).Build();
  Bytes s = {0xFF, 0xE1, uint8_t((p.size() + 2) >> 8), uint8_t(p.size() + 2)};
  s.insert(s.end(), p.begin(), p.end());
  return s;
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
  Bytes result(original.begin(), original.begin() + 2);
  result.insert(result.end(), segment.begin(), segment.end());
  result.insert(result.end(), original.begin() + 2 + long(oldSegment.size()), original.end());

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
      s_Log = &log;
      s_Fd = f.fd();
      zelt::FileCalls calls = {};
      calls.pwrite = LogWrite;
      calls.ftruncate = LogCut;
      calls.fdatasync = LogFlush;
      calls.fsync = LogFlush;
      zelt::SetFileCallsForTest(calls);
      zelt::SegmentReplacement r;
      r.fileSize = int64_t(original.size());
      r.start = 2;
      r.oldLength = uint32_t(oldSegment.size());
      r.segment = segment.data();
      r.newLength = uint32_t(segment.size());
      bool ok;
      {
        zelt::FileWriteLock lock(f.fd());
        ok = lock.Held() && zelt::ReplaceSegmentInPlace(f.fd(), r);
      }
      s_Log = nullptr;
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
        std::vector<size_t> cuts;
        for (size_t b = 1; b < log[i].data.size(); ++b) {
          if ((size_t(log[i].at) + b) % sector == 0) cuts.push_back(b);
        }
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
  zelt::FileCalls calls = {};
  calls.fdatasync = LogFlush;
  calls.fsync = LogFlush;
  zelt::SetFileCallsForTest(calls);
  const bool marked = state.size() >= 2 && zelt::IsInterruptedReplacement(state.data());
  zelt::Repair how = marked ? zelt::RepairInterruptedReplacement(f.fd()) : zelt::Repair::kDone;
  zelt::ResetFileCallsForTest();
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
