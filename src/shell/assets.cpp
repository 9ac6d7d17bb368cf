/*
 * Finds embedded page assets by path and serves them. A request path is normalized to a key with a
 * leading slash and tried against several fallbacks. Its extension picks a MIME type, and the
 * Brotli data of a found asset is expanded to its recorded original size.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace shell {

const Asset* AssetTable::find(std::string_view key) const {
  auto it = std::ranges::find(assets_, key, &Asset::key);
  return it == assets_.end() ? nullptr : &*it;
}

const Asset* AssetTable::lookup(std::string_view path) const {
  std::string key(path);
  // Keys always start with '/', so "app.js" and "/app.js" find the same asset.
  if (key.empty() || key.front() != '/') key.insert(key.begin(), '/');
  std::string directory = key;
  if (directory.back() != '/') directory += '/';
  // Candidates are tried in order: the exact key, the key plus .html, the directory's index.html,
  // then the root /index.html. For "/docs" that is /docs, /docs.html, /docs/index.html and
  // /index.html.
  for (const std::string& candidate : {key, key + ".html", directory + "index.html", std::string("/index.html")}) {
    if (const Asset* asset = find(candidate)) return asset;
  }
  return nullptr;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  }};
  std::size_t dot = key.rfind('.');
  std::size_t slash = key.rfind('/');
  // A dot counts only when it comes after the last slash, so "/v1.2/readme" has no extension. The
  // comparison is done on a lowercased copy, so ".PNG" matches ".png".
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string extension(key.substr(dot));
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [ext, type] : types) {
      if (ext == extension) return type;
    }
  }
  return "application/octet-stream";
}

std::optional<std::vector<std::uint8_t>> decompress(const Asset& asset) {
  std::vector<std::uint8_t> out(asset.original_size);
  std::size_t out_size = out.size();
  // An empty file compresses to a one-byte stream; the decoder still wants a non-null buffer.
  std::uint8_t dummy = 0;
  BrotliDecoderResult result =
      BrotliDecoderDecompress(asset.size, asset.data, &out_size, out.empty() ? &dummy : out.data());
  // A stream that decodes to a length other than the recorded one is rejected as well as one that
  // fails to decode.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.original_size) return std::nullopt;
  return out;
}

}  // namespace shell
