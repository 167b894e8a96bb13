/*
 * Runs the built ovix program as a child process and checks its exit codes, messages and JSON
 * output. The OvixCommand fixture gives a test its own config directory and puts --config before
 * the arguments. Its ovix() method returns the raw result, which suits failures and help, while
 * ok() also expects success with nothing on the error stream and returns the parsed output. Each
 * call is a new process, so what one command saves reaches the next through the config directory,
 * and the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include "core/json_text.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_dir.h"

namespace ovix::cli {
namespace {

using ovix::testing::ProcessResult;
using ovix::testing::run_program;
using ovix::testing::TempDir;
using ovix::testing::write_file;

class OvixCommand : public ::testing::Test {
 protected:
  ProcessResult ovix(std::vector<std::string> args) {
    args.insert(args.begin(), {"--config", path_text(config.path())});
    return run_program("ovix", args);
  }
  Json ok(std::vector<std::string> args) {
    ProcessResult r = ovix(args);
    // EXPECT is used because ASSERT returns without a value, which a function returning Json does
    // not allow. Parsing therefore goes ahead even after a failed check.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return parse_json(r.out);
  }
  TempDir config;
};

// Fixes the exit codes: 0 for help, 2 for a command line that cannot be used, 1 for a valid
// command that fails.
TEST_F(OvixCommand, OutputRules) {
  ProcessResult help = run_program("ovix", {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const char* verb : {"store ready", "store check", "sdk info", "workflow run", "sync push", "auth status"})
    EXPECT_NE(help.out.find(verb), std::string::npos) << verb;

  ProcessResult unknown = ovix({"workflow", "fly"});
  EXPECT_EQ(unknown.exit_code, 2);
  // Usage errors leave standard output empty, so a caller reading JSON from it does not get
  // message text.
  EXPECT_EQ(unknown.out, "");
  EXPECT_NE(unknown.err.find("usage"), std::string::npos);

  ProcessResult extra = ovix({"sync", "status", "surplus"});
  EXPECT_EQ(extra.exit_code, 2);
  EXPECT_NE(extra.err.find("usage: ovix [--config DIR] sync status"), std::string::npos);

  ProcessResult bad_json = ovix({"workflow", "save", "{oops"});
  EXPECT_EQ(bad_json.exit_code, 2);
  EXPECT_NE(bad_json.err.find("GRAPH_JSON is not valid JSON"), std::string::npos);

  ProcessResult failure = ovix({"workflow", "run", "no-such-definition"});
  EXPECT_EQ(failure.exit_code, 1);
  EXPECT_EQ(failure.err, "error: no workflow definition with id no-such-definition\n");
}

TEST_F(OvixCommand, SdkInfoAndStoreCheck) {
  Json info = ok({"sdk", "info"});
  EXPECT_EQ(info["config_dir"], path_text(config.path()));
  EXPECT_EQ(info["authenticated"], false);
  EXPECT_EQ(info["local_bridge_url"], "http://127.0.0.1:8350");
  Json check = ok({"store", "check"});
  EXPECT_EQ(check, (Json{{"status", "ok"}, {"db_path", path_text(config / "data" / "ovix_shared.db")}}));

  // The same verb succeeded before this file was written. A config file that is present but broken
  // is an error, and the message has to name it.
  write_file(config / "sdk_config.json", "[broken");
  ProcessResult broken = ovix({"sdk", "info"});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_TRUE(broken.err.starts_with("error: ")) << broken.err;
  EXPECT_NE(broken.err.find("sdk_config.json"), std::string::npos) << broken.err;
}

TEST_F(OvixCommand, WorkflowRunDoesWhatTheStudioDoes) {
  std::string id = ok({"workflow", "save", "--name", "flow", "--version", "3", R"({"nodes": ["é"]})"})["id"];
  Json list = ok({"workflow", "list"});
  // The fresh directory makes the saved definition the sole entry.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "flow");
  EXPECT_EQ(list[0]["version"], 3);

  Json run = ok({"workflow", "run", id});
  EXPECT_EQ(run["row_id"], 1);
  // One line for the queued execution plus one for each execution of the workflow: two here, three
  // after the second run.
  ASSERT_EQ(run["log"].size(), 2u);
  // The beginning of the line is left out of the comparison; the part after the bracket is fixed.
  EXPECT_TRUE(run["log"][0].get<std::string>().ends_with("] execution queued: " + run["execution_id"].get<std::string>()));
  EXPECT_EQ(run["log"][1], "- " + run["execution_id"].get<std::string>() + " | running | err=None");

  Json pending = ok({"sync", "pending"});
  // Saving the definition queued nothing; the one pending event comes from the run.
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["entity_type"], "workflow_execution");
  // The payload is compared as stored text, which also fixes the key order, the spacing and the
  // unescaped é. It carries the graph itself and not just the definition id.
  EXPECT_EQ(pending[0]["payload_json"],
            R"({"workflow_definition_id": ")" + id + R"(", "status": "running", "graph": {"nodes": ["é"]}})");

  Json second = ok({"workflow", "run", id, "[1, 2]"});
  EXPECT_EQ(second["log"].size(), 3u);
  Json executions = ok({"workflow", "executions", id});
  ASSERT_EQ(executions.size(), 2u);
  // The newest execution is listed first.
  EXPECT_EQ(executions[0]["id"], second["execution_id"]);
  EXPECT_EQ(ok({"sync", "status"})["pending"], 2);

  // A version that is not a number is a usage error, hence 2 and not 1.
  ProcessResult bad_version = ovix({"workflow", "save", "--version", "x", "{}"});
  EXPECT_EQ(bad_version.exit_code, 2);
}

TEST_F(OvixCommand, ConversationsAndEvents) {
  std::string id = ok({"conversation", "new", "Plan"})["id"];
  EXPECT_EQ(ok({"conversation", "add-message", id, "user", "hello"})["status"], "ok");
  Json messages = ok({"conversation", "messages", id});
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["content"], "hello");
  EXPECT_EQ(ok({"conversation", "list"})[0]["title"], "Plan");
  ok({"conversation", "add-message", id, "user", "-h"});
  EXPECT_EQ(ok({"conversation", "messages", id})[1]["content"], "-h") << "help only right after the verb";
  ProcessResult help = ovix({"conversation", "add-message", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("usage: ovix [--config DIR] conversation add-message ID ROLE CONTENT"), std::string::npos);

  Json first = ok({"sync", "add-event", "upsert", "vault_page", "p1", R"({"version": "2"})"});
  // The event id uses the version as a whole number, so "2" and 2 name the same event and the
  // second call returns the first id.
  EXPECT_EQ(ok({"sync", "add-event", "upsert", "vault_page", "p1", R"({"version": 2})"}), first);
  EXPECT_EQ(ok({"sync", "pending"})[0]["entity_version"], 2);
}

// The auth file holds no token here, so the authenticated state comes from session.token.
TEST_F(OvixCommand, AuthStatusNeverShowsAToken) {
  write_file(config / "session.token", "secret-token-value");
  write_file(config / "auth_tokens.json", R"({"user_id": "u1", "user_email": "a@b.c"})");
  ProcessResult r = ovix({"auth", "status"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(parse_json(r.out), (Json{{"authenticated", true}, {"user_id", "u1"}, {"user_email", "a@b.c"}}));
  // Searches the raw text, so the token would be found in any field and not just the expected
  // ones.
  EXPECT_EQ(r.out.find("secret-token-value"), std::string::npos);
  EXPECT_EQ(ok({"auth", "logout"})["status"], "ok");
}

}  // namespace
}  // namespace ovix::cli
