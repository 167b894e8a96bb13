/*
 * Writes JSON in two layouts and wraps the nlohmann parser with a depth limit. Both writers share
 * append_text, which walks the tree itself to control floats and separators and leaves strings and
 * integers to dump. parse_json and try_parse_json call too_deep_at before parsing; on bad text the
 * first throws and the second returns nothing. The other functions read values: truth tests,
 * member lookup and conversion to whole numbers or text.
 */
#include "core/json_text.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace ovix {
namespace {

// Floats as Python's repr writes them: the shortest digits that read back to the same value,
// written out in full while the decimal point falls between 4 places left of the first digit and
// 16 places right of it, else in exponent form ("1e+16", "1e-05").
void append_float(double d, std::string& out) {
  // JSON has no form for infinity or NaN.
  if (!std::isfinite(d)) {
    out.append("null");
    return;
  }
  char buf[64];
  // Without a precision, to_chars gives the shortest text that reads back to the same value:
  // 1234.5 becomes "1.2345e+03", so digits is "12345", exponent 3 and point 4.
  auto result = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // from_chars does not accept a leading plus sign.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  int point = exponent + 1;  // digits before the decimal point
  int count = static_cast<int>(digits.size());
  // The three cases by example: 0.001 has point -2 and gets two zeros after "0."; 100.0 has digits
  // "1" and point 3, so two zeros and ".0" follow; 1234.5 is split after four digits. At the
  // edges, 0.0001 (point -3) is written in full and 0.00001 (point -4) is not.
  if (point > -4 && point <= 16) {
    if (point <= 0) {
      out.append("0.").append(static_cast<std::size_t>(-point), '0').append(digits);
    } else if (point >= count) {
      out.append(digits).append(static_cast<std::size_t>(point - count), '0').append(".0");
    } else {
      out.append(digits, 0, static_cast<std::size_t>(point)).push_back('.');
      out.append(digits, static_cast<std::size_t>(point));
    }
    return;
  }
  out.push_back(digits[0]);
  if (count > 1) out.append(".").append(digits, 1);
  int shown = exponent < 0 ? -exponent : exponent;
  out.append(exponent < 0 ? "e-" : "e+");
  // Pads the exponent to two digits, as in "1e-05".
  if (shown < 10) out.push_back('0');
  out.append(std::to_string(shown));
}

// indent < 0: compact column text; otherwise that many spaces per level and no blank after ','.
void append_text(const Json& value, std::string& out, int indent, int level) {
  auto new_line = [&](int depth) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(indent * depth), ' ');
  };
  const char* item_sep = indent < 0 ? ", " : ",";
  switch (value.type()) {
    case Json::value_t::object: {
      // Empty containers stay on one line in the indented layout too.
      if (value.empty()) {
        out.append("{}");
        return;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.append(item_sep);
        first = false;
        if (indent >= 0) new_line(level + 1);
        // Going through dump escapes quotes and control characters in the key. The false leaves
        // non-ASCII text as UTF-8; invalid UTF-8 makes dump throw.
        out.append(Json(it.key()).dump(-1, ' ', false));
        out.append(": ");
        append_text(it.value(), out, indent, level + 1);
      }
      if (indent >= 0) new_line(level);
      out.push_back('}');
      return;
    }
    case Json::value_t::array: {
      if (value.empty()) {
        out.append("[]");
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out.append(item_sep);
        first = false;
        if (indent >= 0) new_line(level + 1);
        append_text(item, out, indent, level + 1);
      }
      if (indent >= 0) new_line(level);
      out.push_back(']');
      return;
    }
    case Json::value_t::number_float:
      append_float(value.get<double>(), out);
      return;
    default:
      out.append(value.dump(-1, ' ', false));
  }
}

std::string_view trim_blanks(std::string_view text) {
  const char* blanks = " \t\r\n\f\v";
  auto start = text.find_first_not_of(blanks);
  if (start == std::string_view::npos) return {};
  auto end = text.find_last_not_of(blanks);
  return text.substr(start, end - start + 1);
}

