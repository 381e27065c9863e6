/*
 * Converts the sync records to and from JSON through tables of fields. Each record type has a
 * constant array of Field entries, built by field<member, presence>, that binds a key to read and
 * write functions for the member's type. read_record, write_record, read_list and write_list walk
 * those arrays. A reading failure is a Problem holding the text and the offending value; reported
 * turns it into a string, adding the place in the text when the caller passes JsonLocations. The
 * journal is written member by member through write_journal instead of as one Json tree.
 */
#include "sync/src/records/record_json.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

namespace orvix::sync {
namespace {

using base::Json;

// A reading error and the value it is about, whose place the text gets when it is known.
struct Problem {
  std::string text;
  // Points into the tree being read, so it is valid only while that tree lives; located looks up
  // its place through it.
  const Json* at;
};
using Result = std::expected<void, Problem>;

std::unexpected<Problem> problem(std::string text, const Json& at) { return std::unexpected(Problem{std::move(text), &at}); }
std::unexpected<Problem> prefixed(std::string prefix, Problem inner) {
  return std::unexpected(Problem{std::move(prefix) + inner.text, inner.at});
}

// The key quoted and escaped as JSON: localMtime becomes "localMtime" with its quotes, as used in
// error prefixes.
std::string json_string(std::string_view text) { return Json(std::string(text)).dump(); }

// Names what was found without repeating it: the value may be a password.
std::string_view kind_of(const Json& found) {
  switch (found.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    // A number_integer holds a signed value, so a negative one is named as such; non-negative
    // values land here too when built from a signed type.
    case Json::value_t::number_integer: return found.get<std::int64_t>() < 0 ? "a negative integer" : "an integer";
    case Json::value_t::number_unsigned: return "an integer";
    // A value such as 1.5 or 1e3 is stored as floating point and is never read as an integer.
    case Json::value_t::number_float: return "a number that is not a 64-bit integer";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "a list";
    case Json::value_t::object: return "an object";
    default: return "a value of another kind";
  }
}

std::unexpected<Problem> mismatch(std::string_view wanted, const Json& found) {
  return problem("expected " + std::string(wanted) + ", found " + std::string(kind_of(found)), found);
}

// Reading one value into a field of its type.

Result read_value(const Json& json, std::string& out) {
  if (!json.is_string()) return mismatch("a string", json);
  out = json.get_ref<const std::string&>();
  return {};
}

Result read_value(const Json& json, Password& out) {
  std::string text;
  if (auto read = read_value(json, text); !read) return read;
  // Read through the string reader, so a mismatch names only the kind of value; the password text
  // never appears in an error.
  out = Password(std::move(text));
  return {};
}

Result read_value(const Json& json, bool& out) {
  if (!json.is_boolean()) return mismatch("a boolean", json);
  out = json.get<bool>();
  return {};
}

Result read_value(const Json& json, std::uint64_t& out) {
  // A negative integer is stored signed and fails here, reported as "a negative integer".
  if (!json.is_number_unsigned()) return mismatch("an unsigned 64-bit integer", json);
  out = json.get<std::uint64_t>();
  return {};
}

Result read_value(const Json& json, std::int64_t& out) {
  // Non-negative integers are parsed as unsigned, so those above the signed range arrive here too.
  if (json.is_number_unsigned() && json.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())
    return problem("expected a signed 64-bit integer, found one out of its range", json);
  // Example: 9223372036854775808 arrives unsigned and is over the maximum, so it takes the
  // out-of-range text above; 1.5 fails here instead.
  if (!json.is_number_integer()) return mismatch("a signed 64-bit integer", json);
  out = json.get<std::int64_t>();
  return {};
}

Result read_value(const Json& json, std::vector<std::string>& out) {
  if (!json.is_array()) return mismatch("a list of strings", json);
  // Cleared so that the list read replaces the default instead of adding to it.
  out.clear();
  for (std::size_t i = 0; i < json.size(); ++i) {
    // The slot is added before it is read. Example: ["a", 2] fails with "item 1: expected a
    // string, found an integer".
    if (auto read = read_value(json[i], out.emplace_back()); !read)
      return prefixed("item " + std::to_string(i) + ": ", read.error());
  }
  return {};
}

// A type is its name, or an object whose single key is the name and whose value is null.
Result read_value(const Json& json, JournalEntryType& out) {
  const Json* unit = nullptr;
  const std::string* name = nullptr;
  if (json.is_string()) {
    name = &json.get_ref<const std::string&>();
  } else if (json.is_object() && json.size() == 1) {
    // For the one-key object form, the key is the name and its value must be null.
    const auto& [key, value] = json.get_ref<const Json::object_t&>().front();
    name = &key;
    unit = &value;
  } else {
    return mismatch("\"file\" or \"dir\"", json);
  }
  // Example: "link" or {"link": null} gives the unknown-variant text. {"dir": 1} passes this check
  // and fails the next with "expected null, found an integer".
  if (*name != "file" && *name != "dir") return problem("unknown variant `" + *name + "`, expected `file` or `dir`", json);
  if (unit != nullptr && !unit->is_null()) return mismatch("null", *unit);
  out = *name == "dir" ? JournalEntryType::Dir : JournalEntryType::File;
  return {};
}

template <class T>
Json to_value(const T& value) {
  return Json(value);
}
// Always written as the bare name; the object form is only read.
Json to_value(JournalEntryType type) { return type == JournalEntryType::Dir ? "dir" : "file"; }

// The fields of a record, in the order of their keys in the file and in the list form.

enum class Presence {
  Required,            // reading fails without it; always written
  Defaulted,           // default when absent; always written
  OmittedWhenDefault,  // default when absent; left out while it holds the default
  NeverWritten,        // read when present, never written
};

template <class R>
struct Field {
  std::string_view key;
  Presence presence;
  Result (*read)(const Json&, R&);
  std::optional<Json> (*write)(const R&);  // null when never written
};

// Splits the type of a pointer to member into its class and the member's type, so field needs only
// the member pointer.
template <class M>
struct MemberPointer;
template <class R, class T>
struct MemberPointer<T R::*> {
  using Record = R;
  using Value = T;
};

// Both functions are lambdas without captures, converted to plain function pointers, which works
// because member and presence are template arguments. Under OmittedWhenDefault a member equal to a
// value-initialised T is left out: an interval_ms of 0, an empty excludes list or paused set to
// false.
template <auto member, Presence presence>
constexpr Field<typename MemberPointer<decltype(member)>::Record> field(std::string_view key) {
  using R = typename MemberPointer<decltype(member)>::Record;
  using T = typename MemberPointer<decltype(member)>::Value;
  std::optional<Json> (*write)(const R&) = nullptr;
  if constexpr (presence != Presence::NeverWritten) {
    write = [](const R& record) -> std::optional<Json> {
      if (presence == Presence::OmittedWhenDefault && record.*member == T{}) return std::nullopt;
      return to_value(record.*member);
    };
  }
  return {key, presence, [](const Json& json, R& record) { return read_value(json, record.*member); }, write};
}

template <class R, std::size_t N>
using Fields = std::array<Field<R>, N>;

template <class R, std::size_t N>
std::expected<R, Problem> read_record(const Json& json, const Fields<R, N>& fields) {
  // Starts value-initialised, so a field that is absent or not required keeps that value.
  R record{};
  std::array<bool, N> seen{};
  const auto read_field = [&](std::size_t i, const Json& value) -> Result {
    if (auto read = fields[i].read(value, record); !read) return prefixed(json_string(fields[i].key) + ": ", read.error());
    seen[i] = true;
    return {};
  };
  if (json.is_object()) {
    // Keys that no field names are skipped, and each key that matches a field is read into it.
    for (const auto& [key, value] : json.get_ref<const Json::object_t&>()) {
      for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].key != key) continue;
        if (auto read = read_field(i, value); !read) return std::unexpected(read.error());
      }
    }
  } else if (json.is_array()) {
    // In the list form, value i fills field i. Example: a pairing list of two strings fills
    // serverUrl and email, then fails below with missing key "remoteBase", because that field is
    // required.
    if (json.size() > N)
      return problem("expected at most " + std::to_string(N) + " values, found " + std::to_string(json.size()), json);
    for (std::size_t i = 0; i < json.size(); ++i) {
      if (auto read = read_field(i, json[i]); !read) return std::unexpected(read.error());
    }
  } else {
    return mismatch("an object or a list", json);
  }
  for (std::size_t i = 0; i < N; ++i) {
    // The required check covers both forms; a value that was present but failed to read has
    // already returned above.
    if (!seen[i] && fields[i].presence == Presence::Required)
      return problem("missing key " + json_string(fields[i].key), json);
  }
  return record;
}

