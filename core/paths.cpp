/*
 * Cleans up path texts by splitting them into an anchor and parts and joining these again, and
 * converts between UTF-8 text and fs::path. normalize_path and last_path_component both go through
 * split, and same_path compares two normalised texts, so one set of rules decides them all. The
 * text functions never touch the disk; the lookups at the end ask the running system.
 */
#include "core/paths.h"

#include <cstdlib>
#include <optional>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "core/text.h"
#include "core/unicode.h"

namespace ovix {
namespace {

struct SplitPath {
  std::string anchor;  // drive and/or root, e.g. "C:\", "\\srv\share\", "/", "//", ""
  // Views into the storage string given to split, which must outlive this struct and stay
  // unchanged.
  std::vector<std::string_view> parts;
};

SplitPath split(std::string_view text, std::string& storage, PathStyle style) {
  SplitPath out;
  storage.assign(text);
  char sep = style == PathStyle::Windows ? '\\' : '/';
  if (style == PathStyle::Windows)
    for (auto& c : storage)
      if (c == '/') c = '\\';
  std::string_view rest = storage;
  if (style == PathStyle::Windows) {
    if (rest.size() >= 2 && rest[1] == ':' &&
        ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
      // The drive goes into the anchor without a root: C:a stays relative to the drive, and C:\a
      // gains its backslash further down.
      out.anchor.assign(rest.substr(0, 2));
      rest.remove_prefix(2);
    } else if (rest.size() > 2 && rest.starts_with("\\\\") && rest[2] != '\\') {
      // UNC: \\server\share is the drive.
      auto server_end = rest.find('\\', 2);
      if (server_end != std::string_view::npos && server_end + 1 < rest.size()) {
        auto share_end = rest.find('\\', server_end + 1);
        if (share_end == std::string_view::npos) share_end = rest.size();
        // An empty share name, as in \\srv\\x, makes no UNC drive; the text then falls to the
        // single-root case below and becomes \srv\x.
        if (share_end > server_end + 1) {
          out.anchor.assign(rest.substr(0, share_end));
          rest.remove_prefix(share_end);
          out.anchor.push_back('\\');
          while (!rest.empty() && rest.front() == '\\') rest.remove_prefix(1);
        }
      }
    }
    if (!rest.empty() && rest.front() == '\\' && (out.anchor.empty() || out.anchor.back() != '\\')) {
      out.anchor.push_back('\\');
    }
  } else if (!rest.empty() && rest.front() == '/') {
    std::size_t n = rest.find_first_not_of('/');
    if (n == std::string_view::npos) n = rest.size();
    // Exactly two leading slashes are kept, as POSIX allows them a meaning of their own; three or
    // more shrink to one, so ///a gives /a.
    out.anchor = n == 2 ? "//" : "/";
  }
  std::size_t pos = 0;
  while (pos <= rest.size()) {
    std::size_t next = rest.find(sep, pos);
    if (next == std::string_view::npos) next = rest.size();
    std::string_view part = rest.substr(pos, next - pos);
    // Dropping empty parts also swallows leading, doubled and trailing separators, so the root
    // need not be cut from rest first.
    if (!part.empty() && part != ".") out.parts.push_back(part);
    pos = next + 1;
  }
  return out;
}

}  // namespace

std::string normalize_path(std::string_view text, PathStyle style) {
  std::string storage;
  SplitPath sp = split(text, storage, style);
  char sep = style == PathStyle::Windows ? '\\' : '/';
  std::string out = sp.anchor;
  for (std::size_t i = 0; i < sp.parts.size(); ++i) {
    if (i > 0) out.push_back(sep);
    out.append(sp.parts[i]);
  }
  if (out.empty()) out = ".";
  return out;
}

std::string last_path_component(std::string_view text, PathStyle style) {
  std::string storage;
  SplitPath sp = split(text, storage, style);
  return sp.parts.empty() ? std::string() : std::string(sp.parts.back());
}

bool same_path(std::string_view a, std::string_view b, PathStyle style) {
  std::string na = normalize_path(a, style), nb = normalize_path(b, style);
  if (style == PathStyle::Windows) return unicode_lower(na) == unicode_lower(nb);
  return na == nb;
}

fs::path to_fs_path(std::string_view utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string path_text(const fs::path& path) {
  auto u8 = path.u8string();
  return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

fs::path executable_dir() {
#ifdef _WIN32
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  // n is the length without the terminator; a failed call returns 0, which leaves an empty path.
  buf.resize(n);
  return fs::path(buf).parent_path();
#else
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // Without a readable link, as on systems lacking /proc, the working directory stands in.
  if (ec) return fs::current_path();
  return exe.parent_path();
#endif
}

std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

fs::path default_config_dir() {
  auto appdata = env_var("APPDATA");
  fs::path base = appdata ? to_fs_path(*appdata) : fs::path(".");
  return base / "OVIX";
}

}  // namespace ovix
