// Proxies come from the environment, upper-case names included.

#include "fixture.hpp"

namespace download_test {
namespace {

using vorn::http::proxy_from_environment;

// env lists variables set on top of the cleared environment. proxy is the expected result, where
// an empty string means no proxy is used.
struct ProxyCase {
  std::vector<std::pair<const char*, const char*>> env;
  const char* url;
  const char* proxy;
};

void PrintTo(const ProxyCase& c, std::ostream* os) {
  for (const auto& [name, value] : c.env) *os << name << "=" << value << " ";
  *os << c.url;
}

class ProxyChoice : public DownloadTest, public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(ProxyChoice, PicksTheVariableForTheScheme) {
  // Each set_env stacks on top of the fixture's clearing, so only the listed variables exist
  // during the lookup.
  for (const auto& [name, value] : GetParam().env) set_env(name, std::string(value));
  EXPECT_EQ(proxy_from_environment(GetParam().url), GetParam().proxy);
}

INSTANTIATE_TEST_SUITE_P(
    Variables, ProxyChoice,
    ::testing::Values(ProxyCase{{}, "https://assets.example/x.zip", ""},
                      ProxyCase{{{"HTTPS_PROXY", "http://upper:1"}}, "https://assets.example/x.zip", "http://upper:1"},
                      ProxyCase{{{"https_proxy", "http://lower:1"}}, "https://assets.example/x.zip", "http://lower:1"},
                      ProxyCase{{{"https_proxy", "http://lower:1"}, {"HTTPS_PROXY", "http://upper:1"}},
                                "https://assets.example/x.zip", "http://lower:1"},
                      ProxyCase{{{"HTTP_PROXY", "http://upper:1"}}, "http://assets.example/x.zip", "http://upper:1"},
                      ProxyCase{{{"http_proxy", "http://lower:1"}}, "http://assets.example/x.zip", "http://lower:1"},
                      // Each scheme has its own variable.
                      ProxyCase{{{"HTTP_PROXY", "http://plain:1"}}, "https://assets.example/x.zip", ""},
                      ProxyCase{{{"HTTPS_PROXY", "http://secure:1"}}, "http://assets.example/x.zip", ""},
                      ProxyCase{{{"HTTP_PROXY", "http://plain:1"}, {"HTTPS_PROXY", "http://secure:1"}},
                                "HTTPS://assets.example/x.zip", "http://secure:1"},
                      ProxyCase{{{"ALL_PROXY", "socks5://all:1"}}, "https://assets.example/x.zip", "socks5://all:1"},
                      ProxyCase{{{"all_proxy", "socks5://all:1"}, {"HTTPS_PROXY", "http://secure:1"}},
                                "https://assets.example/x.zip", "http://secure:1"},
                      ProxyCase{{{"HTTPS_PROXY", ""}, {"ALL_PROXY", "http://all:1"}}, "https://assets.example/x.zip",
                                "http://all:1"},
                      // In a CGI script HTTP_PROXY may come from a request header and is not used.
                      ProxyCase{{{"HTTP_PROXY", "http://upper:1"}, {"REQUEST_METHOD", "GET"}},
                                "http://assets.example/x.zip", ""}));

// The asset server answers a proxy-form request with "proxied <address>".
class ThroughProxy : public DownloadTest, public ::testing::WithParamInterface<const char*> {};

// The host ends in .invalid and cannot resolve, so a body of "proxied <target>" proves the request
// went to the asset server acting as proxy.
TEST_P(ThroughProxy, RequestGoesToTheProxy) {
  set_env(GetParam(), server_->base_url());
  const std::string target = "http://assets.example.invalid/freeweekend/free-weekend-38.zip";
  auto archive = vorn::download::fetch_archive(target, {}, {});
  ASSERT_TRUE(archive) << archive.error().message();
  EXPECT_EQ(read_file(archive->path()), "proxied " + target);
}

// The target is plain http, so these are the variables that can apply to it.
INSTANTIATE_TEST_SUITE_P(Variables, ThroughProxy, ::testing::Values("HTTP_PROXY", "http_proxy", "ALL_PROXY"));

TEST_P(ThroughProxy, NoProxyListIsHonoured) {
  // The proxy is a closed port: only a direct request can succeed.
  set_env(GetParam(), "http://127.0.0.1:1");
  // Both spellings are cleared before each pass, because a value set in the earlier pass would
  // otherwise still be in force.
  for (const char* no_proxy : {"NO_PROXY", "no_proxy"}) {
    SCOPED_TRACE(no_proxy);
    set_env("NO_PROXY", std::nullopt);
    set_env("no_proxy", std::nullopt);
    set_env(no_proxy, "example.org,127.0.0.1");
    auto archive = vorn::download::fetch_archive(url("/test/body?size=10"), {}, {});
    ASSERT_TRUE(archive) << archive.error().message();
    EXPECT_EQ(read_file(archive->path()), pattern(10));
  }
}

// Port 1 is closed, so connecting fails. The expected message names the target url, not the proxy
// address.
TEST_F(DownloadTest, UnreachableProxyIsASendingError) {
  set_env("HTTP_PROXY", "http://127.0.0.1:1");
  const std::string target = url("/test/body?size=10");
  auto archive = vorn::download::fetch_archive(target, {}, {});
  ASSERT_FALSE(archive);
  EXPECT_EQ(archive.error(), vorn::Error::http("error sending request for url (" + target + ")"));
}

}  // namespace
}  // namespace download_test
