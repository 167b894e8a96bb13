// `ovix auth ...`: who is signed in, and sign-out. No verb ever prints a token.
#include "cli/cli.h"
#include "ovix_client_sdk/auth.h"

namespace ovix::cli {

// Both handlers reject extra arguments before they create an OVIXAuth, so a mistyped logout leaves
// the auth file alone. They work on OVIXAuth directly and do not open the SDK facade.
void register_auth_commands(Registry& registry) {
  registry.push_back({"auth", "status", "ovix [--config DIR] auth status",
                      "whether a usable access token exists, and the signed-in user (may refresh the token)",
                      [](Context& context) {
                        parse_args(context.argv, {}, 0, 0);
                        sdk::OVIXAuth auth(context.config_dir);
                        // Stored in a variable so the check is finished before the user id and
                        // email are read; a token refresh made by it has then already happened.
                        bool authenticated = auth.is_authenticated();
                        return Json{{"authenticated", authenticated},
                                    {"user_id", auth.get_user_id()},
                                    {"user_email", auth.get_user_email()}};
                      }});
  registry.push_back({"auth", "logout", "ovix [--config DIR] auth logout",
                      "empty the auth file (the desktop application's session files stay)",
                      [](Context& context) {
                        parse_args(context.argv, {}, 0, 0);
                        return sdk::OVIXAuth(context.config_dir).logout();
                      }});
}

}  // namespace ovix::cli
