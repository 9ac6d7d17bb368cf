// HTTPS: full verification always; tests hand in their own authority.

#include "fixture.hpp"

namespace download_test {
namespace {

using vorn::Error;
using vorn::download::fetch_archive;

// Each test gets freshly made certificates in its scratch folder. The tests read pki_ without
// checking, relying on the assert in SetUp.
class Tls : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    // If the base setup failed fatally, making certificates is skipped, and gtest does not run the
    // test body.
    if (HasFatalFailure()) return;
    pki_ = make_test_pki(scratch_.path());
    ASSERT_TRUE(pki_) << "openssl could not make the test certificates";
  }

  std::optional<TestPki> pki_;
};

TEST_F(Tls, ServerSignedByTheHandedInAuthorityIsAccepted) {
  AssetServer https({"--tls-cert", pki_->server_cert, "--tls-key", pki_->server_key});
  ASSERT_TRUE(https.base_url().starts_with("https://")) << https.base_url();
  ProgressLog log;
  auto archive = fetch_archive(https.base_url() + "/freeweekend/free-weekend-38.zip", log.sink(), {.ca_file = pki_->ca});
  ASSERT_TRUE(archive) << archive.error().message();
  const std::string expected = read_file(asset_root() / "freeweekend/free-weekend-38.zip");
  EXPECT_EQ(read_file(archive->path()), expected);
  ASSERT_FALSE(log.packets.empty());
  // The last progress report counts every byte of the archive.
  EXPECT_EQ(log.packets.back().packets, expected.size());
}

struct RefusedCase {
  const char* what;
  bool wrong_name;       // server presents a certificate for another host
  const char* ca;        // "test", "other" or "system"
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.what; }

class TlsRefused : public Tls, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(TlsRefused, NothingIsWritten) {
  const auto& c = GetParam();
  // A wrong-name case swaps both the certificate and its key.
  AssetServer https({"--tls-cert", c.wrong_name ? pki_->wrong_name_cert : pki_->server_cert, "--tls-key",
                     c.wrong_name ? pki_->wrong_name_key : pki_->server_key});
  ASSERT_FALSE(https.base_url().empty());
  vorn::http::ClientOptions options;
  // For "system" neither branch runs, and ca_file keeps its default.
  if (std::string_view(c.ca) == "test") options.ca_file = pki_->ca;
  if (std::string_view(c.ca) == "other") options.ca_file = pki_->other_ca;
  const std::string target = https.base_url() + "/freeweekend/free-weekend-38.zip";
  ProgressLog log;
  auto archive = fetch_archive(target, log.sink(), options);
  ASSERT_FALSE(archive);
  // All three refusals are expected to give the same message text.
  EXPECT_EQ(archive.error(), Error::http("error sending request for url (" + target + ")"));
  EXPECT_TRUE(log.packets.empty());
  // A refused connection leaves nothing in the download folder.
  EXPECT_TRUE(list_folder(tmp_).empty());
}

INSTANTIATE_TEST_SUITE_P(Certificates, TlsRefused,
                         ::testing::Values(RefusedCase{"wrong host name", true, "test"},
                                           RefusedCase{"unknown authority", false, "other"},
                                           RefusedCase{"system certificates only", false, "system"}),
                         [](const auto& info) {
                           // "wrong host name" becomes "wrong_host_name", since gtest parameter
                           // names may only hold letters, digits and underscores.
                           std::string name = info.param.what;
                           for (char& ch : name) {
                             if (ch == ' ') ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace download_test
