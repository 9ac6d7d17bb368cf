/*
 * Builds Brotli-compressed asset tables in memory and checks three things served pages rely on:
 * lookup resolving request paths through its fallbacks, decompress restoring and verifying the
 * bytes, and content_type_for choosing a MIME type from the key's extension.
 */
#include "shell/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

// Builds a table the way the packer does: each file compressed with Brotli.
class Table {
 public:
  // Appends one compressed entry and returns *this so calls chain. The Asset points into keys_ and
  // data_, so this Table must outlive every table or asset taken from it.
  Table& add(std::string key, const std::string& content) {
    keys_.push_back(std::move(key));
    // Capacity starts at Brotli's worst-case bound. size is in-out: the encoder reads the capacity
    // and writes back the real compressed length, which the resize then keeps.
    std::vector<std::uint8_t>& packed = data_.emplace_back(BrotliEncoderMaxCompressedSize(content.size()) + 16);
    std::size_t size = packed.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                                      reinterpret_cast<const std::uint8_t*>(content.data()), &size, packed.data()));
    packed.resize(size);
    assets_.push_back({keys_.back(), packed.data(), packed.size(), content.size()});
    return *this;
  }
  shell::AssetTable table() const { return shell::AssetTable(assets_); }
  std::vector<shell::Asset>& assets() { return assets_; }

 private:
  // Deques are used because push_back never moves existing elements. The key characters, even
  // short strings stored inline, and the buffers that earlier Assets point at therefore stay in
  // place as entries are added.
  std::deque<std::string> keys_;
  std::deque<std::vector<std::uint8_t>> data_;
  std::vector<shell::Asset> assets_;
};

std::string key_of(const shell::Asset* asset) { return asset == nullptr ? "(none)" : std::string(asset->key); }

// The cases show the order: exact key, then key plus ".html", then the folder's index.html, then
// "/index.html" for anything else, even a missing script. An empty path or one without its leading
// slash is treated as rooted.
TEST(AssetLookup, TriesPathThenHtmlThenIndexThenRootIndex) {
  Table files;
  files.add("/index.html", "root").add("/about.html", "about").add("/docs/index.html", "docs").add("/about", "raw");
  files.add("/assets/app.js", "js").add("/docs.html", "docs-page");
  shell::AssetTable table = files.table();
  struct Case {
    const char* path;
    const char* key;
  };
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/about", "/about"},  // the path itself wins over path + ".html"
      {"/about.html", "/about.html"},
      {"/docs", "/docs.html"},  // path + ".html" before path + "/index.html"
      {"/docs/", "/docs/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/instances", "/index.html"},
      {"/no/such/page", "/index.html"},
      {"/assets/missing.js", "/index.html"},
      {"assets/app.js", "/assets/app.js"},
  };
  for (const Case& c : cases) EXPECT_EQ(key_of(table.lookup(c.path)), c.key) << c.path;
}

// With no "/index.html" there is no last fallback, so an unknown path gives nullptr while exact
// keys still resolve.
TEST(AssetLookup, NothingWithoutRootIndex) {
  Table files;
  files.add("/app.js", "js");
  EXPECT_EQ(files.table().lookup("/instances"), nullptr);
  EXPECT_EQ(key_of(files.table().lookup("/app.js")), "/app.js");
}

TEST(AssetContent, DecompressesToTheOriginalBytes) {
  std::string big(200000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) % 251);
  Table files;
  files.add("/index.html", "<!doctype html><p>hello</p>").add("/empty.txt", "").add("/big.bin", big);
  shell::AssetTable table = files.table();
  for (const auto& [key, content] : {std::pair<std::string, std::string>{"/index.html", "<!doctype html><p>hello</p>"},
                                     {"/empty.txt", ""},
                                     {"/big.bin", big}}) {
    auto bytes = shell::decompress(*table.find(key));
    ASSERT_TRUE(bytes.has_value()) << key;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), content) << key;
  }
}

TEST(AssetContent, DamagedDataIsRefused) {
  Table files;
  files.add("/index.html", "some page content that compresses");
  shell::Asset asset = files.assets()[0];
  // Only the recorded size changes, so decompress must compare its output length with
  // original_size and not only check that the stream is valid.
  asset.original_size += 1;  // the table lies about the size
  EXPECT_FALSE(shell::decompress(asset).has_value());
  std::vector<std::uint8_t> garbage{0xff, 0x00, 0x13, 0x37};
  EXPECT_FALSE(shell::decompress({"/x", garbage.data(), garbage.size(), 10}).has_value());
}

// Extensions match regardless of case (/ICON.PNG), a dot in a directory name is not an extension,
// and an unknown or missing extension gives application/octet-stream.
TEST(ContentType, ByExtension) {
  struct Case {
    const char* key;
    const char* type;
  };
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-Ab12.js", "text/javascript"},
      {"/assets/style.css", "text/css"},
      {"/assets/card.png", "image/png"},
      {"/ICON.PNG", "image/png"},
      {"/logo.svg", "image/svg+xml"},
      {"/data.json", "application/json"},
      {"/README", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::content_type_for(c.key), c.type) << c.key;
}

}  // namespace
