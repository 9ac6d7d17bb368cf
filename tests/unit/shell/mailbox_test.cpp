/*
 * Tests Mailbox, which queues closures posted from any thread. It calls its wake callback once
 * when an idle mailbox gets work, and runs the queue in posting order when the main thread calls
 * drain.
 */
#include "shell/mailbox.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(Mailbox, WakesOncePerStretchAndRunsInOrder) {
  int wakes = 0;
  shell::Mailbox mailbox([&] { ++wakes; });
  std::vector<int> ran;
  for (int i = 0; i < 100; ++i) mailbox.post([&ran, i] { ran.push_back(i); });
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(ran.empty());
  mailbox.drain();
  ASSERT_EQ(ran.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[i], i);
  // Work posted while draining wakes again instead of being stranded.
  mailbox.post([&] { mailbox.post([&] { ran.push_back(-1); }); });
  EXPECT_EQ(wakes, 2);
  mailbox.drain();
  // The count reaching 3 inside drain shows that the inner post woke the main thread; the next
  // drain leaves -1 as the last value run.
  EXPECT_EQ(wakes, 3);
  mailbox.drain();
  EXPECT_EQ(ran.back(), -1);
}

TEST(Mailbox, PostsFromManyThreadsKeepEachThreadsOrder) {
  shell::Mailbox mailbox([] {});
  constexpr int threads = 4;
  constexpr int per_thread = 20000;
  std::vector<std::vector<int>> seen(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) mailbox.post([&seen, t, i] { seen[t].push_back(i); });
    });
  }
  // The "main thread" drains while the workers post.
  std::atomic<bool> done = false;
  // Drains concurrently with the posts, then once more after every worker has joined, so nothing
  // stays queued.
  std::thread main([&] {
    while (!done) {
      mailbox.drain();
      std::this_thread::yield();
    }
    mailbox.drain();
  });
  for (auto& worker : workers) worker.join();
  done = true;
  main.join();
  for (int t = 0; t < threads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(per_thread));
    for (int i = 0; i < per_thread; ++i) ASSERT_EQ(seen[t][i], i);
  }
}

}  // namespace
