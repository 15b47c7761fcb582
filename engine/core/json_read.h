#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace engine {

/// Deepest nesting of arrays and objects that `read_json` accepts.
inline constexpr int kMaxJsonDepth = 256;

/// Parses JSON text that comes from outside the program (scene and template files, settings,
/// downloaded answers) without throwing. Syntax errors, numbers out of range, duplicate keys and
/// nesting deeper than kMaxJsonDepth return false with `error` set to "FILE: POINTER: message",
/// POINTER being the JSON pointer of the value where reading stopped ("/" for the top).
bool read_json(std::string_view text, std::string_view file, nlohmann::json& out, std::string& error);

/// Appends "/" and `token` to a JSON pointer, escaping '~' and '/' as the pointer syntax asks.
void append_pointer(std::string& pointer, std::string_view token);

}  // namespace engine
