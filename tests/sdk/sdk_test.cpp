/*
 * Checks how the client SDK object sets itself up: which directory it picks, what it writes on a
 * first start, and how the config file, the environment and the defaults rank. Each test points
 * the SDK at a temporary directory, through APPDATA, a constructor argument or the working
 * directory, before building it. The tests then compare the files on disk with what the object and
 * its store, sync and conversations parts report.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/files.h"
#include "ovix_client_sdk/sdk.h"
#include "tests/support/temp_dir.h"

namespace ovix::sdk {
namespace {

using ovix::testing::ScopedEnv;
using ovix::testing::TempDir;
using ovix::testing::write_file;

// Keeps the order of the object, so the first test also checks that server_url is written before
// local_bridge_url.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST(SdkFacade, FirstStartCreatesTheDirectoryDatabaseAndConfig) {
  TempDir appdata;
  ScopedEnv env("APPDATA", path_text(appdata.path()));
  // Cleared so that a value from the surrounding shell cannot replace the default expected below.
  ScopedEnv bridge("OVIX_LOCAL_BRIDGE_URL", std::nullopt);
  OVIXClientSDK& sdk = get_sdk();
  EXPECT_EQ(&get_sdk(), &sdk);
  EXPECT_EQ(sdk.config_dir, appdata / "OVIX");
  EXPECT_EQ(sdk.store->db_path(), appdata / "OVIX" / "data" / "ovix_shared.db");
  EXPECT_EQ(sdk.store, store::get_shared_store());
  auto config = read_json_file(appdata / "OVIX" / "sdk_config.json");
  ASSERT_TRUE(config);
  EXPECT_EQ(keys_of(*config), (std::vector<std::string>{"server_url", "local_bridge_url"}));
  EXPECT_EQ((*config)["server_url"], default_server_url());
  EXPECT_TRUE(default_server_url().starts_with("https://"));
  EXPECT_EQ((*config)["local_bridge_url"], "http://127.0.0.1:8350");
  auto tables = sdk.store->connect().query("SELECT name FROM sqlite_master WHERE type = 'table'");
  std::set<std::string> names;
  for (const auto& t : tables) names.insert(t["name"].get<std::string>());
  for (auto required : store::REQUIRED_CORE_TABLES) EXPECT_TRUE(names.count(std::string(required))) << required;
  EXPECT_FALSE(sdk.is_authenticated());
}

// The variable only seeds a new file. The first object stores port 9999, and the second reads it
// back although the variable now says 1111.
TEST(SdkFacade, BridgeUrlFromTheEnvironmentOnlyWhenTheFileIsCreated) {
  TempDir config;
  {
    ScopedEnv bridge("OVIX_LOCAL_BRIDGE_URL", "http://127.0.0.1:9999");
    OVIXClientSDK sdk(path_text(config.path()));
    EXPECT_EQ(sdk.get_local_bridge_url(), "http://127.0.0.1:9999");
  }
  ScopedEnv bridge("OVIX_LOCAL_BRIDGE_URL", "http://127.0.0.1:1111");
  EXPECT_EQ(OVIXClientSDK(path_text(config.path())).get_local_bridge_url(), "http://127.0.0.1:9999");

  write_file(config / "sdk_config.json", R"({"server_url": "http://cloud.test/", "extra": [1]})");
  OVIXClientSDK sdk(path_text(config.path()));
  // The file exists but lacks the key, so the built-in default applies and not the 1111 from the
  // environment.
  EXPECT_EQ(sdk.get_local_bridge_url(), "http://127.0.0.1:8350");
  EXPECT_EQ(sdk.get_server_url(), "http://cloud.test/");
  // The sync part drops the trailing slash, while get_server_url() returns the text as configured.
  EXPECT_EQ(sdk.sync->server_url(), "http://cloud.test");
  EXPECT_EQ(sdk.config["extra"], Json::array({1}));
  EXPECT_EQ(read_text_file(config / "sdk_config.json"), R"({"server_url": "http://cloud.test/", "extra": [1]})")
      << "an existing file is not rewritten";
}

TEST(SdkFacade, UnsetAppdataPutsStateUnderTheWorkingDirectory) {
  TempDir cwd;
  ScopedEnv env("APPDATA", std::nullopt);
  fs::path old = fs::current_path();
  // The working directory belongs to the whole process. The inner block destroys the SDK first,
  // then the old directory is restored before the temporary one is removed.
  fs::current_path(cwd.path());
  {
    OVIXClientSDK sdk;
    EXPECT_TRUE(fs::exists(cwd / "OVIX" / "data" / "ovix_shared.db"));
    EXPECT_TRUE(fs::exists(cwd / "OVIX" / "sdk_config.json"));
  }
  fs::current_path(old);
}

// A failed construction must leave nothing behind in the accessor, or the repaired file would not
// be read by the next call. The message has to name the file, so that a user knows what to repair.
TEST(SdkFacade, BrokenConfigFailsConstructionAndTheAccessorTriesAgain) {
  TempDir appdata;
  ScopedEnv env("APPDATA", path_text(appdata.path()));
  write_file(appdata / "OVIX" / "sdk_config.json", "{broken");
  try {
    get_sdk();
    FAIL() << "a broken sdk_config.json must fail construction";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("sdk_config.json"), std::string::npos) << e.what();
  }
  write_file(appdata / "OVIX" / "sdk_config.json", R"({"server_url": "http://x"})");
  EXPECT_EQ(get_sdk().get_server_url(), "http://x");
}

TEST(SdkFacade, ConversationsGoThroughTheStore) {
  TempDir config;
  OVIXClientSDK sdk(path_text(config.path()));
  std::string id = sdk.conversations->new_conversation("Plan");
  sdk.conversations->add_message(id, "user", "hi");
  // Read through the store, which shows that both parts work on the same database.
  EXPECT_EQ(sdk.store->get_messages(id).size(), 1u);
  EXPECT_EQ(sdk.conversations->list_conversations()[0]["title"], "Plan");
}

}  // namespace
}  // namespace ovix::sdk