template <class R, std::size_t N>
Json write_record(const R& record, const Fields<R, N>& fields) {
  Json object = Json::object();
  for (const auto& f : fields) {
    // Fields marked NeverWritten have no write function, so the password read from a config never
    // returns to JSON.
    if (f.write == nullptr) continue;
    // A write function returns nothing for an OmittedWhenDefault member that holds its default.
    if (auto value = f.write(record)) base::append_member(object, std::string(f.key), std::move(*value));
  }
  return object;
}

template <class R, std::size_t N>
std::expected<std::vector<R>, Problem> read_list(const Json& json, const Fields<R, N>& fields) {
  if (!json.is_array()) return mismatch("a list", json);
  std::vector<R> records;
  records.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    auto record = read_record(json[i], fields);
    // Errors nest as prefixes. Example: a second conflict whose path is null gives: item 1:
    // "path": expected a string, found null.
    if (!record) return prefixed("item " + std::to_string(i) + ": ", record.error());
    records.push_back(std::move(*record));
  }
  return records;
}

template <class R, std::size_t N>
Json write_list(const std::vector<R>& records, const Fields<R, N>& fields) {
  Json list = Json::array();
  for (const auto& record : records) list.push_back(write_record(record, fields));
  return list;
}

using enum Presence;

constexpr Fields<SyncConfig, 10> sync_config_fields{
    field<&SyncConfig::server_url, Defaulted>("serverUrl"),
    field<&SyncConfig::email, Defaulted>("email"),
    field<&SyncConfig::password, NeverWritten>("password"),
    field<&SyncConfig::local_dir, Defaulted>("localDir"),
    field<&SyncConfig::remote_base, OmittedWhenDefault>("remoteBase"),
    field<&SyncConfig::interval_ms, OmittedWhenDefault>("intervalMs"),
    field<&SyncConfig::excludes, OmittedWhenDefault>("excludes"),
    field<&SyncConfig::upload_limit_bps, OmittedWhenDefault>("uploadLimitBps"),
    field<&SyncConfig::download_limit_bps, OmittedWhenDefault>("downloadLimitBps"),
    field<&SyncConfig::paused, OmittedWhenDefault>("paused"),
};

