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

/// Builds the document from the parser's events. The JSON pointer of the value being read is made
/// only when reading stops, from the open containers: each object's last key, each array's last element.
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
    // One lookup both finds a duplicate and makes the slot the value goes to.
    auto [it, inserted] = f.value->get_ref<json::object_t&>().try_emplace(std::move(k));  // k stays when it is a duplicate
    f.key = &it->first;
    if (!inserted) return fail("duplicate key \"" + k + "\"");
    member_ = &it->second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    next_element_ = true;  // in an array, the fault is in its next element
    std::string what = e.what();
    auto end = what.find("] ");
    return fail(end == std::string::npos ? what : what.substr(end + 2));
  }

  const std::string& message() const { return message_; }

  /// The pointer of the value where reading stopped.
  std::string pointer() const {
    std::string out;
    for (std::size_t i = 0; i < frames_.size(); ++i) {
      const Frame& f = frames_[i];
      if (f.value->is_object()) {
        if (f.key) append_pointer(out, *f.key);
        continue;
      }
      std::size_t size = f.value->size();
      bool innermost = i + 1 == frames_.size();
      if (innermost && next_element_) append_pointer(out, std::to_string(size));
      else if (size > 0) append_pointer(out, std::to_string(size - 1));
    }
    return out;
  }

 private:
  struct Frame {
    json* value;
    const std::string* key = nullptr;  // of the member read last, in an object
  };

  // The slot the next value goes to.
  json* slot() {
    if (frames_.empty()) return &root_;
    Frame& f = frames_.back();
    if (f.value->is_object()) return member_;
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
    frames_.push_back(Frame{v});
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
  json* member_ = nullptr;  // the slot of the object member whose key was read last
  bool next_element_ = false;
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
    std::string pointer = reader.pointer();
    error = std::string(file) + ": " + (pointer.empty() ? std::string("/") : pointer) + ": " +
            (message.empty() ? std::string("not valid JSON") : message);
    return false;
  }
  out = std::move(root);
  return true;
}

}  // namespace engine
