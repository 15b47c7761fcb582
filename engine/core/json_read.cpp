#include "engine/core/json_read.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

namespace engine {

using json = nlohmann::json;

void append_pointer(std::string& pointer, std::string_view token) {
  pointer += '/';
  for (std::size_t at = 0;;) {
    std::size_t special = token.find_first_of("~/", at);
    pointer.append(token.substr(at, special - at));
    if (special == std::string_view::npos) return;
    pointer += token[special] == '~' ? "~0" : "~1";
    at = special + 1;
  }
}

namespace {

/// Builds the document from the parser's events, keeping the JSON pointer of the current value
/// in one string that grows and shrinks with the nesting.
class Reader {
 public:
  explicit Reader(json& root) : root_(root) {}

  bool null() { return put(json(nullptr)); }
  bool boolean(bool v) { return put(json(v)); }
  bool number_integer(json::number_integer_t v) { return put(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return put(json(v)); }
  bool string(json::string_t& v) { return put(json(std::move(v))); }
  bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json::string_t& k) {
    Frame& f = frames_.back();
    path_.resize(f.length);
    append_pointer(path_, k);
    // One lookup both finds a duplicate and makes the slot the value goes to.
    auto [it, inserted] = f.value->get_ref<json::object_t&>().try_emplace(std::move(k));  // k stays when it is a duplicate
    if (!inserted) return fail("duplicate key \"" + k + "\"");
    member_ = &it->second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (!frames_.empty() && frames_.back().value->is_array()) {
      // The fault is in the array's next element.
      path_.resize(frames_.back().length);
      append_pointer(path_, std::to_string(frames_.back().value->size()));
    }
    std::string what = e.what();
    auto end = what.find("] ");
    return fail(end == std::string::npos ? what : what.substr(end + 2));
  }

  const std::string& message() const { return message_; }
  const std::string& pointer() const { return path_; }

 private:
  struct Frame {
    json* value;
    std::size_t length;  // of the pointer to this container
  };

  // The slot the next value goes to; the pointer then names it.
  json* slot() {
    if (frames_.empty()) return &root_;
    Frame& f = frames_.back();
    if (f.value->is_object()) return member_;
    path_.resize(f.length);
    append_pointer(path_, std::to_string(f.value->size()));
    f.value->push_back(json());
    return &f.value->back();
  }

  bool put(json&& v) {
    *slot() = std::move(v);
    return true;
  }

  bool open(json::value_t type) {
    if (frames_.size() >= static_cast<std::size_t>(kMaxJsonDepth))
      return fail("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    json* v = slot();
    *v = json(type);
    frames_.push_back(Frame{v, path_.size()});
    return true;
  }

  bool close() {
    frames_.pop_back();
    return true;
  }

  bool fail(std::string message) {
    message_ = std::move(message);
    return false;
  }

  json& root_;
  std::vector<Frame> frames_;
  std::string path_;
  json* member_ = nullptr;  // the slot of the object member whose key was read last
  std::string message_;
};

}  // namespace

bool read_json(std::string_view text, std::string_view file, json& out, std::string& error) {
  json root;
  Reader reader(root);
  bool ok = false;
  std::string message;
  try {
    ok = json::sax_parse(text.begin(), text.end(), &reader);
    message = reader.message();
  } catch (const std::exception& e) {
    message = e.what();
  }
  if (!ok) {
    error = std::string(file) + ": " + (reader.pointer().empty() ? std::string("/") : reader.pointer()) + ": " +
            (message.empty() ? std::string("not valid JSON") : message);
    return false;
  }
  out = std::move(root);
  return true;
}

bool read_text_file(const std::filesystem::path& path, std::string& text, std::string& error) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    error = path.string() + ": is a folder, not a file";
    return false;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) {
    error = path.string() + ": " + std::strerror(errno);
    return false;
  }
  text.clear();
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) text.append(buffer, n);
  if (std::ferror(f.get())) {
    error = path.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace engine
