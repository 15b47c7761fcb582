#pragma once
// Percent-encoding of text for addresses: query values and SQLite file URIs.
#include <string>
#include <string_view>

namespace engine {

/// `text` with every byte but the unreserved characters (letters, digits, `- . _ ~`) and those in
/// `also_plain` written as `%XX`.
inline std::string percent_encode(std::string_view text, std::string_view also_plain = {}) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || also_plain.find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace engine