constexpr Fields<Pairing, 3> pairing_fields{
    field<&Pairing::server_url, Required>("serverUrl"),
    field<&Pairing::email, Required>("email"),
    field<&Pairing::remote_base, Required>("remoteBase"),
};

constexpr Fields<JournalEntry, 4> journal_entry_fields{
    field<&JournalEntry::type, Required>("type"),
    field<&JournalEntry::etag, OmittedWhenDefault>("etag"),
    field<&JournalEntry::size, Defaulted>("size"),
    field<&JournalEntry::local_mtime, Defaulted>("localMtime"),
};

constexpr Fields<Conflict, 3> conflict_fields{
    field<&Conflict::path, Required>("path"),
    field<&Conflict::conflict_copy, Required>("conflictCopy"),
    field<&Conflict::detected_ms, Required>("detectedMs"),
};

constexpr Fields<ActivityEntry, 4> activity_entry_fields{
    field<&ActivityEntry::ts_ms, Required>("tsMs"),
    field<&ActivityEntry::kind, Required>("kind"),
    field<&ActivityEntry::path, OmittedWhenDefault>("path"),
    field<&ActivityEntry::detail, OmittedWhenDefault>("detail"),
};

}  // namespace

Json to_json(const SyncConfig& config) { return write_record(config, sync_config_fields); }
Json to_json(const Pairing& pairing) { return write_record(pairing, pairing_fields); }
Json to_json(const JournalEntry& entry) { return write_record(entry, journal_entry_fields); }
Json to_json(const std::vector<Conflict>& conflicts) { return write_list(conflicts, conflict_fields); }
Json to_json(const std::vector<ActivityEntry>& activity) { return write_list(activity, activity_entry_fields); }

