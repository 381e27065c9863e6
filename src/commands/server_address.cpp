/*
 * Decides whether an origin is the groupware server, with up to two GET requests over one client
 * that has a 5 s limit. It backs the probe_server, set_server_url and clear_server commands.
 * probe_step turns one request into a Step: a transport failure aborts the whole probe, while a
 * bad status or body only fails that step. Storing or clearing an address goes through
 * load_settings and save_settings and then restarts the application.
 */
#include "src/commands/server_address.hpp"

#include "base/json.hpp"
#include "platform/services/http_client.hpp"
#include "src/commands/normalize_server_url.hpp"
#include "src/commands/settings.hpp"

namespace orvix::shell {
namespace {

using namespace std::chrono_literals;

// An unknown code still shows its number, as in "599 <unknown status code>".
std::string status_text(long status) {
  const auto phrase = platform::reason_phrase(status);
  return std::to_string(status) + " " + std::string(phrase.value_or("<unknown status code>"));
}

bool is_healthy(const std::string& body) {
  const auto value = base::parse_json_strict(body);
  // Only a body equal, as JSON, to {"status":"ok"} passes, so any extra member fails the check.
  return value && *value == base::Json{{"status", "ok"}};
}

bool is_config(const std::string& body) {
  const auto value = base::parse_json_strict(body);
  return value && value->is_object();
}

bool any_success(long status) { return status >= 200 && status <= 299; }
bool exactly_ok(long status) { return status == 200; }

// One request of the probe: its status, and whether its answer passed. A body that cannot be
// read within the cap fails the step, not the probe.
struct Step {
  long status = 0;
  bool passed = false;
};

std::expected<Step, std::string> probe_step(platform::HttpClient& client, const std::string& url,
                                            bool (*read_for)(long status),
                                            bool (*passes)(const std::string& body)) {
  auto response = client.get(url);
  if (!response) return std::unexpected("could not reach server: " + response.error());
  Step step{response->status()};
  // The body is read only for a status that read_for accepts; any other status costs no read and
  // leaves passed false.
  if (read_for(step.status)) {
    const auto body = read_body_capped(*response);
    step.passed = body && passes(*body);
  }
  return step;
}

}  // namespace

std::expected<std::string, std::string> read_body_capped(platform::HttpResponse& response) {
  // An announced length beyond the cap fails before anything is read.
  if (const auto length = response.content_length(); length && *length > kProbeBodyLimit) {
    return std::unexpected("response body too large");
  }
  std::string body;
  for (;;) {
    auto piece = response.chunk();
    if (!piece) return std::unexpected(piece.error());
    // An empty chunk marks the end of the body.
    if (piece->empty()) return body;
    // Compared against the remaining room rather than the sum, so the check cannot overflow; a
    // body of exactly kProbeBodyLimit bytes is still accepted.
    if (piece->size() > kProbeBodyLimit - body.size()) {
      return std::unexpected("response body too large");
    }
    body += *piece;
  }
}

std::expected<void, std::string> probe_origin(const std::string& origin) {
  auto client = platform::HttpClient::create({.time_limit = 5s});
  if (!client) return std::unexpected(client.error());

  const auto health = probe_step(*client, origin + "/healthz", any_success, is_healthy);
  if (!health) return std::unexpected(health.error());
  // A passing /healthz skips the second request entirely.
  if (health->passed) return {};
  // Reached only when /healthz failed its check, so the error below can name both statuses.
  const auto config = probe_step(*client, origin + "/api/v1/config", exactly_ok, is_config);
  if (!config) return std::unexpected(config.error());
  if (config->passed) return {};
  return std::unexpected("not a Orvix server? (/healthz answered " + status_text(health->status) +
                         ", /api/v1/config " + status_text(config->status) + ")");
}

nlohmann::ordered_json probe_server(std::string_view url) {
  const auto origin = normalize_server_url(url);
  // The origin is reported even when the probe fails, so the page can show what was tried.
  if (!origin) return {{"ok", false}, {"normalizedOrigin", ""}, {"error", origin.error()}};
  if (auto probed = probe_origin(*origin); !probed) {
    return {{"ok", false}, {"normalizedOrigin", *origin}, {"error", probed.error()}};
  }
  return {{"ok", true}, {"normalizedOrigin", *origin}};
}

std::expected<void, std::string> set_server_url(platform::Application& app,
                                                platform::StoreService& stores,
                                                std::string_view url) {
  const auto origin = normalize_server_url(url);
  if (!origin) return std::unexpected(origin.error());
  // Again, also when the page has just probed it: the server may have changed since.
  if (auto probed = probe_origin(*origin); !probed) return probed;
  Settings settings = load_settings(stores);
  settings.serverUrl = *origin;
  if (auto saved = save_settings(stores, settings); !saved) return saved;
  // The restart follows only a successful save, so a failed save leaves the running application on
  // its old address.
  app.restart();
  return {};
}

std::expected<void, std::string> clear_server(platform::Application& app,
                                              platform::StoreService& stores) {
  Settings settings = load_settings(stores);
  settings.serverUrl.reset();
  if (auto saved = save_settings(stores, settings); !saved) return saved;
  app.restart();
  return {};
}

}  // namespace orvix::shell
