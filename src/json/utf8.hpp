#pragma once

#include <string>
#include <string_view>

namespace vorn::json {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Appends `text` as a JSON string literal: quotes, backslash and control
// characters escaped, everything else (including "/" and non-ASCII) raw.
void append_json_string(std::string& out, std::string_view text);

}  // namespace vorn::json
