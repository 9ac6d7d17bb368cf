#include "shell/events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

struct Page {
  shell::EventHub hub;
  std::vector<ordered_json> batches;
  void wait() {
    hub.wait([this](std::string batch) { batches.push_back(ordered_json::parse(batch)); });
  }
};

TEST(EventHub, DeliversToEveryListenerOfTheName) {
  Page page;
  auto a = page.hub.listen("download_progress", 11);
  auto b = page.hub.listen("download_progress", 12);
  page.hub.listen("other", 13);
  page.wait();
  page.hub.emit("download_progress", ordered_json::parse(R"({"totalSize":10,"packets":4})"));
  ASSERT_EQ(page.batches.size(), 1u);
  json payload = {{"totalSize", 10}, {"packets", 4}};
  EXPECT_EQ(json::parse(page.batches[0].dump()),
            json::array({
                {{"handler", 11}, {"message", {{"event", "download_progress"}, {"payload", payload}, {"id", a}}}},
                {{"handler", 12}, {"message", {{"event", "download_progress"}, {"payload", payload}, {"id", b}}}},
            }));
  // The message keys come in the order event, payload, id.
  EXPECT_EQ(page.batches[0][0]["message"].dump(),
            R"({"event":"download_progress","payload":{"totalSize":10,"packets":4},"id":0})");
}

TEST(EventHub, QueuesUntilThePageAsksAndKeepsOrder) {
  Page page;
  page.hub.listen("tick", 1);
  for (int i = 0; i < 5; ++i) page.hub.emit("tick", i);
  EXPECT_TRUE(page.batches.empty());
  EXPECT_EQ(page.hub.queued(), 5u);
  page.wait();
  ASSERT_EQ(page.batches.size(), 1u);
  ASSERT_EQ(page.batches[0].size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(page.batches[0][i]["message"]["payload"], i);
  // A waiter is used once: the next event waits for the next request.
  page.hub.emit("tick", 5);
  EXPECT_EQ(page.batches.size(), 1u);
  page.wait();
  EXPECT_EQ(page.batches.size(), 2u);
}

TEST(EventHub, UnlistenStopsDeliveryAndChecksTheName) {
  Page page;
  auto id = page.hub.listen("a", 1);
  EXPECT_FALSE(page.hub.unlisten("b", id));
  EXPECT_TRUE(page.hub.unlisten("a", id));
  EXPECT_FALSE(page.hub.unlisten("a", id));
  page.wait();
  page.hub.emit("a", nullptr);
  EXPECT_TRUE(page.batches.empty());
  EXPECT_EQ(page.hub.queued(), 0u);
}

TEST(EventHub, ResetForgetsTheOldPage) {
  Page page;
  page.hub.listen("a", 1);
  page.hub.emit("a", 1);
  page.wait();  // delivered at once
  page.wait();
  page.hub.reset();
  page.hub.emit("a", 2);  // nobody listens any more; the old waiter is gone too
  EXPECT_EQ(page.batches.size(), 1u);
  EXPECT_EQ(page.hub.listener_count(), 0u);
  EXPECT_EQ(page.hub.queued(), 0u);
}

TEST(EventNames, AllowedCharacters) {
  for (const char* name : {"download_progress", "shell://drag-drop", "a", "A-Z/0:9_"}) {
    EXPECT_TRUE(shell::valid_event_name(name)) << name;
  }
  for (const char* name : {"", "with space", "semi;colon", "quote\"", "dot.name", "ümlaut"}) {
    EXPECT_FALSE(shell::valid_event_name(name)) << name;
  }
}

}  // namespace
