// One file or folder as the remote listing and the local scan see it, keyed by its relative
// sync path: names joined by "/", no leading or trailing "/", compared byte for byte.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace orvix::sync {

struct RemoteEntry {
  std::string path;
  std::string etag;  // as the server wrote it, '"' at either end removed; empty when none
  std::int64_t size = 0;
  bool is_dir = false;
};

struct LocalEntry {
  std::string path;
  std::uint64_t size = 0;     // 0 for folders
  std::int64_t mtime_ms = 0;  // 0 for folders and when unreadable
  bool is_dir = false;
};

using RemoteListing = std::map<std::string, RemoteEntry>;
using LocalScan = std::map<std::string, LocalEntry>;

}  // namespace orvix::sync
