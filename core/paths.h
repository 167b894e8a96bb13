// Path texts and the platform's file-system paths.
//
// Lexical normalisation follows one rule for both styles: separators unified ("\" on Windows, "/"
// on POSIX), repeated separators and "." components dropped, a trailing separator removed; ".."
// components, letter case and relativity stay. The rules are pure functions of the style so that
// both are tested on any platform.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ovix {

namespace fs = std::filesystem;

enum class PathStyle { Posix, Windows };

constexpr PathStyle native_path_style() {
#ifdef _WIN32
  return PathStyle::Windows;
#else
  return PathStyle::Posix;
#endif
}

std::string normalize_path(std::string_view text, PathStyle style = native_path_style());
// Last component of a path text after normalisation; empty for a root or drive.
std::string last_path_component(std::string_view text, PathStyle style = native_path_style());
// Equality as paths: after normalisation, and on Windows without regard to letter case.
bool same_path(std::string_view a, std::string_view b, PathStyle style = native_path_style());

// UTF-8 text <-> file-system path.
fs::path to_fs_path(std::string_view utf8);
std::string path_text(const fs::path& path);

// Folder of the running executable (runtime files such as migrations are installed beside it).
fs::path executable_dir();

// Value of an environment variable, or nullopt when unset.
std::optional<std::string> env_var(const char* name);

// The per-user config directory: %APPDATA%\OVIX, or OVIX under the working directory when
// APPDATA is unset.
fs::path default_config_dir();

}  // namespace ovix
