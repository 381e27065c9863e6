// The JSON forms of the sync records, as their files hold them.
//
// Writing: keys in a fixed order, some left out when they hold their default. Reading: a
// record is an object (unknown keys ignored) or a list of its values in key order (missing
// trailing values take their defaults); null is never a value, numbers must be integers in
// the field's range, and a key without a default must be there.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "base/file_io.hpp"
#include "base/json.hpp"
#include "sync/src/records/records.hpp"
#include "sync/src/records/sync_config.hpp"

namespace orvix::sync {

base::Json to_json(const SyncConfig& config);  // never with the password
base::Json to_json(const Pairing& pairing);
base::Json to_json(const std::vector<Conflict>& conflicts);
base::Json to_json(const std::vector<ActivityEntry>& activity);
base::Json to_json(const JournalEntry& entry);
// The journal's object in the pretty form, handed to `write` in pieces: the same bytes as the
// pretty writer gives for the whole tree, without that tree or the whole text in memory.
std::expected<void, std::string> write_journal(const Journal& journal, const base::ByteWriter& write);

// The password of an older file is read like any other field. With the locations the parse
// kept, an error text begins with the line and column of the value it is about ("parse error
// at line L, column C: "), as the parser's own errors do.
std::expected<SyncConfig, std::string> read_sync_config(const base::Json& json,
                                                        const base::JsonLocations* where = nullptr);
std::expected<Pairing, std::string> read_pairing(const base::Json& json, const base::JsonLocations* where = nullptr);
std::expected<Journal, std::string> read_journal(const base::Json& json, const base::JsonLocations* where = nullptr);
std::expected<JournalEntry, std::string> read_journal_entry(const base::Json& json,
                                                            const base::JsonLocations* where = nullptr);
std::expected<std::vector<Conflict>, std::string> read_conflicts(const base::Json& json,
                                                                 const base::JsonLocations* where = nullptr);
std::expected<std::vector<ActivityEntry>, std::string> read_activity(const base::Json& json,
                                                                     const base::JsonLocations* where = nullptr);

}  // namespace orvix::sync
