// A power loss during a move in place, simulated from the calls the move makes: every
// write, cut and flush it sends to the file is recorded, and for every point at which
// the power could fail, the file the device could hold then is built on a copy of the
// original: what was flushed kept, and of what was not, any subset (in the order sent,
// which covers any reordering of writes that do not overlap), or one write torn at a
// 512- or 4096-byte sector boundary. The next read-write open's repair then runs on it,
// and the photo must be the old one or the new one, byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fixtures/Builder.h"
#include "fixtures/CallLog.h"
#include "fixtures/TempFile.h"
#include "write/FileLock.h"
#include "write/InPlaceMove.h"

using fixtures::App1OfSize;
using fixtures::Apply;
using fixtures::Boundaries;
using fixtures::Bytes;
using fixtures::JpegBuilder;
using fixtures::MoveCase;
using fixtures::Op;
using fixtures::RecordCalls;
using fixtures::Scan;
using fixtures::TempFile;
using fixtures::WithoutFlushes;

namespace {

Bytes Photo(const Bytes* app1, size_t size) {
  JpegBuilder j;
  j.Soi();
  if (app1 != nullptr) j.Raw(*app1);
  Bytes b = j.Sof0(64, 48).Sos().Eoi().Build();
  Bytes scan = Scan(size - b.size());
  b.insert(b.end() - 2, scan.begin(), scan.end());
  return b;
}

constexpr uint32_t kBatch = 8192;

std::vector<MoveCase> Cases() {
  std::vector<MoveCase> cases;
  auto replace = [&](const char* name, size_t size, size_t oldBytes, size_t newBytes, bool be) {
    Bytes old = App1OfSize(oldBytes, 'o', be);
    cases.push_back({name, Photo(&old, size), 2, uint32_t(old.size()), App1OfSize(newBytes, 'n', be)});
  };
  replace("grow by a few bytes across batches", 41000, 300, 312, false);
  replace("grow by more than a batch", 41000, 300, 20300, true);
  replace("same length, more than a sector", 30000, 3000, 3000, true);
  cases.push_back({"insert after the SOI", Photo(nullptr, 30000), 2, 0, App1OfSize(900, 'i', false)});
  return cases;
}

// The calls `body` sends to a file that holds `bytes`, and what the file holds after.
std::vector<Op> Record(const Bytes& bytes, const std::function<void(int fd)>& body, Bytes* after) {
  TempFile f(bytes);
  int fd = f.Open(O_RDWR);
  std::vector<Op> log = RecordCalls(fd, [&] { body(fd); });
  close(fd);
  *after = f.Read();
  return log;
}

std::vector<Op> RecordMove(const MoveCase& c, Bytes* after) {
  return Record(
      c.original,
      [&](int fd) {
        zelt::FileWriteLock lock(fd);
        EXPECT_TRUE(lock.Held() && zelt::ReplaceSegmentInPlace(fd, c.Replacement()));
      },
      after);
}

bool Marked(const Bytes& b) {
  return b.size() >= 2 && zelt::IsInterruptedReplacement(b.data());
}

// The file after the next read-write open: repaired where it is marked.
Bytes Repaired(const Bytes& state) {
  TempFile f(state);
  int fd = f.Open(O_RDWR);
  if (Marked(state)) WithoutFlushes([&] { zelt::RepairInterruptedReplacement(fd); });
  close(fd);
  return f.Read();
}

// Deterministic subsets of n pending calls: all of them where few, else a sample.
std::vector<std::vector<bool>> Subsets(size_t n) {
  std::vector<std::vector<bool>> out;
  if (n <= 8) {
    for (uint32_t m = 0; m < (1u << n); ++m) {
      std::vector<bool> s(n);
      for (size_t i = 0; i < n; ++i) s[i] = (m >> i) & 1;
      out.push_back(s);
    }
    return out;
  }
  uint64_t x = 0x9E3779B97F4A7C15ull ^ n;
  for (int k = 0; k < 96; ++k) {
    std::vector<bool> s(n);
    for (size_t i = 0; i < n; ++i) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      s[i] = (x >> 33) & 1;
    }
    out.push_back(s);
  }
  for (size_t drop = 0; drop < n; ++drop) {  // all but one, and one alone
    std::vector<bool> all(n, true), one(n, false);
    all[drop] = false;
    one[drop] = true;
    out.push_back(all);
    out.push_back(one);
  }
  return out;
}

