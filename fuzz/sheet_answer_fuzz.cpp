// Fuzz target: the remote configuration sheet's answer reader. Any bytes give rows or a refusal,
// never a crash, a hang or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "prompts/remote_sheet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<SheetRow> rows;
  parse_sheet_answer(std::string_view(reinterpret_cast<const char*>(data), size), rows);
  return 0;
}
