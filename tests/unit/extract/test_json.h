/*
 * Parses a JSON text into a tree of JsonValue nodes, each holding a type tag plus whichever of
 * boolean, number, text, items or fields that type uses. JsonParser keeps a reference to the
 * source string and a cursor into it. Parse calls the recursive Value, which looks at the first
 * non-blank character to pick the object, array, string, literal or number branch, and then
 * requires that only whitespace is left.
 */
#pragma once
// A small JSON reader for the test manifests: objects, arrays, strings (with
// \u escapes turned into UTF-8), integers, booleans and null.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct JsonValue {
  enum Type { Null, Bool, Number, String, Array, Object } type = Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> fields;

  bool IsNull() const { return type == Null; }
  // An absent key yields a shared static Null value instead of inserting one, so a chained lookup
  // such as v["a"]["b"] on a missing path ends in IsNull() rather than failing.
  const JsonValue& operator[](const std::string& key) const {
    static const JsonValue none;
    auto it = fields.find(key);
    return it == fields.end() ? none : it->second;
  }
  const JsonValue& operator[](size_t i) const { return items[i]; }
  size_t size() const { return items.size(); }
  // Truncates toward zero, so a stored 3.9 gives 3.
  int64_t Int() const { return static_cast<int64_t>(number); }
};

class JsonParser {
 public:
  // Only a reference is kept, so the string must outlive the parser and every call to Parse.
  explicit JsonParser(const std::string& s) : s_(s) {}
  // Fails on trailing content: for "1 2" Value reads 1, Skip stops at '2', and p_ is short of the
  // end. On failure out may already be partly filled.
  bool Parse(JsonValue& out) {
    bool ok = Value(out);
    Skip();
    return ok && p_ == s_.size();
  }

 private:
  void Skip() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\n' || s_[p_] == '\r' || s_[p_] == '\t')) p_++;
  }
  // std::string::compare takes at most n characters from p_, so a word cut off by the end of the
  // input does not match; the cursor moves only on a match.
  bool Literal(const char* word) {
    size_t n = std::char_traits<char>::length(word);
    if (s_.compare(p_, n, word) != 0) return false;
    p_ += n;
    return true;
  }
  // Encodes a code point as 1 to 4 UTF-8 bytes. For example, U+00E9 takes the two-byte branch:
  // 0xC0|(0xE9>>6) gives 0xC3 and 0x80|(0xE9&0x3F) gives 0xA9.
  static void PutUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  // Reads exactly four hex digits of either case and moves the cursor past them. For example,
  // "00e9" gives 0xE9. It fails when fewer than four characters remain or when one of them is not
  // a hex digit.
  bool Hex4(uint32_t& v) {
    if (p_ + 4 > s_.size()) return false;
    v = 0;
    for (int i = 0; i < 4; i++) {
      char c = s_[p_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }
  bool StringBody(std::string& out) {
    p_++;  // opening quote
    while (p_ < s_.size()) {
      char c = s_[p_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (p_ >= s_.size()) return false;
      char e = s_[p_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          uint32_t v;
          if (!Hex4(v)) return false;
          if (v >= 0xD800 && v < 0xDC00 && p_ + 6 <= s_.size() && s_[p_] == '\\' && s_[p_ + 1] == 'u') {
            p_ += 2;
            uint32_t low;
            if (!Hex4(low)) return false;
            v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
          }
          PutUtf8(out, v);
          break;
        }
        default: out += e; break;
      }
    }
    return false;
  }
  bool Value(JsonValue& v) {
    Skip();
    if (p_ >= s_.size()) return false;
    char c = s_[p_];
    if (c == '{') {
      v.type = JsonValue::Object;
      p_++;
      Skip();
      if (p_ < s_.size() && s_[p_] == '}') return ++p_, true;
      for (;;) {
        Skip();
        if (p_ >= s_.size() || s_[p_] != '"') return false;
        std::string key;
        if (!StringBody(key)) return false;
        Skip();
        if (p_ >= s_.size() || s_[p_++] != ':') return false;
        // The field is created in the map first and its value is parsed in place.
        if (!Value(v.fields[key])) return false;
        Skip();
        if (p_ < s_.size() && s_[p_] == ',') { p_++; continue; }
        if (p_ < s_.size() && s_[p_] == '}') return ++p_, true;
        return false;
      }
    }
    if (c == '[') {
      v.type = JsonValue::Array;
      p_++;
      Skip();
      if (p_ < s_.size() && s_[p_] == ']') return ++p_, true;
      for (;;) {
        // Each element is appended before it is parsed, so it is filled directly in the vector.
        v.items.emplace_back();
        if (!Value(v.items.back())) return false;
        Skip();
        if (p_ < s_.size() && s_[p_] == ',') { p_++; continue; }
        if (p_ < s_.size() && s_[p_] == ']') return ++p_, true;
        return false;
      }
    }
    if (c == '"') {
      v.type = JsonValue::String;
      return StringBody(v.text);
    }
    if (Literal("null")) return v.type = JsonValue::Null, true;
    if (Literal("true")) return v.type = JsonValue::Bool, v.boolean = true, true;
    if (Literal("false")) return v.type = JsonValue::Bool, v.boolean = false, true;
    // A number is the longest run of digits and the characters + - . e E, converted by std::stod.
    // For example, "-12" becomes -12.0.
    size_t start = p_;
    while (p_ < s_.size() && (isdigit(static_cast<unsigned char>(s_[p_])) || strchr("+-.eE", s_[p_]))) p_++;
    if (start == p_) return false;
    v.type = JsonValue::Number;
    v.number = std::stod(s_.substr(start, p_ - start));
    return true;
  }

  const std::string& s_;
  // Index of the next unread character of s_.
  size_t p_ = 0;
};
