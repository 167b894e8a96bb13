// Lexical path rules of both styles. Expected values agree with Python's pathlib
// (str(PureWindowsPath(x)), str(PurePosixPath(x)) and their .name).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/paths.h"
#include "tests/support/temp_dir.h"

namespace ovix {
namespace {

// Compares paths purely as text, with the style passed as an argument, so Windows rules can be
// tested on a POSIX system and the other way round. NormCase is the row type of both normalising
// tables: one input with its normalised form and its last component. The same_path tests build on
// those rules and add case folding for Windows, and the remaining tests turn to the real system:
// path conversion, environment variables and the program's own directory.
struct NormCase {
  const char* text;
  const char* normalized;
  const char* last;
};

TEST(NormalizePath, WindowsStyle) {
  // Drive and root are separate: "C:" stays without a backslash because it is relative to the
  // drive's current directory, while "C:/" is a root. A share needs both server and name:
  // "//srv/share" becomes a root with a closing backslash, but "//srv" alone falls back to "\srv".
  const std::vector<NormCase> cases = {
      {"C:/Work/Proj/", "C:\\Work\\Proj", "Proj"},
      {"C:\\Work\\\\Proj\\.\\", "C:\\Work\\Proj", "Proj"},
      {"C:\\", "C:\\", ""},
      {"C:/", "C:\\", ""},
      {"c:/", "c:\\", ""},
      {"C:", "C:", ""},
      {"C:a/b", "C:a\\b", "b"},
      {"C:./a", "C:a", "a"},
      {"..\\a\\..\\b", "..\\a\\..\\b", "b"},
      {"a/..", "a\\..", ".."},
      {"a/./b//c", "a\\b\\c", "c"},
      {"./a", "a", "a"},
      {".", ".", ""},
      {"", ".", ""},
      {"\\a\\", "\\a", "a"},
      {"/", "\\", ""},
      {"\\\\\\a", "\\a", "a"},
      {"//srv/share/x", "\\\\srv\\share\\x", "x"},
      {"\\\\srv\\share\\x\\", "\\\\srv\\share\\x", "x"},
      {"//srv/share", "\\\\srv\\share\\", ""},
      {"//srv/share/", "\\\\srv\\share\\", ""},
      {"//srv/share//x", "\\\\srv\\share\\x", "x"},
      {"//srv", "\\srv", "srv"},
      {"//srv//share/x", "\\srv\\share\\x", "x"},
      {"C:\\Users\\Zoë\\Projekt Ä", "C:\\Users\\Zoë\\Projekt Ä", "Projekt Ä"},
      {"C:\\Work Dir\\My.Proj", "C:\\Work Dir\\My.Proj", "My.Proj"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(normalize_path(c.text, PathStyle::Windows), c.normalized);
    // A bare root, a bare drive and "." have no last component and give empty text, whereas ".."
    // counts as one.
    EXPECT_EQ(last_path_component(c.text, PathStyle::Windows), c.last);
    // Normalising is idempotent.
    EXPECT_EQ(normalize_path(normalize_path(c.text, PathStyle::Windows), PathStyle::Windows), c.normalized);
  }
}

TEST(NormalizePath, PosixStyle) {
  // Exactly two leading slashes are kept as a root of their own, while three or more collapse to
  // one. ".." is not resolved either, because behind a symbolic link "a/../b" need not be "b".
  const std::vector<NormCase> cases = {
      {"/a//b/./c/", "/a/b/c", "c"},
      {"//a", "//a", "a"},
      {"//", "//", ""},
      {"///a", "/a", "a"},
      {"///", "/", ""},
      {"////a//b", "/a/b", "b"},
      {"/", "/", ""},
      {"a/../b", "a/../b", "b"},
      {"../x", "../x", "x"},
      {"a/b/..", "a/b/..", ".."},
      {"./a/", "a", "a"},
      {"a/b/.", "a/b", "b"},
      {".", ".", ""},
      {"", ".", ""},
      {"C:\\Work\\Proj", "C:\\Work\\Proj", "C:\\Work\\Proj"},  // a backslash is no separator
      {"/home/u/Proj Ü/", "/home/u/Proj Ü", "Proj Ü"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(normalize_path(c.text, PathStyle::Posix), c.normalized);
    EXPECT_EQ(last_path_component(c.text, PathStyle::Posix), c.last);
    EXPECT_EQ(normalize_path(normalize_path(c.text, PathStyle::Posix), PathStyle::Posix), c.normalized);
  }
}

TEST(SamePath, WindowsIgnoresCaseAndSeparators) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Case folding reaches beyond ASCII, so "É" equals "é" and Cyrillic letters match as well, but
  // an accent still counts: "Émile" is not "Emile".
  const std::vector<Case> cases = {
      {"C:\\Work\\Proj", "c:/work/proj/", true},
      {"C:\\Work\\.\\Proj", "C:\\WORK\\\\PROJ", true},
      {"//srv/share/x", "\\\\SRV\\Share\\X", true},
      {"C:\\Work\\Proj", "C:\\Work\\Proj2", false},
      {"C:\\Work\\..\\Proj", "C:\\Proj", false},  // ".." is kept, not resolved
      {"C:Proj", "C:\\Proj", false},
      {"D:\\Proj", "C:\\Proj", false},
      {"C:\\Users\\Émile\\Проект", "c:\\users\\émile\\проект", true},
      {"C:\\Users\\Émile", "C:\\Users\\Emile", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(same_path(c.a, c.b, PathStyle::Windows), c.same);
    // The comparison must not depend on the order of its arguments.
    EXPECT_EQ(same_path(c.b, c.a, PathStyle::Windows), c.same);
  }
}

TEST(SamePath, PosixKeepsCase) {
  EXPECT_TRUE(same_path("/home/u/Proj", "/home//u/./Proj/", PathStyle::Posix));
  EXPECT_FALSE(same_path("/home/u/Proj", "/home/u/proj", PathStyle::Posix));
  EXPECT_FALSE(same_path("/home/u/Proj", "/home\\u\\Proj", PathStyle::Posix));
  // Follows from normalising, which keeps two leading slashes apart from one.
  EXPECT_FALSE(same_path("/a", "//a", PathStyle::Posix));
  EXPECT_FALSE(same_path("a", "/a", PathStyle::Posix));
}

TEST(PathText, Utf8RoundTrip) {
  const std::string text = "/tmp/Zoë 漢字/😀.json";
  fs::path p = to_fs_path(text);
  EXPECT_EQ(path_text(p), text);
  EXPECT_EQ(path_text(p.filename()), "😀.json");
}

TEST(DefaultConfigDir, FollowsAppdata) {
  {
    testing::ScopedEnv env("APPDATA", "/tmp/some where/AppData");
    EXPECT_EQ(path_text(default_config_dir()), "/tmp/some where/AppData/OVIX");
  }
  {
    testing::ScopedEnv env("APPDATA", std::nullopt);
    // Without APPDATA the result is relative, so it depends on the current directory.
    EXPECT_EQ(default_config_dir(), fs::path(".") / "OVIX");
  }
}

TEST(EnvVar, SetEmptyAndUnset) {
  {
    testing::ScopedEnv env("OVIX_CORE_TEST_VAR", "");
    auto value = env_var("OVIX_CORE_TEST_VAR");
    // A variable that is set but empty has a value; only an unset one gives nullopt. Callers who
    // want to treat both alike must check for empty text themselves.
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, "");
  }
  testing::ScopedEnv env("OVIX_CORE_TEST_VAR", std::nullopt);
  EXPECT_FALSE(env_var("OVIX_CORE_TEST_VAR").has_value());
}

TEST(ExecutableDir, HoldsTheTestProgram) {
  fs::path dir = executable_dir();
  EXPECT_TRUE(dir.is_absolute());
  // Ties the test to the program's file name: it holds only while the test binary is called
  // core_test.
  EXPECT_TRUE(fs::exists(dir / "core_test"));
}

}  // namespace
}  // namespace ovix
