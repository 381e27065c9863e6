#include "src/commands/server_address.hpp"

#include <optional>

#include "base/json.hpp"
#include "platform/services/http_client.hpp"
#include "src/commands/normalize_server_url.hpp"
#include "src/commands/settings.hpp"

namespace orvix::shell {
namespace {

using namespace std::chrono_literals;

// Reads a body of at most kProbeBodyLimit bytes, for the statuses it is asked to read.
class CappedBody final : public platform::HttpBody {
 public:
  explicit CappedBody(bool (*wanted)(long status)) : wanted_(wanted) {}

  bool wants(long status, std::optional<std::uint64_t> announced_length) override {
    if (!wanted_(status)) return false;
    read_ = true;
    // An announced length beyond the cap fails before anything is read.
    if (announced_length && *announced_length > kProbeBodyLimit) return too_large();
    return true;
  }
  bool take(std::string_view piece) override {
    if (!bytes_) return false;
    if (piece.size() > kProbeBodyLimit - bytes_->size()) return too_large();
    bytes_->append(piece);
    return true;
  }
  void failed(std::string error) override { bytes_ = std::unexpected(std::move(error)); }

  // The body, when it was asked for and read to its end within the cap.
  std::optional<std::string> body() const {
    if (!read_ || !bytes_) return std::nullopt;
    return *bytes_;
  }

 private:
  bool too_large() {
    bytes_ = std::unexpected("response body too large");
    return false;
  }

  bool (*wanted_)(long status);
  bool read_ = false;
  std::expected<std::string, std::string> bytes_;
};

std::string status_text(long status) {
  const auto phrase = platform::reason_phrase(status);
  return std::to_string(status) + " " + std::string(phrase.value_or("<unknown status code>"));
}

bool is_healthy(const std::optional<std::string>& body) {
  if (!body) return false;
  const auto value = base::parse_json_strict(*body);
  return value && *value == base::Json{{"status", "ok"}};
}

bool is_config(const std::optional<std::string>& body) {
  if (!body) return false;
  const auto value = base::parse_json_strict(*body);
  return value && value->is_object();
}

}  // namespace

std::expected<void, std::string> probe_origin(const std::string& origin) {
  auto client = platform::HttpClient::create({.follow_redirects = false, .time_limit = 5s});
  if (!client) return std::unexpected(client.error());

  CappedBody health([](long status) { return status >= 200 && status <= 299; });
  const auto health_status = client->get(origin + "/healthz", health);
  if (!health_status) return std::unexpected("could not reach server: " + health_status.error());
  if (is_healthy(health.body())) return {};

  CappedBody config([](long status) { return status == 200; });
  const auto config_status = client->get(origin + "/api/v1/config", config);
  if (!config_status) return std::unexpected("could not reach server: " + config_status.error());
  if (is_config(config.body())) return {};

  return std::unexpected("not a Orvix server? (/healthz answered " + status_text(*health_status) +
                         ", /api/v1/config " + status_text(*config_status) + ")");
}

nlohmann::ordered_json probe_server(std::string_view url) {
  const auto origin = normalize_server_url(url);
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
