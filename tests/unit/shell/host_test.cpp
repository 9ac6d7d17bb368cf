// The host's signal connections, and the start of the toolkit without GL.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "host.hpp"

namespace shell {
namespace {

// The data each handler call received, in order.
std::vector<void*> seen;

void on_activate(GSimpleAction* /*action*/, GVariant* /*parameter*/, gpointer data) { seen.push_back(data); }

std::shared_ptr<Host> make_host() { return std::make_shared<Host>(Context{}, std::vector<Service>{}, nullptr); }

class HostSignals : public ::testing::Test {
 protected:
  void SetUp() override { seen.clear(); }
};

TEST_F(HostSignals, HandlersRunWithTheHostUntilItGoesThenNeverAgain) {
  GSimpleAction* first = g_simple_action_new("first", nullptr);
  GSimpleAction* second = g_simple_action_new("second", nullptr);
  auto host = make_host();
  void* address = host.get();
  host->connect(first, "activate", G_CALLBACK(on_activate));
  host->connect(second, "activate", G_CALLBACK(on_activate));
  // A handler of someone else on the same object stays.
  g_signal_connect(first, "activate", G_CALLBACK(on_activate), nullptr);

  g_action_activate(G_ACTION(first), nullptr);
  g_action_activate(G_ACTION(second), nullptr);
  EXPECT_EQ(seen, (std::vector<void*>{address, nullptr, address}));

  host.reset();
  seen.clear();
  g_action_activate(G_ACTION(first), nullptr);
  g_action_activate(G_ACTION(second), nullptr);
  EXPECT_EQ(seen, (std::vector<void*>{nullptr}));
  g_object_unref(first);
  g_object_unref(second);
}

TEST_F(HostSignals, AnObjectGoneBeforeTheHostIsLeftAlone) {
  auto host = make_host();
  GSimpleAction* gone = g_simple_action_new("gone", nullptr);
  GSimpleAction* kept = g_simple_action_new("kept", nullptr);
  host->connect(gone, "activate", G_CALLBACK(on_activate));
  host->connect(kept, "activate", G_CALLBACK(on_activate));
  // The host holds no reference: the object is finalized now.
  GWeakRef probe;
  g_weak_ref_init(&probe, gone);
  g_object_unref(gone);
  EXPECT_EQ(g_weak_ref_get(&probe), nullptr);
  g_weak_ref_clear(&probe);

  host.reset();
  g_action_activate(G_ACTION(kept), nullptr);
  EXPECT_TRUE(seen.empty());
  g_object_unref(kept);
}

// GTK and WebKit read these while they start; the games and programs started later must inherit
// the environment as the user left it.
TEST(StartWithoutGl, SetsItsVariablesForTheStartOnlyAndLeavesTheUsersOwn) {
  const char* names[] = {"GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_WEB_RENDER_DEVICE_FILE"};
  for (const char* name : names) ::unsetenv(name);
  ::setenv("GDK_GL", "always", 1);
  {
    StartWithoutGl start(WebViewOptions{});
    EXPECT_STREQ(std::getenv("GDK_GL"), "always");
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
    ASSERT_NE(std::getenv("WEBKIT_WEB_RENDER_DEVICE_FILE"), nullptr);
    EXPECT_NE(::access(std::getenv("WEBKIT_WEB_RENDER_DEVICE_FILE"), F_OK), 0);
  }
  EXPECT_STREQ(std::getenv("GDK_GL"), "always");
  EXPECT_EQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), nullptr);
  EXPECT_EQ(std::getenv("WEBKIT_WEB_RENDER_DEVICE_FILE"), nullptr);
  ::unsetenv("GDK_GL");
  // Composited through the GPU, WebKit and GTK keep their own set-up.
  {
    StartWithoutGl start(WebViewOptions{.hardware_acceleration = true});
    for (const char* name : names) EXPECT_EQ(std::getenv(name), nullptr) << name;
  }
}

}  // namespace
}  // namespace shell
