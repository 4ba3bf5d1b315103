// Zero-copy ring buffer: extents around the wrap, commits, end of data, abort,
// the copying operations, and randomised runs against a simple model.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "zysrvc.h"

namespace {

class Ring : public ::testing::Test {
 protected:
  void Make(DWORD size, void* buffer = nullptr) { ASSERT_EQ(ZySrvcZCCreate(&z_, size, buffer), 0); }
  void TearDown() override {
    if (z_) {
      EXPECT_EQ(ZySrvcZCDestroy(z_), 0);
    }
  }
  // Writes n bytes through one extent and commit; the extent must be whole.
  void PutBytes(const BYTE* data, DWORD n, WORD last = 0) {
    LPBYTE p = nullptr;
    DWORD len = 0;
    ASSERT_EQ(ZySrvcZCPutExtent(z_, &p, &len, n, 0), 0);
    ASSERT_EQ(len, n);
    std::memcpy(p, data, n);
    ASSERT_EQ(ZySrvcZCPutCommit(z_, n, last), 0);
  }
  PZC z_ = nullptr;
};

TEST_F(Ring, CreateChecksItsArguments) {
  EXPECT_EQ(ZySrvcZCCreate(nullptr, 10, nullptr), 2);
  PZC z = reinterpret_cast<PZC>(1);
  EXPECT_EQ(ZySrvcZCCreate(&z, 0, nullptr), 2);
  EXPECT_EQ(z, nullptr);
  Make(10);
  EXPECT_EQ(ZySrvcZCSize(z_), 10u);
  EXPECT_EQ(ZySrvcZCCount(z_), 0u);
}

TEST_F(Ring, CallerBufferIsUsedInPlaceAndKept) {
  std::vector<BYTE> buf(16, 0xEE);
  Make(16, buf.data());
  LPBYTE p = nullptr;
  DWORD len = 0;
  ASSERT_EQ(ZySrvcZCPutExtent(z_, &p, &len, 16, 0), 0);
  EXPECT_EQ(p, buf.data());
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(ZySrvcZCDestroy(z_), 0);  // must not free the caller's buffer (ASan would tell)
  z_ = nullptr;
  EXPECT_EQ(buf[15], 0xEE);
}

TEST_F(Ring, NullArguments) {
  LPBYTE p;
  DWORD len;
  WORD end;
  BYTE b[4] = {};
  EXPECT_EQ(ZySrvcZCDestroy(nullptr), 1);
  EXPECT_EQ(ZySrvcZCReset(nullptr), 1);
  EXPECT_EQ(ZySrvcZCPutExtent(nullptr, &p, &len, 1, 0), 1);
  EXPECT_EQ(ZySrvcZCPutCommit(nullptr, 0, 0), 1);
  EXPECT_EQ(ZySrvcZCGetExtent(nullptr, &p, &len, 1, 0, &end), 1);
  EXPECT_EQ(ZySrvcZCGetCommit(nullptr, 0), 1);
  EXPECT_EQ(ZySrvcZCPut(nullptr, b, 4, 0), 1);
  EXPECT_EQ(ZySrvcZCGet(nullptr, b, 4, &len, &end), 1);
  EXPECT_EQ(ZySrvcZCAbort(nullptr), 1);
  EXPECT_EQ(ZySrvcZCSize(nullptr), 0u);
  EXPECT_EQ(ZySrvcZCCount(nullptr), 0u);
  Make(8);
  EXPECT_EQ(ZySrvcZCPutExtent(z_, nullptr, &len, 1, 0), 2);
  EXPECT_EQ(ZySrvcZCPutExtent(z_, &p, nullptr, 1, 0), 2);
  EXPECT_EQ(ZySrvcZCGetExtent(z_, nullptr, &len, 1, 0, &end), 2);
  EXPECT_EQ(ZySrvcZCGetExtent(z_, &p, nullptr, 1, 0, &end), 2);
  EXPECT_EQ(ZySrvcZCPut(z_, nullptr, 4, 0), 2);
  EXPECT_EQ(ZySrvcZCGet(z_, nullptr, 4, &len, &end), 2);
}

TEST_F(Ring, ReaderExtentsAroundTheWrap) {
  Make(10);
  BYTE eight[8] = {}, out[8];
  PutBytes(eight, 8);
  DWORD n = 0;
  WORD end = 9;
  ASSERT_EQ(ZySrvcZCGet(z_, out, 8, &n, &end), 0);
  ASSERT_EQ(n, 8u);
  EXPECT_EQ(end, 0);
  const BYTE data[4] = {1, 2, 3, 4};
  ASSERT_EQ(ZySrvcZCPut(z_, data, 4, 1), 0);  // 2 bytes at offset 8, 2 at offset 0, then end of data
  ASSERT_EQ(ZySrvcZCCount(z_), 4u);

  LPBYTE p = nullptr;
  DWORD len = 0;
  ASSERT_EQ(ZySrvcZCGetExtent(z_, &p, &len, 4, 0, &end), 0);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(end, 0);  // end of data is set, but this extent does not hold all that remains
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(p[1], 2);
  ASSERT_EQ(ZySrvcZCGetCommit(z_, 2), 0);
  ASSERT_EQ(ZySrvcZCGetExtent(z_, &p, &len, 4, 0, &end), 0);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(end, 1);
  EXPECT_EQ(p[0], 3);
  EXPECT_EQ(p[1], 4);
}

TEST_F(Ring, WriterExtentStopsAtTheEndAndAtAFullRing) {
  Make(10);
  BYTE six[6] = {};
  PutBytes(six, 6);
  LPBYTE p = nullptr;
  DWORD len = 0;
  ASSERT_EQ(ZySrvcZCPutExtent(z_, &p, &len, 8, 0), 0);
  EXPECT_EQ(len, 4u);  // only the free run up to the end of the buffer
  ASSERT_EQ(ZySrvcZCPutCommit(z_, 4, 0), 0);
  ASSERT_EQ(ZySrvcZCPutExtent(z_, &p, &len, 5, 0), 0);
  EXPECT_EQ(len, 0u);  // full ring, no time to wait
  ASSERT_EQ(ZySrvcZCPutExtent(z_, &p, &len, 5, 30), 0);
  EXPECT_EQ(len, 0u);  // the wait timed out: a short extent, not an error
}

TEST_F(Ring, EndOfDataRefusesWritesAndReachesTheReaderOnce) {
  Make(16);
  const BYTE data[6] = {1, 2, 3, 4, 5, 6};
  PutBytes(data, 6, 1);
  LPBYTE p = nullptr;
  DWORD len = 0;
  WORD end = 0;
  EXPECT_EQ(ZySrvcZCPutExtent(z_, &p, &len, 1, 0), 5);
  EXPECT_EQ(ZySrvcZCPutCommit(z_, 0, 1), 5);
  EXPECT_EQ(ZySrvcZCPut(z_, data, 1, 0), 5);
  EXPECT_EQ(ZySrvcZCCount(z_), 6u);  // the data held is not affected

  ASSERT_EQ(ZySrvcZCGetExtent(z_, &p, &len, 4, 0, &end), 0);
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(end, 0);
  ASSERT_EQ(ZySrvcZCGetCommit(z_, 4), 0);
  ASSERT_EQ(ZySrvcZCGetExtent(z_, &p, &len, 100, INFINITE, &end), 0);  // no wait at end of data
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(end, 1);
}

TEST_F(Ring, EmptyLastCommitEndsTheData) {
  // The scanner ends a page with an empty last block: PutCommit(0, last).
  Make(8);
  const BYTE data[8] = {};
  PutBytes(data, 8);
  EXPECT_EQ(ZySrvcZCPutCommit(z_, 0, 1), 0);
  BYTE out[16];
  DWORD n = 0;
  WORD end = 0;
  ASSERT_EQ(ZySrvcZCGet(z_, out, 16, &n, &end), 0);
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(end, 1);
  // On an empty ring the reader's extent then reports the end with length 0.
  LPBYTE p;
  DWORD len = 9;
  ASSERT_EQ(ZySrvcZCGetExtent(z_, &p, &len, 4, INFINITE, &end), 0);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(end, 1);
}

TEST_F(Ring, CommitLongerThanTheExtentIsRefused) {
  Make(100);
  LPBYTE p;
  DWORD len;
  WORD end;
  EXPECT_EQ(ZySrvcZCPutCommit(z_, 1, 0), 2);  // nothing handed out yet
  ASSERT_EQ(ZySrvcZCPutExtent(z_, &p, &len, 10, 0), 0);
  ASSERT_EQ(len, 10u);
  EXPECT_EQ(ZySrvcZCPutCommit(z_, 11, 0), 2);  // room for it, but not handed out
  EXPECT_EQ(ZySrvcZCCount(z_), 0u);
  EXPECT_EQ(ZySrvcZCPutCommit(z_, 4, 0), 0);
  EXPECT_EQ(ZySrvcZCPutCommit(z_, 7, 0), 2);  // 6 of the extent remain
  EXPECT_EQ(ZySrvcZCPutCommit(z_, 6, 0), 0);
  EXPECT_EQ(ZySrvcZCPutCommit(z_, 1, 0), 2);
  EXPECT_EQ(ZySrvcZCCount(z_), 10u);

  EXPECT_EQ(ZySrvcZCGetCommit(z_, 1), 2);  // the reader has no extent yet
  ASSERT_EQ(ZySrvcZCGetExtent(z_, &p, &len, 3, 0, &end), 0);
  ASSERT_EQ(len, 3u);
  EXPECT_EQ(ZySrvcZCGetCommit(z_, 4), 2);
  EXPECT_EQ(ZySrvcZCGetCommit(z_, 3), 0);
  EXPECT_EQ(ZySrvcZCCount(z_), 7u);
  EXPECT_EQ(ZySrvcZCGetCommit(z_, 0), 0);
}

TEST_F(Ring, ShortWaitGivesShortExtent) {
  Make(64);
  LPBYTE p;
  DWORD len = 7;
  WORD end = 7;
  ASSERT_EQ(ZySrvcZCGetExtent(z_, &p, &len, 16, 50, &end), 0);  // 50 ms on the scaled clock
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(end, 0);
  const BYTE data[5] = {};
  PutBytes(data, 5);
  ASSERT_EQ(ZySrvcZCGetExtent(z_, &p, &len, 16, 50, &end), 0);
  EXPECT_EQ(len, 5u);
}

// A reader whose writer is slow stops watching the ring before it sleeps
// (its budget of pause rounds falls to none, or next to none should a
// loaded machine make one sleep short), and every block still reaches it; a
// look that may not wait leaves the budget as it was.
TEST_F(Ring, AReaderOfASlowWriterStopsWatching) {
  Make(64);
  EXPECT_EQ(z_->ReaderSpin, 4000);
  EXPECT_EQ(z_->WriterSpin, 4000);
  LPBYTE p;
  DWORD len;
  WORD end;
  ASSERT_EQ(ZySrvcZCGetExtent(z_, &p, &len, 16, 0, &end), 0);  // a look at an empty ring
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(z_->ReaderSpin, 4000);
  constexpr int kBlocks = 12;
  std::thread writer([&] {
    const BYTE data[16] = {};
    for (int i = 0; i < kBlocks; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // far longer than a watch
      EXPECT_EQ(ZySrvcZCPut(z_, data, 16, i == kBlocks - 1 ? 1 : 0), 0);
    }
  });
  DWORD got = 0;
  for (end = 0; !end;) {
    ASSERT_EQ(ZySrvcZCGetExtent(z_, &p, &len, 16, INFINITE, &end), 0);
    got += len;
    ASSERT_EQ(ZySrvcZCGetCommit(z_, len), 0);
  }
  writer.join();
  EXPECT_EQ(got, 16u * kBlocks);
  EXPECT_LE(z_->ReaderSpin, 64) << "each long sleep quarters the budget";
  EXPECT_EQ(z_->WriterSpin, 4000) << "the writer never waited";
}

TEST_F(Ring, AbortWakesBlockedSidesAndResetReopens) {
  Make(32);
  const BYTE data[8] = {};
  PutBytes(data, 8);
  std::atomic<int> readerResult{-1};
  std::thread reader([&] {
    LPBYTE p;
    DWORD len;
    WORD end;
    readerResult = ZySrvcZCGetExtent(z_, &p, &len, 16, INFINITE, &end);  // 8 held, 16 wanted: waits
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(readerResult.load(), -1);
  ASSERT_EQ(ZySrvcZCAbort(z_), 0);
  reader.join();
  EXPECT_EQ(readerResult.load(), 6);

  LPBYTE p;
  DWORD len;
  WORD end;
  EXPECT_EQ(ZySrvcZCGetExtent(z_, &p, &len, 1, 0, &end), 6);  // also when data is held
  EXPECT_EQ(ZySrvcZCPutExtent(z_, &p, &len, 1, 0), 6);
  BYTE out[4];
  EXPECT_EQ(ZySrvcZCGet(z_, out, 4, &len, &end), 6);
  EXPECT_EQ(ZySrvcZCPut(z_, data, 4, 0), 6);

  ASSERT_EQ(ZySrvcZCReset(z_), 0);
  EXPECT_EQ(ZySrvcZCCount(z_), 0u);
  PutBytes(data, 8, 1);
  ASSERT_EQ(ZySrvcZCGetExtent(z_, &p, &len, 8, 0, &end), 0);
  EXPECT_EQ(len, 8u);
  EXPECT_EQ(end, 1);
}

TEST_F(Ring, AbortWakesBlockedWriter) {
  Make(4);
  const BYTE data[4] = {};
  PutBytes(data, 4);
  std::atomic<int> writerResult{-1};
  std::thread writer([&] { writerResult = ZySrvcZCPut(z_, data, 4, 1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(writerResult.load(), -1);
  ASSERT_EQ(ZySrvcZCAbort(z_), 0);
  writer.join();
  EXPECT_EQ(writerResult.load(), 6);
}

TEST_F(Ring, CopyingReadStopsAtEndOfData) {
  Make(256);
  std::vector<BYTE> data(60);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i);
  ASSERT_EQ(ZySrvcZCPut(z_, data.data(), 60, 1), 0);
  std::vector<BYTE> out(100);
  DWORD n = 0;
  WORD end = 0;
  ASSERT_EQ(ZySrvcZCGet(z_, out.data(), 100, &n, &end), 0);
  EXPECT_EQ(n, 60u);
  EXPECT_EQ(end, 1);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
}

TEST_F(Ring, EmptyCopyingWriteSetsNoEndOfData) {
  Make(8);
  const BYTE b = 0;
  EXPECT_EQ(ZySrvcZCPut(z_, &b, 0, 1), 0);
  LPBYTE p;
  DWORD len;
  EXPECT_EQ(ZySrvcZCPutExtent(z_, &p, &len, 1, 0), 0);  // still open for writing
}

TEST_F(Ring, CopyingWriteLargerThanTheRing) {
  Make(1000);
  std::vector<BYTE> data(25000);
  std::mt19937 rng(7);
  for (BYTE& b : data) b = static_cast<BYTE>(rng());
  std::vector<BYTE> got;
  int endSeen = 0;
  bool endEarly = false;
  std::thread reader([&] {
    for (;;) {
      LPBYTE p;
      DWORD len;
      WORD end = 0;
      if (ZySrvcZCGetExtent(z_, &p, &len, 333, INFINITE, &end) != 0) return;
      got.insert(got.end(), p, p + len);
      ZySrvcZCGetCommit(z_, len);
      if (end) {
        ++endSeen;
        endEarly = got.size() != data.size();
        return;
      }
    }
  });
  ASSERT_EQ(ZySrvcZCPut(z_, data.data(), static_cast<DWORD>(data.size()), 1), 0);
  reader.join();
  EXPECT_EQ(endSeen, 1);
  EXPECT_FALSE(endEarly);
  EXPECT_EQ(got, data);
}

// Single-threaded run of random extents and commits (time-out 0) against a
// model of the ring's indices, count and end of data.
TEST_F(Ring, RandomisedAgainstModel) {
  for (DWORD size : {1u, 7u, 10u, 64u, 1000u}) {
    SCOPED_TRACE(size);
    if (z_) ZySrvcZCDestroy(z_);
    z_ = nullptr;
    Make(size);
    std::mt19937 rng(size);
    DWORD put = 0, get = 0, count = 0, putExt = 0, getExt = 0;
    bool ended = false;
    BYTE nextOut = 0, nextIn = 0;
    auto pick = [&](DWORD hi) { return std::uniform_int_distribution<DWORD>(0, hi)(rng); };
    for (int step = 0; step < 4000; ++step) {
      LPBYTE p = nullptr;
      DWORD len = 0;
      WORD end = 0;
      switch (pick(4)) {
        case 0: {  // writer's extent
          DWORD want = pick(size + 3);
          WORD st = ZySrvcZCPutExtent(z_, &p, &len, want, 0);
          if (ended) {
            EXPECT_EQ(st, 5);
            break;
          }
          ASSERT_EQ(st, 0);
          DWORD expect = std::min({want, size - put, size - count});
          ASSERT_EQ(len, expect);
          ASSERT_EQ(p, z_->Buffer + put);
          putExt = len;
          break;
        }
        case 1: {  // writer's commit, sometimes too long, sometimes the last
          DWORD n = pick(putExt + 1);
          WORD last = pick(40) == 0;
          WORD st = ZySrvcZCPutCommit(z_, n, last);
          if (n > putExt || n > size - count) {
            ASSERT_EQ(st, 2);
            break;
          }
          if (ended) {
            ASSERT_EQ(st, 5);
            break;
          }
          ASSERT_EQ(st, 0);
          for (DWORD i = 0; i < n; ++i) z_->Buffer[(put + i) % size] = nextOut++;
          put = (put + n) % size;
          count += n;
          putExt -= n;
          ended = last;
          break;
        }
        case 2: {  // reader's extent
          DWORD want = pick(size + 3);
          ASSERT_EQ(ZySrvcZCGetExtent(z_, &p, &len, want, 0, &end), 0);
          DWORD expect = std::min({want, size - get, count});
          ASSERT_EQ(len, expect);
          ASSERT_EQ(p, z_->Buffer + get);
          ASSERT_EQ(end, ended && len == count ? 1 : 0);
          getExt = len;
          break;
        }
        default: {  // reader's commit
          DWORD n = pick(getExt + 1);
          WORD st = ZySrvcZCGetCommit(z_, n);
          if (n > getExt) {
            ASSERT_EQ(st, 2);
            break;
          }
          ASSERT_EQ(st, 0);
          for (DWORD i = 0; i < n; ++i) ASSERT_EQ(z_->Buffer[(get + i) % size], nextIn++);
          get = (get + n) % size;
          count -= n;
          getExt -= n;
          break;
        }
      }
      ASSERT_EQ(ZySrvcZCCount(z_), count);
      if (ended && count == 0) {  // start the next stream
        ASSERT_EQ(ZySrvcZCReset(z_), 0);
        put = get = putExt = getExt = 0;
        ended = false;
      }
    }
  }
}

// A writer and a reader with random extents, commits and time-outs; a third
// thread may abort. Every byte arrives once and in order, the end flag comes
// exactly with the last byte, and an abort ends both sides with 6.
TEST_F(Ring, RandomisedTwoThreads) {
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    if (z_) ZySrvcZCDestroy(z_);
    z_ = nullptr;
    const DWORD size = round % 2 ? 97 : 4096;
    Make(size);
    const bool abortRound = round % 3 == 2;
    const DWORD total = 200000;
    std::atomic<bool> writerFailed{false};
    std::atomic<int> writerStatus{0}, readerStatus{0};
    std::vector<BYTE> got;
    got.reserve(total);
    int endSeen = 0;
    std::thread writer([&] {
      std::mt19937 rng(round * 2 + 1);
      DWORD sent = 0;
      while (sent < total) {
        LPBYTE p;
        DWORD len;
        DWORD want = std::uniform_int_distribution<DWORD>(1, size + 10)(rng);
        DWORD timeout = rng() % 4 == 0 ? 0 : INFINITE;
        WORD st = ZySrvcZCPutExtent(z_, &p, &len, std::min(want, total - sent), timeout);
        if (st != 0) {
          writerStatus = st;
          return;
        }
        DWORD n = len ? std::uniform_int_distribution<DWORD>(len / 2, len)(rng) : 0;
        for (DWORD i = 0; i < n; ++i) p[i] = static_cast<BYTE>((sent + i) * 31 + 7);
        sent += n;
        if (ZySrvcZCPutCommit(z_, n, sent == total) != 0) writerFailed = true;
      }
      if (ZySrvcZCPutCommit(z_, 0, 1) != 5) writerFailed = true;  // end of data is set only once
    });
    std::thread reader([&] {
      std::mt19937 rng(round * 2 + 2);
      for (;;) {
        LPBYTE p;
        DWORD len;
        WORD end = 0;
        DWORD want = std::uniform_int_distribution<DWORD>(1, size + 10)(rng);
        DWORD timeout = rng() % 4 == 0 ? 0 : INFINITE;
        WORD st = ZySrvcZCGetExtent(z_, &p, &len, want, timeout, &end);
        if (st != 0) {
          readerStatus = st;
          return;
        }
        DWORD n = end ? len : (len ? std::uniform_int_distribution<DWORD>(0, len)(rng) : 0);
        got.insert(got.end(), p, p + n);
        ZySrvcZCGetCommit(z_, n);
        if (end) {
          ++endSeen;
          return;
        }
      }
    });
    std::thread aborter;
    if (abortRound) {
      aborter = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::microseconds(500 * round));
        ZySrvcZCAbort(z_);
      });
      aborter.join();
    }
    writer.join();
    reader.join();
    EXPECT_FALSE(writerFailed.load());
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i], static_cast<BYTE>(i * 31 + 7)) << "byte " << i;
    }
    if (endSeen) {
      EXPECT_EQ(got.size(), total);
      EXPECT_EQ(readerStatus.load(), 0);
    } else {
      EXPECT_TRUE(abortRound);
      EXPECT_EQ(readerStatus.load(), 6);
    }
    EXPECT_LE(endSeen, 1);
    if (writerStatus.load() != 0) {
      EXPECT_EQ(writerStatus.load(), 6);
    }
  }
}

}  // namespace
