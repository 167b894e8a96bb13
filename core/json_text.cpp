#include "core/json_text.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace ovix {
namespace {

void append_compact(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.append(", ");
        first = false;
        out.append(Json(it.key()).dump(-1, ' ', false));
        out.append(": ");
        append_compact(it.value(), out);
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out.append(", ");
        first = false;
        append_compact(item, out);
      }
      out.push_back(']');
      return;
    }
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
  append_compact(value, out);
  return out;
}

std::string to_file_text(const Json& value) { return value.dump(2, ' ', false); }

Json parse_json(std::string_view text) { return Json::parse(text.begin(), text.end()); }

std::optional<Json> try_parse_json(std::string_view text) {
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

bool is_false_like(const Json* value) { return value == nullptr || is_false_like(*value); }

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
  return it == object.end() ? nullptr : &*it;
}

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
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) not_whole(value);
      return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: {
      double d = value.get<double>();
      if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.2e18) not_whole(value);
      return static_cast<std::int64_t>(d);
    }
    case Json::value_t::string: {
      std::string_view text = trim_blanks(value.get_ref<const std::string&>());
      if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') not_whole(value);
      }
      if (text.empty()) not_whole(value);
      std::int64_t result = 0;
      auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
      if (ec != std::errc() || ptr != text.data() + text.size()) not_whole(value);
      return result;
    }
    default: not_whole(value);
  }
}

std::string text_form(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "";
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    default: return to_column_text(value);
  }
}

}  // namespace ovix