[[noreturn]] void not_whole(const Json& value) {
  throw std::invalid_argument("not a whole number: " + to_column_text(value));
}

}  // namespace

std::string to_column_text(const Json& value) {
  std::string out;
  append_text(value, out, -1, 0);
  return out;
}

std::string to_file_text(const Json& value) {
  std::string out;
  append_text(value, out, 2, 0);
  return out;
}

namespace {

// Text from outside (servers, files, the editor) may nest deeper than any real document; the
// parser, the copies and the writers all recurse, so such text is refused before parsing.
constexpr int kMaxDepth = 512;

// Byte offset (1-based) where the nesting first passes kMaxDepth, or 0.
std::size_t too_deep_at(std::string_view text) {
  int depth = 0;
  // Brackets inside strings do not nest, so the scan has to know when it is in one.
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Skips the escaped character, so that \" does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Level 512 still passes. The 513th open bracket returns its offset, and the + 1 keeps that
      // apart from the 0 for acceptable text.
      if (++depth > kMaxDepth) return i + 1;
    } else if (c == ']' || c == '}') {
      // May fall below zero on unbalanced text, which the parser then rejects.
      --depth;
    }
  }
  return 0;
}

}  // namespace

Json parse_json(std::string_view text) {
  if (std::size_t at = too_deep_at(text))
    throw Json::parse_error::create(101, at, "nesting deeper than " + std::to_string(kMaxDepth) + " levels", nullptr);
  return Json::parse(text.begin(), text.end());
}

std::optional<Json> try_parse_json(std::string_view text) {
  if (too_deep_at(text)) return std::nullopt;
  // With exceptions off, a parse failure yields a discarded value, not a throw.
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// A missing member counts as false, so first_truthy needs no separate null check.
bool is_false_like(const Json* value) { return value == nullptr || is_false_like(*value); }

// Zero, "", [] and {} are false, but the strings "0" and "false" are true, and so is [0].
bool is_false_like(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return true;
    case Json::value_t::boolean: return !value.get<bool>();
    case Json::value_t::number_integer: return value.get<std::int64_t>() == 0;
    case Json::value_t::number_unsigned: return value.get<std::uint64_t>() == 0;
    case Json::value_t::number_float: return value.get<double>() == 0.0;
    case Json::value_t::string: return value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return value.empty();
    default: return true;
  }
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  // Points into object, so it holds only while that value lives and is not changed.
  return it == object.end() ? nullptr : &*it;
}

// The order of keys is their priority: for {"a": "", "b": 5} and keys a, b the result is the 5.
const Json* first_truthy(const Json& object, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    const Json* value = member(object, key);
    if (!is_false_like(value)) return value;
  }
  return nullptr;
}

std::int64_t to_whole_number(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer: return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      auto u = value.get<std::uint64_t>();
      // Checked before the cast, since a larger value does not fit the signed type.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) not_whole(value);
      return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: {
      double d = value.get<double>();
      // 5.0 gives 5 and 5.5 is refused. The bound lies just below 2^63, about 9.22e18, because
      // casting a double outside the range is undefined.
      if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.2e18) not_whole(value);
      return static_cast<std::int64_t>(d);
    }
    case Json::value_t::string: {
      std::string_view text = trim_blanks(value.get_ref<const std::string&>());
      if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // from_chars takes a minus but no plus, so the plus is removed above. Without this check
        // "+-5" would then pass as -5.
        if (!text.empty() && text.front() == '-') not_whole(value);
      }
      if (text.empty()) not_whole(value);
      std::int64_t result = 0;
      auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
      // The whole text must be used and fit: "12x", "5.0" and numbers beyond 64 bits are refused.
      if (ec != std::errc() || ptr != text.data() + text.size()) not_whole(value);
      return result;
    }
    // Null, booleans, arrays and objects are not converted, so true does not become 1.
    default: not_whole(value);
  }
}

// A string comes out bare, without the quotes that to_column_text would add, and null gives empty
// text.
std::string text_form(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "";
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    default: return to_column_text(value);
  }
}

}  // namespace ovix
