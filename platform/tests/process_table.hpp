// The processes of the machine as /proc shows them, for tests and benchmarks that look at the
// processes a program starts.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/file_io.hpp"

namespace orvix::testing {

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string name;  // the kernel's short name, at most 15 bytes of the executable's
};

// Every process now, ended ones not yet reaped included. One that is gone by the time its
// entry is read is skipped.
inline std::vector<ProcessEntry> process_table() {
  std::vector<ProcessEntry> table;
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string pid = entry->path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (name) state parent ...", where the name itself may hold ") ".
    const std::string stat = base::read_file(entry->path() / "stat").value_or("");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    table.push_back({static_cast<pid_t>(std::stol(pid)), static_cast<pid_t>(parent),
                     stat.substr(open + 1, close - open - 1)});
  }
  return table;
}

}  // namespace orvix::testing
