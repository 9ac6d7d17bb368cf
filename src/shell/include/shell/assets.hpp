#pragma once

// The compiled-in page files and how a request path finds one of them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// One page file, Brotli-compressed at build time.
struct Asset {
  std::string_view key;  // "/index.html"
  const std::uint8_t* data;
  std::size_t size;           // compressed size
  std::size_t original_size;  // size after decompression
};

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::span<const Asset> assets) : assets_(assets) {}

  // The asset answering `path` (already percent-decoded): the path itself, then path + ".html",
  // then path + "/index.html", then "/index.html". Nothing when even the last is missing.
  [[nodiscard]] const Asset* lookup(std::string_view path) const;
  [[nodiscard]] const Asset* find(std::string_view key) const;
  [[nodiscard]] std::size_t size() const { return assets_.size(); }

 private:
  std::span<const Asset> assets_;
};

// "text/html", "text/javascript", ... by the key's extension.
std::string_view content_type_for(std::string_view key);

// The asset's original bytes; nothing when the compressed data is damaged.
std::optional<std::vector<std::uint8_t>> decompress(const Asset& asset);

}  // namespace shell
