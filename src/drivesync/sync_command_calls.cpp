/*
 * Connects the drive-sync commands to the webview dispatch. Each handler decodes its named
 * arguments with CommandArgs, calls the matching sync function and answers through the call's
 * responder exactly once. Failures reject with the decoding or operation error text. State and
 * conflict answers are serialized by write_public_state and write_conflicts and sent with
 * resolve_ordered, while plain acknowledgements resolve with null. The set-config and
 * resolve-conflict handlers hand a copy of the responder to a completion callback, so their reply
 * comes later from the commands' runtime.
 */
#include "src/drivesync/sync_command_calls.hpp"

#include <utility>

#include "platform/webview/command_args.hpp"
#include "src/drivesync/conflict_resolution.hpp"
#include "src/drivesync/sync_commands.hpp"
#include "src/state/shared_states.hpp"

namespace orvix::shell {

namespace {

using platform::Application;
using platform::CommandArgs;
using platform::CommandCall;
using platform::Responder;

// The runtime held in the application's CommandRuntime state, shared by the commands that finish
// asynchronously.
platform::AsyncRuntime& runtime(Application& app) { return app.state<CommandRuntime>()->runtime; }

void reply_state(const Responder& responder, const PublicStateAnswer& answer) {
  if (!answer) return responder.reject(answer.error());
  responder.resolve_ordered(write_public_state(*answer));
}

void reply_conflicts(const Responder& responder, const ConflictsAnswer& answer) {
  if (!answer) return responder.reject(answer.error());
  responder.resolve_ordered(write_conflicts(*answer));
}

// Decodes each argument in order into its field; false once one was bad and answered.
template <class Value, class Record>
bool decode(const CommandCall& call, std::expected<Value, std::string> decoded, Value Record::*field,
            Record& record) {
  // Rejecting here answers the call, so the caller's && chain stops at the first bad argument and
  // never sends a second reply.
  if (!decoded) {
    call.responder.reject(decoded.error());
    return false;
  }
  // Writes through the member pointer: with &SyncOptions::intervalMs the decoded value lands in
  // options.intervalMs.
  record.*field = std::move(*decoded);
  return true;
}

}  // namespace

void sync_get_state_command(Application& app, CommandCall& call) {
  call.responder.resolve_ordered(write_public_state(sync_get_state(app)));
}

void sync_set_options_command(Application& app, CommandCall& call) {
  const CommandArgs args(call.command, call.args);
  SyncOptions options;
  // The order of the chain is the order of decoding: a bad intervalMs leaves excludes and both
  // limits unread, and apply_sync_options never runs.
  if (decode(call, args.optional_u64("intervalMs"), &SyncOptions::intervalMs, options) &&
      decode(call, args.optional_text_list("excludes"), &SyncOptions::excludes, options) &&
      decode(call, args.optional_u64("uploadLimitKbps"), &SyncOptions::uploadLimitKbps, options) &&
      decode(call, args.optional_u64("downloadLimitKbps"), &SyncOptions::downloadLimitKbps, options)) {
    reply_state(call.responder, apply_sync_options(app, options));
  }
}

void sync_set_paused_command(Application& app, CommandCall& call) {
  const auto paused = CommandArgs(call.command, call.args).required_bool("paused");
  if (!paused) return call.responder.reject(paused.error());
  reply_state(call.responder, sync_set_paused(app, *paused));
}

void sync_now_command(Application& app, CommandCall& call) {
  if (auto requested = sync_now(app); !requested) return call.responder.reject(requested.error());
  // A null result only acknowledges the request; it carries no state.
  call.responder.resolve(nullptr);
}

void sync_open_folder_command(Application& app, CommandCall& call) {
  sync_open_folder(app);
  call.responder.resolve(nullptr);
}

void sync_disconnect_command(Application& app, CommandCall& call) {
  // Disconnect also gets the runtime, since it starts work that finishes later.
  reply_state(call.responder, sync_disconnect(app, runtime(app)));
}

void sync_get_activity_command(Application& app, CommandCall& call) {
  const auto limit = CommandArgs(call.command, call.args).optional_u64("limit");
  if (!limit) return call.responder.reject(limit.error());
  const auto entries = sync_get_activity(app, *limit);
  if (!entries) return call.responder.reject(entries.error());
  call.responder.resolve_ordered(write_activity(*entries));
}

void sync_list_conflicts_command(Application& app, CommandCall& call) {
  reply_conflicts(call.responder, sync_list_conflicts(app));
}

void sync_set_config_command(Application& app, CommandCall& call) {
  const CommandArgs args(call.command, call.args);
  SyncConfigRequest request;
  if (decode(call, args.required_text("serverUrl"), &SyncConfigRequest::serverUrl, request) &&
      decode(call, args.required_text("email"), &SyncConfigRequest::email, request) &&
      decode(call, args.optional_text("password"), &SyncConfigRequest::password, request) &&
      decode(call, args.required_text("localDir"), &SyncConfigRequest::localDir, request) &&
      decode(call, args.optional_text("remoteBase"), &SyncConfigRequest::remoteBase, request)) {
    // The copied responder outlives this call and replies once the set-up answer arrives.
    sync_set_config(app, runtime(app), std::move(request),
                    [responder = call.responder](PublicStateAnswer answer) { reply_state(responder, answer); });
  }
}

void sync_resolve_conflict_command(Application& app, CommandCall& call) {
  const CommandArgs args(call.command, call.args);
  // Kept non-const so the path can be moved into the resolution task.
  auto path = args.required_text("path");
  if (!path) return call.responder.reject(path.error());
  const auto resolution = args.required_text("resolution");
  if (!resolution) return call.responder.reject(resolution.error());
  // The resolution word is only checked for presence here; parse_resolution rejects an unknown
  // word later, through this same callback.
  sync_resolve_conflict(app, runtime(app), std::move(*path), *resolution,
                        [responder = call.responder](ConflictsAnswer answer) { reply_conflicts(responder, answer); });
}

}  // namespace orvix::shell
