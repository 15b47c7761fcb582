// Fuzz target: JSON text from any bytes. What the engine's reader accepts, nlohmann's own parser
// accepts too and reads to the same document (values and their kinds alike); the reader may refuse
// more (duplicate keys, deep nesting), never less.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/core/json_read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  nlohmann::json ours;
  std::string error;
  if (!engine::read_json(text, "fuzz.json", ours, error)) return 0;
  nlohmann::json theirs = nlohmann::json::parse(text, nullptr, false);
  if (theirs.is_discarded() || ours.dump() != theirs.dump()) std::abort();
  return 0;
}
