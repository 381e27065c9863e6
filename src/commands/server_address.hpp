// The server address: probing an origin over HTTP, and the commands that check, store or
// remove it. A stored change takes effect by restarting the application.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/services/http_client.hpp"
#include "platform/services/key_value_store.hpp"
#include "platform/webview/application.hpp"

namespace orvix::shell {

// The most of a probe answer's body that is read.
inline constexpr std::size_t kProbeBodyLimit = 16384;

// Whether the origin answers like the groupware server: "/healthz" with {"status":"ok"}, or
// else "/api/v1/config" with a JSON object. Blocks for up to 5 s per request.
std::expected<void, std::string> probe_origin(const std::string& origin);
// The body of the answer, read piece by piece and given up as "response body too large" once
// it would go beyond kProbeBodyLimit; a read error is the client's description of it.
std::expected<std::string, std::string> read_body_capped(platform::HttpResponse& response);

// {"ok":…,"normalizedOrigin":…,"error":…}; "error" only when ok is false.
nlohmann::ordered_json probe_server(std::string_view url);

// Normalises and probes the address, stores it, and restarts; answers only its failure.
std::expected<void, std::string> set_server_url(platform::Application& app,
                                                platform::StoreService& stores,
                                                std::string_view url);
// Removes the stored address and restarts; answers only the saving's failure.
std::expected<void, std::string> clear_server(platform::Application& app,
                                              platform::StoreService& stores);

}  // namespace orvix::shell
