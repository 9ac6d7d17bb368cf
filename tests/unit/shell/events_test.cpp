#include "shell/events.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

struct Page {
  shell::EventHub hub;
  std::vector<std::string> batches;  // as the page receives them: JSON text
  void wait() {
    hub.wait([this](std::string batch) { batches.push_back(std::move(batch)); });
  }
  json batch(std::size_t i) const { return json::parse(batches.at(i)); }
};

TEST(EventHub, DeliversToEveryListenerOfTheName) {
  Page page;
  auto a = page.hub.listen("download_progress", 11);
  auto b = page.hub.listen("download_progress", 12);
  page.hub.listen("other", 13);
  page.wait();
  page.hub.emit("download_progress", R"({"totalSize":10,"packets":4})");
  ASSERT_EQ(page.batches.size(), 1u);
  json payload = {{"totalSize", 10}, {"packets", 4}};
  EXPECT_EQ(page.batch(0),
            json::array({
                {{"handler", 11}, {"message", {{"event", "download_progress"}, {"payload", payload}, {"id", a}}}},
                {{"handler", 12}, {"message", {{"event", "download_progress"}, {"payload", payload}, {"id", b}}}},
            }));
  // The message keys come in the order event, payload, id.
  EXPECT_EQ(ordered_json::parse(page.batches[0])[0]["message"].dump(),
            R"({"event":"download_progress","payload":{"totalSize":10,"packets":4},"id":0})");
  // Each listened name once, for the workers' inbox.
  EXPECT_EQ(page.hub.listened_events(), (std::vector<std::string>{"download_progress", "other"}));
  page.hub.unlisten("other", 2);
  EXPECT_EQ(page.hub.listened_events(), (std::vector<std::string>{"download_progress"}));
}

TEST(EventHub, PayloadTextReachesThePageUnchanged) {
  // Key order, number spelling and the full unsigned 64-bit range survive the trip.
  const std::string payload = R"({"totalSize":18446744073709551615,"packets":9007199254740993,"z":1,"a":[1.5e300,"\u00e9"]})";
  Page page;
  page.hub.listen("download_progress", 1);
  page.wait();
  page.hub.emit("download_progress", payload);
  ASSERT_EQ(page.batches.size(), 1u);
  EXPECT_NE(page.batches[0].find(R"("payload":)" + payload + R"(,"id":0})"), std::string::npos) << page.batches[0];
}

TEST(EventHub, QueuesUntilThePageAsksAndKeepsOrder) {
  Page page;
  page.hub.listen("tick", 1);
  for (int i = 0; i < 5; ++i) page.hub.emit("tick", std::to_string(i));
  EXPECT_TRUE(page.batches.empty());
  EXPECT_EQ(page.hub.queued(), 5u);
  page.wait();
  ASSERT_EQ(page.batches.size(), 1u);
  ASSERT_EQ(page.batch(0).size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(page.batch(0)[i]["message"]["payload"], i);
  // A waiter is used once: the next event waits for the next request.
  page.hub.emit("tick", "5");
  EXPECT_EQ(page.batches.size(), 1u);
  page.wait();
  EXPECT_EQ(page.batches.size(), 2u);
}

TEST(EventHub, ABurstOfManyThousandsArrivesWholeAndInOrder) {
  Page page;
  page.hub.listen("download_progress", 7);
  constexpr int total = 50000;
  int next = 0;
  // The page takes a batch now and then while the burst goes on.
  for (int i = 0; i < total; ++i) {
    page.hub.emit("download_progress", R"({"totalSize":50000,"packets":)" + std::to_string(i + 1) + "}");
    if (i % 997 == 0) page.wait();
  }
  page.wait();
  EXPECT_EQ(page.hub.queued(), 0u);
  EXPECT_EQ(page.hub.dropped(), 0u);
  for (std::size_t b = 0; b < page.batches.size(); ++b) {
    for (const json& delivery : page.batch(b)) {
      ASSERT_EQ(delivery["message"]["payload"]["packets"], ++next);
    }
  }
  EXPECT_EQ(next, total);
}

// An answer takes along the events queued before it, so it neither overtakes them nor waits for
// a page that may never ask for events again.
TEST(EventHub, QueuedEventsAreTakenWholeAndOnlyOnce) {
  Page page;
  page.hub.listen("tick", 1);
  EXPECT_EQ(page.hub.take_queued(), "");  // nothing queued: the answer goes alone

  page.hub.emit("tick", "1");
  page.hub.emit("tick", "2");
  const json taken = json::parse(page.hub.take_queued());
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0]["message"]["payload"], 1);
  EXPECT_EQ(taken[1]["message"]["payload"], 2);
  EXPECT_EQ(page.hub.queued(), 0u);
  EXPECT_EQ(page.hub.take_queued(), "");
  // What the answer took is not handed out again; what came after it is.
  page.hub.emit("tick", "3");
  page.wait();
  ASSERT_EQ(page.batches.size(), 1u);
  ASSERT_EQ(page.batch(0).size(), 1u);
  EXPECT_EQ(page.batch(0)[0]["message"]["payload"], 3);
}

