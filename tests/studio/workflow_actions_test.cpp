// The studio's texts without widgets.
#include <gtest/gtest.h>

#include "weavro/workflow_actions.h"

namespace ovix::weavro {
namespace {

// Checks both directions on each case: the row gives the text, and the text gives back the id,
// which is the part before the first bar. Null fields are written as None.
TEST(DefinitionRows, TextAndIdBack) {
  struct Case {
    const char* name;
    Json row;
    const char* text;
  } cases[] = {
      {"plain", Json{{"id", "a1"}, {"name", "flow"}, {"version", 3}}, "a1 | flow | v3"},
      {"non-ASCII name", Json{{"id", "a2"}, {"name", "Fluß"}, {"version", 1}}, "a2 | Fluß | v1"},
      {"null name and version", Json{{"id", "a3"}, {"name", nullptr}, {"version", nullptr}}, "a3 | None | vNone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(definition_row_text(c.row), c.text);
    EXPECT_EQ(definition_id_from_row(c.text), c.row["id"]);
  }
  // Without a bar the whole text is the id, with spaces and tabs trimmed from both ends.
  EXPECT_EQ(definition_id_from_row("  no-bar-here \t"), "no-bar-here");
}

TEST(EditorText, AnyTrimmedJsonValueParses) {
  EXPECT_EQ(parse_editor_text("  [1, 2]\n"), Json::array({1, 2}));
  EXPECT_EQ(parse_editor_text("\"text\""), "text");
  EXPECT_THROW(parse_editor_text(""), Json::parse_error);
  // The base class is expected here because a range failure is not a parse_error.
  EXPECT_THROW(parse_editor_text("[1e400]"), Json::exception) << "out of range is refused, not rounded";
}

}  // namespace
}  // namespace ovix::weavro
