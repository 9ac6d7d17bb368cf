#pragma once

// Our own inflater for Deflate64 ("enhanced deflate"), which no packaged library
// offers: deflate with a 64 KiB window, 16 extra bits on length code 285, and two
// more distance codes. With `enhanced` false it reads plain deflate, which lets
// tests check it against zlib.

#include <cstdint>
#include <span>

#include "zip/status.hpp"

namespace vorn::zip {

class Sink;

Status inflate64(std::span<const std::uint8_t> input, Sink& sink, bool enhanced = true);

}  // namespace vorn::zip
