#include "platform/services/key_value_store.hpp"

#include <cerrno>

#include "base/file_io.hpp"
#include "base/json.hpp"
#include "base/user_folders.hpp"
#include "platform/services/desktop_paths.hpp"

namespace orvix::platform {

namespace {

// Anything but a readable file holding a JSON object reads as an empty store. A key written
// twice by hand keeps its last value rather than losing the whole file. A value nested
// deeper than the limit makes the file unreadable rather than the stack overflow when the
// value is read.
Store::Entries read_store_file(const std::filesystem::path& path) {
  auto text = base::read_file(path, base::kSettingsFileLimit);
  if (!text) return {};
  auto members = base::split_json_object(*text);
  if (!members) return {};
  Store::Entries entries;
  for (auto& member : *members) {
    entries.insert_or_assign(std::move(member.key),
                             Store::Entry{std::string(member.key_text), std::string(member.value_text)});
  }
  return entries;
}

// The file's form: one entry on each line, indented two spaces. A value that the program set
// is written pretty, each of its lines one level in; one read from the file as it was read.
std::string store_text(const Store::Entries& entries) {
  if (entries.empty()) return "{}";
  std::string text = "{";
  for (const auto& [key, entry] : entries) {
    text += text.size() == 1 ? "\n  " : ",\n  ";
    text += entry.key_text;
    text += ": ";
    text += entry.value_text;
  }
  text += "\n}";
  return text;
}

std::string pretty_entry_value(const nlohmann::json& value) {
  std::string text;
  for (const char c : base::write_json_pretty(base::Json(value))) {
    text += c;
    if (c == '\n') text += "  ";  // no line break stands inside a written string
  }
  return text;
}

// Written as one step, so that a crash or a full disk never leaves a truncated file. A file
// too large to be read again is not written: the next start would find the store empty.
std::expected<void, std::string> write_store_file(const std::filesystem::path& path,
                                                  const Store::Entries& entries) {
  const std::string text = store_text(entries);
  if (text.size() > base::kSettingsFileLimit) return std::unexpected(base::os_error(EFBIG));
  if (auto folder = base::create_folders(path.parent_path()); !folder) return folder;
  return base::write_file_atomically(path, text, base::FileAccess::Default, base::FinalLink::WrittenThrough);
}

}  // namespace

Store::Store(AsyncRuntime& runtime, std::filesystem::path path, Entries entries)
    : runtime_(runtime), path_(std::move(path)), entries_(std::move(entries)) {}

nlohmann::json Store::entries(std::initializer_list<std::string_view> keys) const {
  std::vector<std::pair<std::string_view, std::string>> texts;
  {
    std::lock_guard lock(mutex_);
    for (const auto key : keys) {
      if (auto found = entries_.find(key); found != entries_.end()) texts.emplace_back(key, found->second.value_text);
    }
  }
  auto values = nlohmann::json::object();
  for (const auto& [key, text] : texts) {
    if (auto value = base::parse_json_lenient(text); !value.is_discarded()) values[std::string(key)] = std::move(value);
  }
  return values;
}

void Store::set(const std::string& key, const nlohmann::json& value) {
  Entry entry{base::write_json_pretty(base::Json(key)), pretty_entry_value(value)};
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(key, std::move(entry));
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
