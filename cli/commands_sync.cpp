/*
 * Adds the sync commands to the CLI registry, each a row of group, verb, usage text, summary and
 * handler. A handler checks its arguments first, so a usage mistake surfaces before the SDK is
 * opened, then calls the sync object and returns JSON. Push and pull go through the engine and
 * wait on the result it hands back.
 */
#include "cli/sdk_session.h"

namespace ovix::cli {
namespace {

Json pull(Context& context) {
  Args args = parse_args(context.argv, {"since"}, 0, 0);
  std::optional<std::int64_t> since;
  // The text is wrapped as a JSON string so that to_whole_number applies its string rules: " +5 "
  // gives 5, while "5.0" is rejected. Without the option, since stays empty, which is distinct
  // from 0.
  if (auto text = args.option("since")) {
    try {
      since = to_whole_number(Json(*text));
    } catch (const std::invalid_argument&) {
      throw UsageError("--since needs a whole number, got '" + *text + "'");
    }
  }
  // The SDK is a temporary that lives until the end of this full expression, so it outlasts get().
  // Splitting the chain over two statements would destroy the SDK before the result is collected.
  return open_sdk(context).sync->engine().pull_and_apply(since).get();
}

}  // namespace

void register_sync_commands(Registry& registry) {
  registry.push_back({"sync", "add-event",
                      "ovix [--config DIR] sync add-event EVENT_TYPE ENTITY_TYPE ENTITY_ID PAYLOAD_JSON",
                      "journal a local change as a sync event", [](Context& context) {
                        Args args = parse_args(context.argv, {}, 4, 4);
                        Json payload = parse_json_argument(args.positional(3), "PAYLOAD_JSON");
                        auto sdk = open_sdk(context);
                        return Json{{"row_id", sdk.sync->add_event(args.positional(0), args.positional(1),
                                                                   args.positional(2), payload)}};
                      }});
  registry.push_back({"sync", "status", "ovix [--config DIR] sync status", "count pending and all sync events",
                      [](Context& context) {
                        parse_args(context.argv, {}, 0, 0);
                        return open_sdk(context).sync->get_sync_status();
                      }});
  registry.push_back({"sync", "pending", "ovix [--config DIR] sync pending",
                      "list the events not yet pushed, oldest first", [](Context& context) {
                        parse_args(context.argv, {}, 0, 0);
                        return to_list(open_sdk(context).sync->_pending_events());
                      }});
  registry.push_back({"sync", "push", "ovix [--config DIR] sync push",
                      "send pending events to the cloud server, one request each", [](Context& context) {
                        parse_args(context.argv, {}, 0, 0);
                        return open_sdk(context).sync->engine().push_events(100).get();
                      }});
  registry.push_back({"sync", "pull", "ovix [--config DIR] sync pull [--since N]",
                      "fetch remote events and apply them", pull});
}

}  // namespace ovix::cli
