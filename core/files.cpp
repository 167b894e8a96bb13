/*
 * Reads and writes whole files, layering JSON on text and text on bytes. Reading text turns its
 * line breaks into "\n" before any parsing; writing goes the other way through platform_breaks and
 * ends in write_bytes, which fills a temporary file and renames it over the target. The helper
 * fail puts the path into the error message, while read_json_file swallows exceptions and returns
 * nothing.
 */
#include "core/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/ids.h"

namespace ovix {
namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, const std::string& detail) {
  throw std::runtime_error(std::string(what) + " " + path_text(path) + ": " + detail);
}

std::string normalise_breaks(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out.push_back('\n');
      // Skips the second half of a "\r\n" pair, which would otherwise give two breaks: "a\r\nb\rc"
      // becomes "a\nb\nc".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string platform_breaks(std::string_view text) {
#ifdef _WIN32
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    // Expects bare "\n" breaks in the input; an existing "\r\n" would come out as "\r\r\n".
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
#else
  return std::string(text);
#endif
}

void write_bytes(const fs::path& path, std::string_view bytes, FileAccess access) {
  fs::path tmp = path;
  // The temporary file sits beside the target so that the rename stays within one file system. The
  // random suffix makes it unlikely that two writers share a name.
  tmp += to_fs_path(".tmp-" + uuid4().substr(0, 8));
#ifdef _WIN32
  (void)access;
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) fail("cannot write", path, std::strerror(errno));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) fail("cannot write", path, std::strerror(errno));
  }
#else
  mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0666;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) fail("cannot write", path, std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // A signal interrupted the call before anything was written, so the same bytes are tried
      // again.
      if (errno == EINTR) continue;
      // Saved first, because close and unlink may overwrite errno.
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      fail("cannot write", path, std::strerror(err));
    }
    // write may accept fewer bytes than asked, so the loop goes on from where it stopped.
    done += static_cast<std::size_t>(n);
  }
  // close can report a delayed write error, so it is checked before the old file is replaced.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    fail("cannot write", path, std::strerror(err));
  }
  // The mode given to open is reduced by the umask; this asks for exactly 0600 before the file
  // gets its final name.
  if (access == FileAccess::OwnerOnly) ::chmod(tmp.c_str(), 0600);
#endif
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    fail("cannot replace", path, ec.message());
  }
}

}  // namespace

std::string read_file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read", path, std::strerror(errno));
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) fail("cannot read", path, "read error");
  return data;
}

std::string read_text_file(const fs::path& path) { return normalise_breaks(read_file_bytes(path)); }

void write_text_file(const fs::path& path, std::string_view text, FileAccess access) {
  write_bytes(path, platform_breaks(text), access);
}

void write_json_file(const fs::path& path, const Json& value, FileAccess access) {
  write_text_file(path, to_file_text(value), access);
}

std::optional<Json> read_json_file_strict(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  std::string text = read_text_file(path);
  // The JSON parser would skip this mark silently, so it has to be refused here.
  if (text.starts_with("\xEF\xBB\xBF"))
    fail("cannot parse", path, "unexpected byte-order mark at the start of the file");
  try {
    return parse_json(text);
  } catch (const Json::exception& e) {
    fail("cannot parse", path, e.what());
  }
}

std::optional<Json> read_json_file(const fs::path& path) {
  try {
    return read_json_file_strict(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void copy_file_with_times(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  // Must follow the copy, since writing the target gives it a fresh time.
  fs::last_write_time(to, fs::last_write_time(from));
}

}  // namespace ovix
