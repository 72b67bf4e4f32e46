/*
 * Checks a ring buffer that passes log lines from several writing threads to one taker. Writers
 * put whole lines and are refused when there is no room; the taker receives the waiting lines
 * through a callback and thereby frees their space. The tests cover order and wrapping at the
 * ring's end, the size limits, and writers racing with the taker.
 */
#include "../logLineRing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
// One line copied out of the ring. It has two pieces when it ran over the ring's end and came as
// two separate ranges.
struct Taken
{
  std::string text;
  int pieces;
  bool scrambled;
};

std::vector<Taken> take_all(LogLineRing &ring)
{
  std::vector<Taken> out;
  ring.take([&](char *a, uint32_t na, char *b, uint32_t nb, bool scrambled) {
    out.push_back({std::string(a, na) + std::string(b, nb), nb ? 2 : 1, scrambled});
  });
  return out;
}
} // namespace

TEST(LogLineRing, LinesComeOutInOrderAlsoAcrossTheEnd)
{
  auto ring = std::make_unique<LogLineRing>();
  // 1100-byte lines take 18 blocks, which do not divide the ring: its end
  // falls inside one of them now and then.
  const std::string line(1100, 'x');
  int next = 0, wrapped = 0;
  for (int lap = 0; lap < 10; lap++)
  {
    for (int i = 0; i < 30; i++)
    {
      std::string text = std::to_string(next + i) + line;
      // Every second line carries the scramble flag, to show that flags stay with their own lines.
      ASSERT_TRUE(ring->put(text.data(), uint32_t(text.size()), i % 2 ? LogLineRing::FLAG_SCRAMBLE : 0));
    }
    for (const Taken &t : take_all(*ring))
    {
      EXPECT_EQ(t.text, std::to_string(next) + line);
      // A lap starts at a multiple of 30, so next % 30 is the index the line had in the put loop.
      EXPECT_EQ(t.scrambled, next % 30 % 2 == 1);
      wrapped += t.pieces == 2;
      next++;
    }
    EXPECT_FALSE(ring->holds_lines());
  }
  EXPECT_EQ(next, 300);
  EXPECT_GT(wrapped, 0);
}

TEST(LogLineRing, AFullRingOrAnOverlongLineIsRefusedAndTakingGivesSpaceBack)
{
  auto ring = std::make_unique<LogLineRing>();
  const std::string longest(LogLineRing::MAX_LINE, 'a');
  // The string's terminator makes the one byte beyond MAX_LINE readable, so the length alone is
  // what gets refused.
  EXPECT_FALSE(ring->put(longest.data(), LogLineRing::MAX_LINE + 1, 0));
  int fitted = 0;
  while (ring->put(longest.data(), uint32_t(longest.size()), 0))
    fitted++;
  EXPECT_EQ(fitted, 3); // four would need four headers more than the ring holds
  // The mark covers the three lines put so far; it counts as reached once they have been taken.
  const uint64_t mark = ring->put_mark();
  EXPECT_FALSE(ring->taken_up_to(mark));
  EXPECT_EQ(take_all(*ring).size(), 3u);
  EXPECT_TRUE(ring->taken_up_to(mark));
  EXPECT_TRUE(ring->put(longest.data(), uint32_t(longest.size()), 0));
}

TEST(LogLineRing, ConcurrentWritersLoseNoLineAndKeepEachOneWhole)
{
  auto ring = std::make_unique<LogLineRing>();
  constexpr int THREADS = 4, LINES = 20000;
  std::atomic<int> done{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < THREADS; t++)
    writers.emplace_back([&, t] {
      for (int i = 0; i < LINES; i++)
      {
        // Lengths vary so that headers land on every offset modulo 8.
        std::string text =
          std::to_string(t) + ":" + std::to_string(i) + ":" + std::string(size_t(i % 37), char('a' + t));
        // A refusal here means the ring is full, so the writer tries again until the taker has
        // made room; giving up would lose the line.
        while (!ring->put(text.data(), uint32_t(text.size()), 0))
          std::this_thread::yield();
      }
      done++;
    });
  std::vector<int> next(THREADS, 0);
  // Lines of different threads may mix, but those of one thread must arrive in the order it put
  // them. A failed ASSERT leaves only this lambda; take_all has already freed the space by then,
  // so the writers can still finish.
  auto check = [&] {
    for (const Taken &t : take_all(*ring))
    {
      // Reads a single digit, so THREADS must stay at ten or below.
      const int th = t.text[0] - '0';
      const size_t c1 = t.text.find(':'), c2 = t.text.find(':', c1 + 1);
      ASSERT_NE(c2, std::string::npos) << t.text;
      const int i = std::stoi(t.text.substr(c1 + 1, c2 - c1 - 1));
      ASSERT_EQ(i, next[th]) << "thread " << th;
      ASSERT_EQ(t.text.substr(c2 + 1), std::string(size_t(i % 37), char('a' + th)));
      next[th]++;
    }
  };
  while (done.load() < THREADS)
    check();
  for (std::thread &w : writers)
    w.join();
  // Lines put after the last pass of the loop are still in the ring, and this call collects them
  // before the totals are compared.
  check();
  for (int t = 0; t < THREADS; t++)
    EXPECT_EQ(next[t], LINES);
}