// Every state a power loss could leave, each once, handed to `check`.
size_t ForEachCrashState(const Bytes& original, const std::vector<Op>& log,
                         const std::function<void(const Bytes&)>& check) {
  std::set<std::string> seen;
  auto visit = [&](const Bytes& state) {
    if (seen.insert(std::string(state.begin(), state.end())).second) check(state);
  };
  Bytes durable = original;
  size_t epoch = 0;  // the first call not yet flushed
  for (size_t crash = 0; crash <= log.size(); ++crash) {
    if (crash > 0 && log[crash - 1].kind == Op::kFlush) {
      for (size_t i = epoch; i < crash; ++i) Apply(durable, log[i]);
      epoch = crash;
    }
    // The calls sent since the last flush, the power failing after the last of them.
    std::vector<size_t> pending;
    for (size_t i = epoch; i < crash; ++i) {
      if (log[i].kind != Op::kFlush) pending.push_back(i);
    }
    for (const std::vector<bool>& keep : Subsets(pending.size())) {
      Bytes state = durable;
      for (size_t i = 0; i < pending.size(); ++i) {
        if (keep[i]) Apply(state, log[pending[i]]);
      }
      visit(state);
    }
    // The last call torn: some of its sectors written, the rest not; the calls before
    // it all landed, or none did.
    if (pending.empty() || log[pending.back()].kind != Op::kWrite) continue;
    const Op& last = log[pending.back()];
    for (size_t sector : {size_t(512), size_t(4096)}) {
      std::vector<size_t> cuts = Boundaries(last, sector);
      for (size_t cut : cuts) {
        for (bool before : {false, true}) {
          for (bool head : {false, true}) {
            Bytes state = durable;
            if (before) {
              for (size_t i = 0; i + 1 < pending.size(); ++i) Apply(state, log[pending[i]]);
            }
            if (head) {
              Apply(state, last, 0, cut);
            } else {
              Apply(state, last, cut);
            }
            visit(state);
          }
        }
      }
    }
  }
  return seen.size();
}

TEST(PowerLoss, EveryCrashStateOfAMoveInPlaceIsTheOldPhotoOrTheNewOne) {
  zelt::SetInPlaceChunkForTest(kBatch);
  for (const MoveCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    Bytes after;
    const std::vector<Op> log = RecordMove(c, &after);
    const Bytes result = c.Result();
    ASSERT_TRUE(after == result);
    size_t damaged = 0, flushes = 0;
    for (const Op& op : log) flushes += op.kind == Op::kFlush;
    size_t states = ForEachCrashState(c.original, log, [&](const Bytes& state) {
      Bytes now = Repaired(state);
      if (now != c.original && now != result) ++damaged;
    });
    std::printf("[ power loss ] %s: %zu calls, %zu flushes, %zu states, %zu damaged\n", c.name,
                log.size(), flushes, states, damaged);
    EXPECT_EQ(damaged, 0u) << "of " << states << " crash states";
  }
  zelt::SetInPlaceChunkForTest(0);
}

TEST(PowerLoss, APowerLossDuringTheRepairIsPutRightByTheOpenAfterIt) {
  // The repair writes the photo too: a few of the marked states a move leaves, each
  // repaired with its calls recorded, and every crash state of that repair repaired again.
  zelt::SetInPlaceChunkForTest(kBatch);
  for (const MoveCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    Bytes after;
    const std::vector<Op> log = RecordMove(c, &after);
    const Bytes result = c.Result();
    std::vector<Bytes> marked;
    ForEachCrashState(c.original, log, [&](const Bytes& state) {
      if (Marked(state)) marked.push_back(state);
    });
    ASSERT_FALSE(marked.empty());
    size_t damaged = 0, states = 0;
    const size_t step = marked.size() / 16 + 1;
    for (size_t i = 0; i < marked.size(); i += step) {
      Bytes repaired;
      const std::vector<Op> repair = Record(
          marked[i], [](int fd) { zelt::RepairInterruptedReplacement(fd); }, &repaired);
      states += ForEachCrashState(marked[i], repair, [&](const Bytes& state) {
        Bytes now = Repaired(state);
        if (now != c.original && now != result) ++damaged;
      });
    }
    EXPECT_EQ(damaged, 0u) << "of " << states << " crash states of a repair";
  }
  zelt::SetInPlaceChunkForTest(0);
}

}  // namespace
