// Persistent key-value stores, one JSON file each in the application's data folder: read
// once when first opened, then served from memory, saved 100 ms after the last change, at
// once on request, and once more at an orderly exit.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/services/async_runtime.hpp"
#include "platform/services/service.hpp"

namespace orvix::platform {

class Store : public std::enable_shared_from_this<Store> {
 public:
  static constexpr std::chrono::milliseconds save_delay{100};

  // One entry as the file holds it: its key and its value as JSON text. An entry the program
  // has not set keeps the text it was read with, so that it is written back as it was.
  struct Entry {
    std::string key_text;
    std::string value_text;
  };
  using Entries = std::map<std::string, Entry, std::less<>>;

  // Use StoreService::open.
  Store(AsyncRuntime& runtime, std::filesystem::path path, Entries entries);

  const std::filesystem::path& path() const { return path_; }
  // The values of those of the keys that the store holds, as one JSON object read at one
  // moment. A value that cannot be held as a JSON value (a number beyond a double's range) is
  // left out, as if the key were missing.
  nlohmann::json entries(std::initializer_list<std::string_view> keys) const;
  // Replaces one entry in memory and (re)starts the delayed save.
  void set(const std::string& key, const nlohmann::json& value);
  // Writes the whole file now; a pending delayed save is cancelled.
  std::expected<void, std::string> save();

 private:
  void save_if_changed();
  std::expected<void, std::string> write_locked();

  AsyncRuntime& runtime_;
  const std::filesystem::path path_;
  mutable std::mutex mutex_;
  Entries entries_;
  bool changed_ = false;
  DelayedTask pending_save_;
};

class StoreService final : public Service {
 public:
  StoreService(AsyncRuntime& runtime, std::string app_identifier);

  std::string_view name() const override { return "store"; }
  std::expected<void, std::string> initialize(Application&) override { return {}; }
  void on_exit(Application&) override { save_all(); }

  // The one open store of a file name relative to the application's data folder; the file
  // is read at the first open of the process only. Fails only when the data folder cannot
  // be determined: a missing or unreadable file gives an empty store.
  std::expected<std::shared_ptr<Store>, std::string> open(std::string_view file_name);
  // Saves every open store, changed or not; errors are dropped.
  void save_all();

 private:
  AsyncRuntime& runtime_;
  const std::string app_identifier_;
  std::mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<Store>> open_;
};

}  // namespace orvix::platform
