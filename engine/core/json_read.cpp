#include "engine/core/json_read.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>
#include <type_traits>
#include <version>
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

/// Reads the plain JSON that the generated files hold straight into a document, several times faster
/// than nlohmann's lexer and parser: text in ASCII, strings without Unicode escapes, integers within 64
/// bits and floats within a double. It gives up (false) on everything else - other text, any fault,
/// duplicate keys, nesting deeper than kMaxJsonDepth - and the full reader (Reader) then reads the text
/// again, taking what JSON allows and naming what it does not. What it reads it reads as that reader
/// would: the same values of the same kinds (unsigned for integers from 0, signed below).
class QuickReader {
 public:
  /// `depth`: how deep in a larger text this one lies (the containers around it).
  explicit QuickReader(std::string_view text, int depth = 0)
      : at_(text.data()), end_(text.data() + text.size()), depth_(depth) {}

  bool read(json& out) {
    skip_space();
    if (!value(out, depth_)) return false;
    skip_space();
    return at_ == end_;
  }

 private:
  void skip_space() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }

  bool next_is(char c) {
    skip_space();
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }

  bool value(json& out, int depth) {
    if (at_ == end_) return false;
    switch (*at_) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't': return word("true", json(true), out);
      case 'f': return word("false", json(false), out);
      case 'n': return word("null", json(nullptr), out);
      default: return number(out);
    }
  }

  bool word(std::string_view w, json v, json& out) {
    if (static_cast<std::size_t>(end_ - at_) < w.size() || std::string_view(at_, w.size()) != w) return false;
    at_ += w.size();
    out = std::move(v);
    return true;
  }

  bool object(json& out, int depth) {
    if (depth > kMaxJsonDepth) return false;
    ++at_;  // '{'
    out = json(json::value_t::object);
    auto& members = out.get_ref<json::object_t&>();
    if (next_is('}')) return true;
    do {
      skip_space();
      std::string key;
      if (at_ == end_ || *at_ != '"' || !string(key) || !next_is(':')) return false;
      auto [it, inserted] = members.try_emplace(std::move(key));
      if (!inserted) return false;
      skip_space();
      if (!value(it->second, depth)) return false;
    } while (next_is(','));
    return next_is('}');
  }

  bool array(json& out, int depth) {
    if (depth > kMaxJsonDepth) return false;
    if (depth <= kSplitDepth && end_ - at_ > kSplitBytes && split_array(out, depth)) return true;
    ++at_;  // '['
    out = json(json::value_t::array);
    if (next_is(']')) return true;
    // The elements gather on a stack shared by every array being read, so that each array is made
    // at its size in one allocation rather than grown.
    const std::size_t first = elements_.size();
    do {
      skip_space();
      json element;
      if (!value(element, depth)) return false;
      elements_.push_back(std::move(element));
    } while (next_is(','));
    if (!next_is(']')) return false;
    out.get_ref<json::array_t&>().assign(std::make_move_iterator(elements_.begin() + static_cast<std::ptrdiff_t>(first)),
                                         std::make_move_iterator(elements_.end()));
    elements_.resize(first);
    return true;
  }

  // A large array near the top (a mode template's objects) is read in pieces on several threads.
  static constexpr int kSplitDepth = 2;
  static constexpr std::ptrdiff_t kSplitBytes = 256 * 1024;
  static constexpr std::size_t kSplitThreads = 4;

  /// Reads the array at `at_` in pieces on several threads when its text is large; false (with
  /// nothing read) when it is small or its elements cannot be told apart by their text alone (the
  /// reading one by one then finds whatever is wrong).
  bool split_array(json& out, int depth) {
    std::vector<std::string_view> spans;
    const char* close = element_spans(spans);
    if (!close || close - at_ <= kSplitBytes || spans.size() < 2) return false;
    std::vector<json> elements(spans.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> ok{true};
    auto work = [&] {
      for (std::size_t i; ok && (i = next++) < spans.size();)
        if (!QuickReader(spans[i], depth).read(elements[i])) ok = false;
    };
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < kSplitThreads; ++t) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;
      }
    }
    work();
    for (std::thread& t : helpers) t.join();
    if (!ok) return false;
    out = json(json::value_t::array);
    out.get_ref<json::array_t&>().assign(std::make_move_iterator(elements.begin()), std::make_move_iterator(elements.end()));
    at_ = close + 1;
    return true;
  }

  /// The text of each element of the array at `at_` (its opening bracket), found by brackets and
  /// quotes alone; the array's closing bracket, or null when the text ends first.
  const char* element_spans(std::vector<std::string_view>& spans) const {
    int open = 0;
    const char* from = at_ + 1;
    for (const char* p = from; p != end_; ++p) {
      switch (*p) {
        case '"':
          for (++p; p != end_ && *p != '"'; ++p)
            if (*p == '\\' && ++p == end_) return nullptr;
          if (p == end_) return nullptr;
          break;
        case '[':
        case '{': ++open; break;
        case ']':
        case '}':
          if (open > 0) {
            --open;
            break;
          }
          if (*p != ']') return nullptr;
          spans.emplace_back(from, static_cast<std::size_t>(p - from));
          return p;
        case ',':
          if (open > 0) break;
          spans.emplace_back(from, static_cast<std::size_t>(p - from));
          from = p + 1;
          break;
        default: break;
      }
    }
    return nullptr;
  }

  /// A string at `at_` (its opening quote), with the escapes of one character only.
  bool string(std::string& out) {
    const char* from = ++at_;
    for (;; ++at_) {
      if (at_ == end_) return false;
      const auto c = static_cast<unsigned char>(*at_);
      if (c == '"') break;
      if (c < 0x20 || c >= 0x80) return false;
      if (c != '\\') continue;
      out.append(from, at_);
      if (++at_ == end_) return false;
      switch (*at_) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: return false;
      }
      from = at_ + 1;
    }
    out.append(from, at_);
    ++at_;  // the closing quote
    return true;
  }

  static bool digit(const char* p, const char* end) { return p != end && *p >= '0' && *p <= '9'; }

  bool number(json& out) {
    const char* from = at_;
    const bool negative = *at_ == '-';
    if (negative) ++at_;
    if (!digit(at_, end_)) return false;
    if (*at_ == '0') ++at_;
    else while (digit(at_, end_)) ++at_;
    bool integer = true;
    if (at_ != end_ && *at_ == '.') {
      if (!digit(++at_, end_)) return false;
      while (digit(at_, end_)) ++at_;
      integer = false;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      if (++at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (!digit(at_, end_)) return false;
      while (digit(at_, end_)) ++at_;
      integer = false;
    }
    if (!integer) return take<json::number_float_t>(from, out);
    return negative ? take<json::number_integer_t>(from, out) : take<json::number_unsigned_t>(from, out);
  }

  /// The number from `from` to `at_` as a T; false when it is out of T's range.
  template <class T>
  bool take(const char* from, json& out) {
    T v{};
    if constexpr (std::is_floating_point_v<T>) {
      if (!read_float(from, v)) return false;
    } else {
      auto [end, ec] = std::from_chars(from, at_, v);
      if (ec != std::errc() || end != at_) return false;
    }
    out = v;
    return true;
  }

  /// The floating-point number from `from` to `at_`; false when it is out of range. Standard
  /// libraries without a floating-point from_chars (the browser build's) read it with strtod, which
  /// rounds the same way, as long as the C locale's decimal point is in force.
  bool read_float(const char* from, double& v) const {
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
    auto [end, ec] = std::from_chars(from, at_, v);
    return ec == std::errc() && end == at_;
#else
    char text[64];
    const auto length = static_cast<std::size_t>(at_ - from);
    if (length >= sizeof text || *std::localeconv()->decimal_point != '.') return false;
    std::memcpy(text, from, length);
    text[length] = '\0';
    char* end = nullptr;
    errno = 0;
    v = std::strtod(text, &end);
    return end == text + length && errno != ERANGE;
#endif
  }

  const char* at_;
  const char* end_;
  const int depth_;
  std::vector<json> elements_;  // of the arrays being read, innermost last
};

}  // namespace

bool read_json(std::string_view text, std::string_view file, json& out, std::string& error) {
  if (json quick; QuickReader(text).read(quick)) {
    out = std::move(quick);
    return true;
  }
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
