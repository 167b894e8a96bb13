/*
 * Adapts the `ovix conversation` verbs to the SDK's conversations member. Each handler first
 * checks the number of arguments with parse_args and only then opens the SDK, so a wrong call
 * fails before open_sdk runs. Results go back as Json for run() to print, with the two listings
 * passed through to_list.
 */
#include "cli/sdk_session.h"

namespace ovix::cli {

void register_conversation_commands(Registry& registry) {
  registry.push_back({"conversation", "new", "ovix [--config DIR] conversation new [TITLE]",
                      "start a conversation", [](Context& context) {
                        Args args = parse_args(context.argv, {}, 0, 1);
                        std::optional<std::string> title;
                        // Without TITLE the optional stays empty, which differs from an explicit
                        // "" on the command line.
                        if (!args.positionals.empty()) title = args.positionals[0];
                        return Json{{"id", open_sdk(context).conversations->new_conversation(title)}};
                      }});
  registry.push_back({"conversation", "add-message", "ovix [--config DIR] conversation add-message ID ROLE CONTENT",
                      "add a message to a conversation", [](Context& context) {
                        // Exactly three arguments, so content with spaces must be quoted in the
                        // shell. Content that starts with "--" needs a separator before it: ID
                        // ROLE -- "--text".
                        Args args = parse_args(context.argv, {}, 3, 3);
                        return open_sdk(context).conversations->add_message(args.positional(0), args.positional(1),
                                                                            args.positional(2));
                      }});
  registry.push_back({"conversation", "list", "ovix [--config DIR] conversation list",
                      "list conversations, newest first", [](Context& context) {
                        parse_args(context.argv, {}, 0, 0);
                        return to_list(open_sdk(context).conversations->list_conversations());
                      }});
  registry.push_back({"conversation", "messages", "ovix [--config DIR] conversation messages ID",
                      "list the messages of a conversation, oldest first", [](Context& context) {
                        Args args = parse_args(context.argv, {}, 1, 1);
                        return to_list(open_sdk(context).conversations->get_messages(args.positional(0)));
                      }});
}

}  // namespace ovix::cli
