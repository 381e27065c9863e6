#include "platform/services/key_value_store.hpp"

#include "base/file_io.hpp"
#include "base/json.hpp"
#include "base/user_folders.hpp"
#include "platform/services/desktop_paths.hpp"

namespace orvix::platform {

namespace {

// Anything but a readable file holding a JSON object reads as an empty store.
// A key written twice by hand keeps its last value rather than losing the whole file.
nlohmann::json read_store_file(const std::filesystem::path& path) {
  auto text = base::read_file(path, base::kSettingsFileLimit);
  if (!text) return nlohmann::json::object();
  // A value nested deeper than the limit makes the file unreadable rather than the stack
  // overflow when the entries are copied or written back.
  auto value = base::parse_json_lenient(*text);
  return value.is_object() ? value : nlohmann::json::object();
}

// Written as one step, so that a crash or a full disk never leaves a truncated file.
std::expected<void, std::string> write_store_file(const std::filesystem::path& path,
                                                  const nlohmann::json& entries) {
  if (auto folder = base::create_folders(path.parent_path()); !folder) return folder;
  return base::write_file_atomically(path, base::write_json_pretty(base::Json(entries)),
                                     base::FileAccess::Default, base::FinalLink::WrittenThrough);
}

}  // namespace

Store::Store(AsyncRuntime& runtime, std::filesystem::path path, nlohmann::json entries)
    : runtime_(runtime), path_(std::move(path)), entries_(std::move(entries)) {}

nlohmann::json Store::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void Store::set(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  entries_[key] = std::move(value);
  changed_ = true;
  pending_save_.cancel();
  pending_save_ = runtime_.post_after(save_delay, [weak = weak_from_this()] {
    if (auto store = weak.lock()) store->save_if_changed();
  });
}

std::expected<void, std::string> Store::save() {
  std::lock_guard lock(mutex_);
  pending_save_.cancel();
  return write_locked();
}

void Store::save_if_changed() {
  std::lock_guard lock(mutex_);
  // An explicit save that raced this one has already written the same entries.
  if (changed_) (void)write_locked();
}

std::expected<void, std::string> Store::write_locked() {
  auto written = write_store_file(path_, entries_);
  if (written) changed_ = false;
  return written;
}

StoreService::StoreService(AsyncRuntime& runtime, std::string app_identifier)
    : runtime_(runtime), app_identifier_(std::move(app_identifier)) {}

std::expected<std::shared_ptr<Store>, std::string> StoreService::open(std::string_view file_name) {
  auto folder = base::user_data_folder();
  if (!folder) return std::unexpected(no_home_folder);
  auto path = *folder / app_identifier_ / file_name;
  std::lock_guard lock(mutex_);
  auto& store = open_[path];
  if (!store) store = std::make_shared<Store>(runtime_, path, read_store_file(path));
  return store;
}

void StoreService::save_all() {
  std::lock_guard lock(mutex_);
  for (auto& [path, store] : open_) (void)store->save();
}

}  // namespace orvix::platform
