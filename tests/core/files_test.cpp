// Whole-file text and JSON reads and writes, owner-only files and copies that keep times.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "core/files.h"
#include "tests/support/temp_dir.h"

namespace ovix {
namespace {

using testing::TempDir;
using testing::write_file;

// A CR directly before an LF forms one break with it, and any other CR is a break by itself.
// "a\r\r\nb" thus has two breaks and becomes "a\n\nb".
TEST(ReadTextFile, NormalisesLineBreaks) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"CRLF", "a\r\nb\r\n", "a\nb\n"},
      {"lone CR", "a\rb\r", "a\nb\n"},
      {"mixed", "a\r\n\r\nb\rc\n", "a\n\nb\nc\n"},
      {"CR CR LF", "a\r\r\nb", "a\n\nb"},
      {"LF kept", "a\nb", "a\nb"},
      {"non-ASCII kept", "é\r\n漢", "é\n漢"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "t.txt", c.bytes);
    EXPECT_EQ(read_text_file(dir / "t.txt"), c.text);
    // The conversion happens while reading; the file keeps its original bytes.
    EXPECT_EQ(read_file_bytes(dir / "t.txt"), c.bytes);
  }
}

TEST(ReadTextFile, MissingFileThrowsNamingThePath) {
  TempDir dir;
  // The test uses try and catch because EXPECT_THROW would check the type but not that the message
  // names the path.
  try {
    read_text_file(dir / "absent.txt");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(path_text(dir / "absent.txt")), std::string::npos) << e.what();
  }
}

TEST(WriteTextFile, WritesLfAndReplacesTheWholeFile) {
  TempDir dir;
  fs::path file = dir / "out.txt";
  // The first text is longer on purpose: if the second write did not replace the whole file, the
  // tail of this one would remain.
  write_text_file(file, "first line\nsecond, a much longer line than the next write\n");
  write_text_file(file, "short\nü\n");
  EXPECT_EQ(read_file_bytes(file), "short\nü\n");
  // No temporary files are left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Parent folders are not created on the way, so a caller has to make them first.
TEST(WriteTextFile, MissingParentFolderThrows) {
  TempDir dir;
  EXPECT_THROW(write_text_file(dir / "no" / "such" / "f.txt", "x"), std::runtime_error);
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits, so the result can be compared with plain modes such as
  // 0600.
  return st.st_mode & 0777;
}

TEST(WriteTextFile, OwnerOnlyGivesMode0600) {
  TempDir dir;
  fs::path file = dir / "secret.json";
  // Creates the file with shared access first, so the next write has to tighten the mode of an
  // existing file and not just set it on a new one.
  write_text_file(file, "{}", FileAccess::Shared);
  write_text_file(file, "token", FileAccess::OwnerOnly);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(read_file_bytes(file), "token");

  write_json_file(dir / "secret2.json", Json::object(), FileAccess::OwnerOnly);
  EXPECT_EQ(mode_of(dir / "secret2.json"), 0600u);
}

// Keys keep their order, 2.0 keeps its decimal part, an empty object stays on one line and no line
// break follows the last brace.
TEST(WriteJsonFile, TwoSpaceIndentedUtf8WithoutBom) {
  TempDir dir;
  fs::path file = dir / "c.json";
  write_json_file(file, Json::parse(R"({"name":"Zoë","list":[1,2.0],"empty":{}})"));
  EXPECT_EQ(read_file_bytes(file),
            "{\n  \"name\": \"Zoë\",\n  \"list\": [\n    1,\n    2.0\n  ],\n  \"empty\": {}\n}");
}

// The caller cannot tell a missing file from a broken one by this result; read_json_file_strict
// makes that difference.
TEST(ReadJsonFile, AbsentUnreadableOrInvalidIsNullopt) {
  TempDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nullopt: no file
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{\"a\": 1}"},
      {"invalid", "{\"a\": "},
      {"empty", ""},
      {"trailing garbage", "{} x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The name of the case becomes the file name, so "missing" finds no file left by another case.
    fs::path file = dir / (std::string(c.name) + ".json");
    if (c.bytes) write_file(file, *c.bytes);
    EXPECT_FALSE(read_json_file(file).has_value());
  }
  EXPECT_FALSE(read_json_file(dir.path()).has_value());  // a folder
}

TEST(ReadJsonFile, ValidFileGivesItsValue) {
  TempDir dir;
  write_file(dir / "v.json", "{\r\n  \"b\": [1, \"é\"],\r\n  \"a\": null\r\n}\r\n");
  auto value = read_json_file(dir / "v.json");
  ASSERT_TRUE(value.has_value());
  // The key b stays before a, so members are not sorted. The CRLF breaks count as white space
  // between JSON tokens.
  EXPECT_EQ(to_column_text(*value), "{\"b\": [1, \"é\"], \"a\": null}");
  auto strict = read_json_file_strict(dir / "v.json");
  ASSERT_TRUE(strict.has_value());
  EXPECT_EQ(*strict, *value);
}

// Absence is a normal result, but content that cannot be parsed is an error. A byte-order mark
// counts as such even when valid JSON follows it.
TEST(ReadJsonFileStrict, MissingIsNulloptInvalidThrowsWithThePath) {
  TempDir dir;
  EXPECT_FALSE(read_json_file_strict(dir / "absent.json").has_value());
  for (const std::string& bytes : {std::string("{\"a\": "), std::string("\xEF\xBB\xBF{}")}) {
    SCOPED_TRACE(bytes);
    write_file(dir / "bad.json", bytes);
    try {
      read_json_file_strict(dir / "bad.json");
      // FAIL does not throw by default, so the handler below does not mistake it for the expected
      // exception.
      FAIL() << "no exception";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(path_text(dir / "bad.json")), std::string::npos) << e.what();
    }
  }
}

TEST(CopyFileWithTimes, KeepsContentAndModificationTime) {
  TempDir dir;
  fs::path from = dir / "from.txt", to = dir / "to.txt";
  write_file(from, "content\r\n");
  write_file(to, "older and longer content to be replaced");
  // Fifty hours back is far enough that the time of copying cannot pass for the preserved time.
  auto stamp = fs::last_write_time(from) - std::chrono::hours(50);
  fs::last_write_time(from, stamp);
  copy_file_with_times(from, to);
  // The CRLF survives because bytes are copied, not text, and nothing of the longer old target
  // remains.
  EXPECT_EQ(read_file_bytes(to), "content\r\n");
  EXPECT_EQ(fs::last_write_time(to), stamp);
}

TEST(CopyFileWithTimes, MissingSourceThrows) {
  TempDir dir;
  EXPECT_THROW(copy_file_with_times(dir / "absent", dir / "to"), std::exception);
  // A failed copy must not leave an empty target behind.
  EXPECT_FALSE(fs::exists(dir / "to"));
}

}  // namespace
}  // namespace ovix
