/*
 * Drives EventInbox, which holds events posted from any thread for the names the page listens to
 * and calls a wake callback. The tests show a wake when the page is waiting and something is held,
 * or when held text passes wake_above_bytes. After that there is no further wake until take()
 * hands over the held events.
 */
#include "shell/event_inbox.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using shell::EventInbox;

std::vector<std::string> payloads(const std::vector<EventInbox::Event>& events) {
  std::vector<std::string> out;
  for (const auto& event : events) out.push_back(event.payload_json);
  return out;
}

TEST(EventInbox, WakesOnlyWhileThePageWaitsAndOncePerTake) {
  int wakes = 0;
  EventInbox inbox([&] { ++wakes; });
  // Names must be listened to before posting, because posts for unlisted names are dropped.
  inbox.set_listened({"progress"});
  // Nobody waits: events are held without waking the main thread.
  for (int i = 0; i < 1000; ++i) inbox.post("progress", std::to_string(i));
  EXPECT_EQ(wakes, 0);
  // The page starts waiting with events held: one wake.
  inbox.set_page_waiting(true);
  EXPECT_EQ(wakes, 1);
  inbox.post("progress", "1000");
  // A repeated wait while the wake is already sent does not wake again; one wake covers everything
  // held until the next take.
  inbox.set_page_waiting(true);
  EXPECT_EQ(wakes, 1);
  auto taken = inbox.take();
  ASSERT_EQ(taken.size(), 1001u);
  EXPECT_EQ(taken.front().name, "progress");
  EXPECT_EQ(taken.front().payload_json, "0");
  EXPECT_EQ(taken.back().payload_json, "1000");
  // Still waiting (the batch went nowhere): the next post wakes again, once.
  inbox.post("progress", "a");
  inbox.post("progress", "b");
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(payloads(inbox.take()), (std::vector<std::string>{"a", "b"}));
  // The page took its batch and is busy with it.
  inbox.set_page_waiting(false);
  inbox.post("progress", "c");
  EXPECT_EQ(wakes, 2);
  // It asks again: what came meanwhile wakes at once.
  inbox.set_page_waiting(true);
  EXPECT_EQ(wakes, 3);
  EXPECT_EQ(payloads(inbox.take()), (std::vector<std::string>{"c"}));
}

TEST(EventInbox, EventsNobodyListensToAreDroppedWithoutAWake) {
  int wakes = 0;
  EventInbox inbox([&] { ++wakes; });
  inbox.set_page_waiting(true);
  inbox.post("progress", "1");
  EXPECT_EQ(wakes, 0);
  inbox.set_listened({"ended", "progress"});
  inbox.post("other", "2");
  inbox.post("progress", "3");
  inbox.post("ended", "4");
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(payloads(inbox.take()), (std::vector<std::string>{"3", "4"}));
  // The page stopped listening: what comes later goes nowhere.
  inbox.set_listened({});
  inbox.post("progress", "5");
  EXPECT_TRUE(inbox.take().empty());
  EXPECT_EQ(wakes, 1);
}

TEST(EventInbox, MuchHeldTextWakesEvenWithoutAWaitingPage) {
  int wakes = 0;
  EventInbox inbox([&] { ++wakes; });
  inbox.set_listened({"big"});
  const std::string payload(64 * 1024, 'x');
  std::size_t posted = 0;
  // Posts 64 KiB strings until the size threshold causes a wake. The assertion bounds the loop at
  // twice the threshold, so a missing wake fails the test instead of hanging it.
  while (wakes == 0) {
    inbox.post("big", "\"" + payload + "\"");
    ++posted;
    ASSERT_LE(posted * payload.size(), 2 * EventInbox::wake_above_bytes) << "never woke";
  }
  // Each post counts its name "big" (3 bytes) plus the quoted payload (size + 2), hence the +5.
  // The wake came only once that held text reached wake_above_bytes.
  EXPECT_GE(posted * (payload.size() + 5), EventInbox::wake_above_bytes);
  inbox.post("big", "1");
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(inbox.take().size(), posted + 1);
}

TEST(EventInbox, PostsFromManyThreadsKeepEachThreadsOrder) {
  std::atomic<int> wakes = 0;
  EventInbox inbox([&] { ++wakes; });
  // Each thread posts under its own name with counters as payloads, so each thread's order can be
  // checked after interleaved takes.
  inbox.set_listened({"0", "1", "2", "3"});
  inbox.set_page_waiting(true);
  constexpr int threads = 4;
  constexpr int per_thread = 20000;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) inbox.post(std::to_string(t), std::to_string(i));
    });
  }
  std::vector<std::vector<int>> seen(threads);
  std::atomic<bool> done = false;
  std::thread main([&] {
    auto take = [&] {
      for (const auto& event : inbox.take()) seen[std::stoi(event.name)].push_back(std::stoi(event.payload_json));
    };
    while (!done) {
      take();
      std::this_thread::yield();
    }
    take();
  });
  for (auto& worker : workers) worker.join();
  done = true;
  main.join();
  for (int t = 0; t < threads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(per_thread));
    for (int i = 0; i < per_thread; ++i) ASSERT_EQ(seen[t][i], i);
  }
  EXPECT_GE(wakes.load(), 1);
}

}  // namespace