// One member at a time: a journal of many thousand files would otherwise be held three times,
// as records, as a tree and as text.
std::expected<void, std::string> write_journal(const Journal& journal, const base::ByteWriter& write) {
  // An empty journal is written as "{}" with no line breaks.
  if (journal.empty()) return write("{}");
  constexpr std::size_t kPiece = 64 << 10;
  std::string text = "{";
  const char* separator = "\n  ";
  for (const auto& [path, entry] : journal) {
    // The first member gets "\n  " and each later one ",\n  ", so the text never ends with a
    // trailing comma.
    text += std::exchange(separator, ",\n  ");
    text += base::write_json_pretty(Json(path));
    text += ": ";
    // The entry's own lines, one level deeper.
    for (const char c : base::write_json_pretty(to_json(entry))) {
      text += c;
      if (c == '\n') text += "  ";
    }
    // The text is handed to write once it reaches kPiece bytes, so at most about one piece plus
    // one entry is held at a time.
    if (text.size() >= kPiece) {
      if (auto written = write(text); !written) return written;
      text.clear();
    }
  }
  text += "\n}";
  // The closing brace and any bytes left over go out in one last write, and that write's result is
  // the result of the whole call.
  return write(text);
}

namespace {

// The text of a problem, with the place of its value in the text when that is known.
std::string located(const Problem& problem, const base::JsonLocations* where) {
  // Without locations, or without a value to locate, the plain text is returned.
  if (!where || !problem.at) return problem.text;
  return "parse error at " + where->of(*problem.at) + ": " + problem.text;
}

template <class T>
std::expected<T, std::string> reported(std::expected<T, Problem> read, const base::JsonLocations* where) {
  if (!read) return std::unexpected(located(read.error(), where));
  return std::move(*read);
}

std::expected<Journal, Problem> read_journal_entries(const Json& json) {
  if (!json.is_object()) return mismatch("an object", json);
  Journal journal;
  for (const auto& [path, value] : json.get_ref<const Json::object_t&>()) {
    auto entry = read_record(value, journal_entry_fields);
    if (!entry) return prefixed(json_string(path) + ": ", entry.error());
    // Hinting at the end costs nothing extra when the object's keys arrive in the journal's own
    // order.
    journal.emplace_hint(journal.end(), path, std::move(*entry));
  }
  return journal;
}

}  // namespace

std::expected<SyncConfig, std::string> read_sync_config(const Json& json, const base::JsonLocations* where) {
  return reported(read_record(json, sync_config_fields), where);
}
std::expected<Pairing, std::string> read_pairing(const Json& json, const base::JsonLocations* where) {
  return reported(read_record(json, pairing_fields), where);
}
std::expected<std::vector<Conflict>, std::string> read_conflicts(const Json& json, const base::JsonLocations* where) {
  return reported(read_list(json, conflict_fields), where);
}
std::expected<std::vector<ActivityEntry>, std::string> read_activity(const Json& json,
                                                                     const base::JsonLocations* where) {
  return reported(read_list(json, activity_entry_fields), where);
}
std::expected<Journal, std::string> read_journal(const Json& json, const base::JsonLocations* where) {
  return reported(read_journal_entries(json), where);
}

// Reads one entry on its own, as a line of the progress file holds it.
std::expected<JournalEntry, std::string> read_journal_entry(const Json& json, const base::JsonLocations* where) {
  return reported(read_record(json, journal_entry_fields), where);
}

}  // namespace orvix::sync
