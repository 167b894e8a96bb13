// Random and name-based identifiers, and SHA-256 hex digests. Expected UUIDs were computed with
// Python's uuid.uuid5(uuid.NAMESPACE_URL, name), digests with hashlib.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/crypto.h"
#include "core/ids.h"

namespace ovix {
namespace {

// Checks generated identifiers by their form and derived ones by fixed values. The pattern is
// shared by the tests for random and name-based UUIDs: lower-case hex in groups of 8, 4, 4, 4 and
// 12. Random ids can only be tested for form and for not repeating, while names, digests and byte
// strings have one right answer.
const std::regex kCanonical("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");

TEST(Uuid4, CanonicalVersion4WithRfcVariant) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string id = uuid4();
    SCOPED_TRACE(id);
    ASSERT_EQ(id.size(), 36u);
    EXPECT_TRUE(std::regex_match(id, kCanonical));
    // Index 14 is the first digit of the third group (8 + 1 + 4 + 1) and holds the version.
    EXPECT_EQ(id[14], '4');
    // Index 19 starts the fourth group. The variant fixes its top two bits to 10, which leaves 8,
    // 9, a or b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    seen.insert(id);
  }
  // A set keeps a repeated id once, so 64 elements mean that no two were equal.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Uuid5Url, KnownValues) {
  struct Case {
    const char* name;
    std::string input;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"windows project path", "ovix:project:C:\\P", "56b289ff-a368-5798-8933-f34d8e75f716"},
      {"posix project path", "ovix:project:/home/u/proj", "07a2a4b1-5167-5b8f-a22f-7d4dca1091b5"},
      {"empty text", "", "1b4db7eb-4057-5ddf-91e0-36dec72071f5"},
      {"non-ASCII as UTF-8", "é", "10e1d6de-dc68-53f0-883a-30ec870dd739"},
      {"python.org", "python.org", "7af94e2b-4dd9-50f0-9c9a-8a48519bdef0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = uuid5_url(c.input);
    EXPECT_EQ(id, c.expected);
    EXPECT_TRUE(std::regex_match(id, kCanonical));
    EXPECT_EQ(uuid5_url(c.input), id);  // deterministic
  }
}

TEST(UuidHex, DropsTheHyphens) {
  EXPECT_EQ(uuid_hex("56b289ff-a368-5798-8933-f34d8e75f716"), "56b289ffa36857988933f34d8e75f716");
  std::string hex = uuid_hex(uuid4());
  EXPECT_TRUE(std::regex_match(hex, std::regex("^[0-9a-f]{32}$")));
}

TEST(Sha256Hex, KnownDigests) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Embedded NUL bytes are hashed too.
  EXPECT_EQ(sha256_hex(std::string("a\0b", 3)), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138");
}

TEST(ToHex, LowerCaseTwoDigitsPerByte) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  // 0x0f must keep its leading zero, or the text could no longer be split back into bytes.
  EXPECT_EQ(to_hex(bytes, sizeof bytes), "000fa0ff");
  EXPECT_EQ(to_hex(bytes, 0), "");
}

}  // namespace
}  // namespace ovix