// A request for events that is replaced still ends in a batch the page can read.
TEST(EventHub, AReplacedWaiterIsAnsweredWithAnEmptyBatch) {
  Page page;
  page.hub.listen("tick", 1);
  std::vector<std::string> first;
  page.hub.wait([&](std::string batch) { first.push_back(std::move(batch)); });
  page.wait();
  EXPECT_EQ(first, std::vector<std::string>{"[]"});
  page.hub.emit("tick", "1");
  EXPECT_EQ(first.size(), 1u);
  ASSERT_EQ(page.batches.size(), 1u);
  EXPECT_EQ(page.batch(0)[0]["message"]["payload"], 1);
}

// Whatever JSON.parse would refuse is refused before it can spoil a batch.
TEST(EventHub, RefusesPayloadsThePageCannotParse) {
  struct Case {
    std::string payload;
    bool accepted;
  } cases[] = {
      {R"({"totalSize":1,"packets":1})", true},
      {" [1, 2] ", true},
      {"\"\\u0000\"", true},  // an escaped NUL is fine
      {"\xEF\xBB\xBF{}", false},
      {std::string("{}\0", 3), false},
      {std::string("1\0 trailing text", 17), false},
      {std::string("\0", 1), false},
      {"{} {}", false},
      {"1 x", false},
      {"", false},
      {"{\"a\":}", false},
      {"\"\xFF\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.payload));
    EXPECT_EQ(shell::page_can_parse(c.payload), c.accepted);
    Page page;
    page.hub.listen("e", 1);
    EXPECT_EQ(page.hub.emit("e", c.payload), c.accepted);
    EXPECT_EQ(page.hub.queued(), c.accepted ? 1u : 0u);
    page.wait();
    // Every batch handed out parses as JSON.
    for (const auto& batch : page.batches) EXPECT_TRUE(json::accept(batch)) << batch;
  }
}

TEST(EventHub, APageThatStopsAskingIsBoundedAndTheDropIsCounted) {
  Page page;
  page.hub.listen("big", 1);
  const std::string payload = "\"" + std::string(1 << 20, 'x') + "\"";
  const std::size_t fits = shell::EventHub::max_queued_bytes / payload.size();
  for (std::size_t i = 0; i < fits + 10; ++i) page.hub.emit("big", payload);
  EXPECT_LE(page.hub.queued(), fits + 1);
  EXPECT_GE(page.hub.dropped(), 9u);
  // The oldest deliveries are kept; the page gets them when it asks again.
  page.wait();
  ASSERT_EQ(page.batches.size(), 1u);
  EXPECT_EQ(page.hub.dropped(), 0u);
  EXPECT_EQ(page.hub.queued(), 0u);
}

TEST(EventHub, UnlistenStopsDeliveryAndChecksTheName) {
  Page page;
  auto id = page.hub.listen("a", 1);
  EXPECT_FALSE(page.hub.unlisten("b", id));
  EXPECT_TRUE(page.hub.unlisten("a", id));
  EXPECT_FALSE(page.hub.unlisten("a", id));
  page.wait();
  page.hub.emit("a", "null");
  EXPECT_TRUE(page.batches.empty());
  EXPECT_EQ(page.hub.queued(), 0u);
}

TEST(EventHub, ResetForgetsTheOldPage) {
  Page page;
  page.hub.listen("a", 1);
  page.hub.emit("a", "1");
  page.wait();  // delivered at once
  page.wait();
  page.hub.reset();
  page.hub.emit("a", "2");  // nobody listens any more; the old waiter is gone too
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
