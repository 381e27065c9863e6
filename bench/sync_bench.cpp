// Speed and memory figures of the sync library's I/O, each beside a baseline measured in the
// same run. Runs inside the test rig (bench/run-sync-bench); the figures are only printed.
//   sync_bench [listing|scan|transfer|throttle|pass|upload-pass|small-uploads|progress]...   (all when none is named)
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/server_tree.hpp"
#include "sync/src/engine/sync_pass.hpp"
#include "sync/src/local/local_scan.hpp"
#include "sync/src/webdav/remote_listing.hpp"
#include "sync/src/webdav/webdav_client.hpp"
#include "sync/tests/http_responder.hpp"

namespace fs = std::filesystem;
using namespace orvix::sync;
using namespace orvix::bench;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Run {
  double seconds = 0;
  long peak_kib = 0;
  int status = 0;
  double cpu_seconds = 0;  // user and system time
};

// Runs a program under GNU time as a child process: wall time, peak resident memory, CPU
// time, exit status. The program is started from time's own small process, so that its peak
// is its own and not this process's size at the fork.
Run run_child(const std::vector<std::string>& argv) {
  const std::string peak_file = (fs::temp_directory_path() / ("orvix-bench-peak-" + std::to_string(::getpid()))).string();
  std::vector<std::string> command{"/usr/bin/time", "-q", "-f", "%M %U %S", "-o", peak_file};
  command.insert(command.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (const auto& a : command) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {0, 0, 127};
  int status = 0;
  ::waitpid(child, &status, 0);
  const double seconds = seconds_since(start);
  long peak_kib = 0;
  double user = 0, system = 0;
  std::ifstream(peak_file) >> peak_kib >> user >> system;
  fs::remove(peak_file);
  return {seconds, peak_kib, WIFEXITED(status) ? WEXITSTATUS(status) : 128, user + system};
}

WebDavClient bench_client(const std::string& base) {
  return new_webdav_client(env("ORVIX_TEST_DAV_URL"), env("ORVIX_TEST_DAV_USER"), env("ORVIX_TEST_DAV_PASSWORD"),
                           base);
}

std::string remote_url(const std::string& rel) {
  auto client = bench_client("");
  return dav_url_for_path(client, rel);
}

// curl reads the credentials from a netrc file, so that they appear in no argument list.
fs::path netrc_file(const fs::path& work) {
  const auto path = work / "netrc";
  std::ofstream(path) << "machine 127.0.0.1 login " << env("ORVIX_TEST_DAV_USER") << " password "
                      << env("ORVIX_TEST_DAV_PASSWORD") << "\n";
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  return path;
}

void write_file(const fs::path& path, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string chunk(1 << 20, '\0');
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (std::size_t left = size; left > 0;) {
    const std::size_t n = std::min(left, chunk.size());
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// A curl configuration that sends PROPFIND (depth 1) to the base and to every folder.
fs::path propfind_walk(const fs::path& work, const std::string& base, const std::vector<std::string>& folders) {
  const auto config = work / "propfind.curlrc";
  std::ofstream out(config);
  out << "netrc-file = \"" << netrc_file(work).string() << "\"\nrequest = \"PROPFIND\"\nheader = \"Depth: 1\"\n";
  out << "url = \"" << remote_url(base) << "/\"\noutput = \"/dev/null\"\n";
  for (const auto& folder : folders) {
    out << "url = \"" << remote_url(base + "/" + folder) << "/\"\noutput = \"/dev/null\"\n";
  }
  return config;
}

// The listed folder's own block, marked as a folder, as every answer begins.
const std::string kSelfBlock =
    "<D:response><D:href>/dav/files/u/</D:href><D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype>"
    "</D:prop></D:propstat></D:response>";

// A figure of a read that ended otherwise than meant measures nothing: the bench stops.
void expect_reading(const std::expected<std::vector<RemoteEntry>, std::string>& read, const std::string& meant_error,
                    const char* row) {
  const std::string got = read ? "" : read.error();
  if (got == meant_error) return;
  std::fprintf(stderr, "%s: the answer read %s\n", row, got.empty() ? "without an error" : ("as \"" + got + "\"").c_str());
  std::exit(1);
}

// Reading an answer stays linear in its size: 8 MB of response blocks never closed (200 of
// them, each inside the one before, within the nesting limit, each with a dead property of
// 40 kB), beside a complete answer of the same blocks closed.
void bench_unclosed_answer() {
  const std::string row = "8 MB of unclosed blocks vs a complete answer";
  const auto unit = [](int i) {
    return "<D:response><D:href>/dav/files/u/f" + std::to_string(i) + "</D:href><D:propstat><D:prop>"
           "<x:p xmlns:x=\"urn:x\">" + std::string(40u << 10, 'p') + "</x:p></D:prop></D:propstat>";
  };
  std::string unclosed = "<D:multistatus xmlns:D=\"DAV:\">" + kSelfBlock, complete = unclosed;
  for (int i = 0; i < 200; ++i) {
    unclosed += unit(i);
    complete += unit(i) + "</D:response>";
  }
  complete += "</D:multistatus>";
  const auto time_reading = [&](const std::string& body, const std::string& meant_error) {
    const auto start = std::chrono::steady_clock::now();
    const auto read = read_multistatus(body, {}, "");
    const double seconds = seconds_since(start);
    expect_reading(read, meant_error, row.c_str());
    return seconds;
  };
  const double broken = time_reading(unclosed, "incomplete multistatus: a response block is never closed");
  const double whole = time_reading(complete, "");
  print_ratio(row.c_str(), broken, whole, "s");
}

// Character references resolve in time linear in the text: an ETag of 1 MB of "&" (written
// as "&amp;", so that the answer stays well-formed) beside one of 100 kB, and beside an ETag
// of 1 MB without any "&".
void bench_references() {
  const auto time_reading = [](std::size_t size, bool ampersands) {
    std::string etag;
    while (etag.size() < size) etag += ampersands ? "&amp;" : "e";
    const std::string body = "<D:multistatus xmlns:D=\"DAV:\">" + kSelfBlock +
                             "<D:response><D:href>/dav/files/u/x</D:href><D:propstat><D:prop><D:getetag>" + etag +
                             "</D:getetag></D:prop></D:propstat></D:response></D:multistatus>";
    const auto start = std::chrono::steady_clock::now();
    const auto read = read_multistatus(body, {}, "");
    const double milliseconds = seconds_since(start) * 1000;
    expect_reading(read, "", "an ETag of references");
    return milliseconds;
  };
  const double large = time_reading(1u << 20, true), small = time_reading(100u << 10, true);
  print_ratio("1 MB of & in an ETag vs 100 kB", large, small, "ms");
  print_ratio("1 MB of & in an ETag vs of e", large, time_reading(1u << 20, false), "ms");
}

// An answer of 64 MiB: the folder's own block, then empty propstat elements in one member's
// block, empty response elements, or the smallest member blocks there are.
std::string answer_of(const std::string& kind) {
  const std::size_t size = std::size_t{64} << 20;
  std::string body = "<D:multistatus xmlns:D=\"DAV:\">" + kSelfBlock;
  body.reserve(size + 256);  // held once, not twice while it grows
  if (kind == "propstat") body += "<D:response><D:href>/dav/files/u/x</D:href>";
  for (std::size_t i = 0; body.size() < size; ++i) {
    if (kind == "propstat") body += "<D:propstat/>";
    if (kind == "response") body += "<D:response/>";
    if (kind == "members") body += "<D:response><D:href>/dav/files/u/" + std::to_string(i) + "</D:href><D:propstat/></D:response>";
  }
  body += kind == "propstat" ? "</D:response></D:multistatus>" : "</D:multistatus>";
  return body;
}

// In a process of its own, so that its peak is its own: builds the answer, and reads it
// unless only holding it is measured.
int read_once(const std::string& kind, bool read) {
  const std::string body = answer_of(kind);
  if (read) (void)read_multistatus(body, {}, "");
  return 0;
}

// The reader's memory stays within about twice the answer's size, whatever the answer holds.
void bench_answer_memory(const std::string& self) {
  for (const std::string kind : {"propstat", "response", "members"}) {
    const Run holding = run_child({self, "read-once", kind, "hold"});
    const Run reading = run_child({self, "read-once", kind, "read"});
    const std::string row = "64 MiB of " + kind + " blocks: peak vs held";
    std::printf("answer of %s blocks: %.1f MiB\n", kind.c_str(), static_cast<double>(answer_of(kind).size()) / (1 << 20));
    print_ratio(row.c_str(), static_cast<double>(reading.peak_kib) / 1024, static_cast<double>(holding.peak_kib) / 1024,
                "MiB");
  }
}

void bench_listing(const fs::path& work, const std::string& self) {
  bench_unclosed_answer();
  bench_references();
  bench_answer_memory(self);
  const std::string base = "bench-listing-" + std::to_string(::getpid());
  const auto folders = make_server_tree(base);

  auto client = bench_client(base);
  (void)list_remote(client);  // warm the server's caches for both runs alike
  auto start = std::chrono::steady_clock::now();
  const auto listing = list_remote(client);
  const double ours = seconds_since(start);
  if (!listing) {
    std::printf("list_remote failed: %s\n", listing.error().c_str());
    return;
  }

  const Run curl = run_child({"curl", "-s", "-K", propfind_walk(work, base, folders).string()});
  std::printf("tree: %zu entries in %zu folders (+ the base), %zu PROPFIND requests\n", listing->size(),
              folders.size(), folders.size() + 1);
  print_ratio("list_remote vs curl PROPFIND loop", ours, curl.seconds, "s");
  remove_server_tree(base);
}

// 100,000 entries: 1,000 folders of 99 files each.
void bench_scan(const fs::path& work) {
  const fs::path root = work / "scan";
  for (int d = 0; d < 1000; ++d) {
    const fs::path folder = root / ("d" + std::to_string(d / 100)) / ("folder " + std::to_string(d));
    fs::create_directories(folder);
    for (int f = 0; f < 99; ++f) std::ofstream(folder / ("f" + std::to_string(f) + ".dat")) << "data";
  }
  (void)run_child({"find", root.string(), "-printf", "%s %T@\n"});  // warm the inode cache
  const Run find = run_child({"find", root.string(), "-printf", "%s %T@\n"});
  const auto start = std::chrono::steady_clock::now();
  const auto scan = scan_local(root);
  const double ours = seconds_since(start);
  std::printf("tree: %zu entries\n", scan.entries.size());
  print_ratio("scan_local vs find -printf", ours, find.seconds, "s");
  fs::remove_all(root);
}

// One upload or download in a fresh process of its own, so that its peak memory is its own.
int transfer_once(const std::string& direction, const std::string& remote, const std::string& file) {
  auto client = bench_client("");
  std::expected<void, std::string> done;
  if (direction != "put") {
    done = dav_get(client, remote, file);
  } else if (auto put = dav_put(client, remote, file, "application/octet-stream"); !put) {
    done = std::unexpected(put.error());
  }
  if (!done) std::fprintf(stderr, "%s failed: %s\n", direction.c_str(), done.error().c_str());
  return done ? 0 : 1;
}

void bench_transfer(const fs::path& work, const std::string& self) {
  constexpr std::size_t kSize = 256u << 20;
  const fs::path source = work / "upload.bin", target = work / "download.part";
  write_file(source, kSize);
  const std::string remote = "bench-transfer-" + std::to_string(::getpid()) + ".bin";
  const auto netrc = netrc_file(work).string();
  const double mib = static_cast<double>(kSize) / (1 << 20);

  // Each creates a file of its own: Apache overwrites an existing file several times slower.
  const std::string curl_remote = "curl-" + remote;
  const Run curl_up = run_child({"curl", "-s", "-f", "--netrc-file", netrc, "-T", source.string(), remote_url(curl_remote)});
  const Run ours_up = run_child({self, "transfer-once", "put", remote, source.string()});
  const Run curl_down = run_child({"curl", "-s", "-f", "--netrc-file", netrc, "-o", target.string(), remote_url(curl_remote)});
  const Run ours_down = run_child({self, "transfer-once", "get", remote, target.string()});
  if (curl_up.status || ours_up.status || curl_down.status || ours_down.status) {
    std::printf("a transfer failed (curl up %d, ours up %d, curl down %d, ours down %d)\n", curl_up.status,
                ours_up.status, curl_down.status, ours_down.status);
  }
  std::printf("256 MiB over loopback (server hashes the file for its ETag before a download)\n");
  print_ratio("upload time vs curl -T", ours_up.seconds, curl_up.seconds, "s");
  print_ratio("upload rate vs curl -T", mib / ours_up.seconds, mib / curl_up.seconds, "MiB/s");
  print_ratio("upload peak memory vs curl -T", ours_up.peak_kib / 1024.0, curl_up.peak_kib / 1024.0, "MiB");
  print_ratio("download time vs curl -o", ours_down.seconds, curl_down.seconds, "s");
  print_ratio("download rate vs curl -o", mib / ours_down.seconds, mib / curl_down.seconds, "MiB/s");
  print_ratio("download peak memory vs curl -o", ours_down.peak_kib / 1024.0, curl_down.peak_kib / 1024.0, "MiB");
  auto client = bench_client("");
  (void)dav_delete(client, remote);
  (void)dav_delete(client, curl_remote);
  fs::remove(source);
  fs::remove(target);
}

// 10 MiB at a limit of 1 MiB/s each way; the baseline is the limit itself, and curl's own
// --limit-rate for comparison.
void bench_throttle(const fs::path& work) {
  constexpr std::uint64_t kLimit = 1 << 20;
  constexpr std::size_t kSize = 10u << 20;
  const fs::path source = work / "throttle.bin", target = work / "throttle.part";
  write_file(source, kSize);
  const std::string remote = "bench-throttle-" + std::to_string(::getpid()) + ".bin";
  // A bucket fills up to one second's worth while idle, so each direction gets a client made
  // right before its transfer.
  auto client = with_limits(bench_client(""), kLimit, kLimit);
  const double limit_mib = static_cast<double>(kLimit) / (1 << 20), mib = static_cast<double>(kSize) / (1 << 20);

  auto start = std::chrono::steady_clock::now();
  const auto up = dav_put(client, remote, source, "application/octet-stream");
  const double up_seconds = seconds_since(start);
  client = with_limits(std::move(client), kLimit, kLimit);
  start = std::chrono::steady_clock::now();
  const auto down = dav_get(client, remote, target);
  const double down_seconds = seconds_since(start);
  if (!up || !down) std::printf("a throttled transfer failed\n");
  const Run curl = run_child({"curl", "-s", "-f", "--netrc-file", netrc_file(work).string(), "--limit-rate", "1M",
                              "-o", target.string(), remote_url(remote)});
  std::printf("10 MiB at a limit of 1 MiB/s (upload %.2f s, download %.2f s)\n", up_seconds, down_seconds);
  print_ratio("throttled upload rate vs limit", mib / up_seconds, limit_mib, "MiB/s");
  print_ratio("throttled download rate vs limit", mib / down_seconds, limit_mib, "MiB/s");
  print_ratio("curl --limit-rate download vs limit", mib / curl.seconds, limit_mib, "MiB/s");
  (void)dav_delete(client, remote);
  fs::remove(source);
  fs::remove(target);
}

// One sync pass in a fresh process of its own, so that its peak memory is its own.
int pass_once(const std::string& local_dir, const std::string& remote_base) {
  SyncConfig config;
  config.server_url = env("ORVIX_TEST_DAV_URL");
  config.email = env("ORVIX_TEST_DAV_USER");
  config.password = Password(env("ORVIX_TEST_DAV_PASSWORD"));
  config.local_dir = local_dir;
  config.remote_base = remote_base;
  const auto summary = run_sync_pass(config, {});
  if (!summary) std::fprintf(stderr, "pass failed: %s\n", summary.error().c_str());
  else if (summary->errors > 0) std::fprintf(stderr, "%u actions failed\n", summary->errors);
  return summary && summary->errors == 0 ? 0 : 1;
}

// Times add up, the peak is the largest of the programs'.
void add_run(Run& total, const Run& run) {
  total.seconds += run.seconds;
  total.cpu_seconds += run.cpu_seconds;
  total.peak_kib = std::max(total.peak_kib, run.peak_kib);
  total.status |= run.status;
}

// A pass with nothing to do lists the server and scans the folder once; the baseline is the
// same work done by curl and find, and beside it twice that work, which a pass once did.
void bench_pass(const fs::path& work, const std::string& self) {
  const std::string base = "bench-pass-" + std::to_string(::getpid());
  const auto folders = make_server_tree(base);
  const fs::path local = work / "pass";
  const Run first = run_child({self, "pass-once", local.string(), base});
  const Run ours = run_child({self, "pass-once", local.string(), base});
  const std::string walk = propfind_walk(work, base, folders).string();
  Run once, twice;
  for (int i = 0; i < 2; ++i) {
    Run& baseline = i == 0 ? once : twice;
    add_run(baseline, run_child({"curl", "-s", "-f", "-K", walk}));
    add_run(baseline, run_child({"find", local.string(), "-printf", "%s %T@\n"}));
  }
  add_run(twice, once);
  if (first.status || ours.status || twice.status) {
    std::printf("a run failed (first pass %d, no-change pass %d, baseline %d)\n", first.status, ours.status,
                twice.status);
  }
  const Run& baseline = once;
  std::printf("10,000 files in 1,000 folders, downloaded by a first pass in %.2f s\n", first.seconds);
  print_ratio("no-change pass vs 1 PROPFIND walk + 1 find", ours.seconds, once.seconds, "s");
  print_ratio("no-change pass vs 2 PROPFIND walks + 2 finds", ours.seconds, twice.seconds, "s");
  print_ratio("no-change pass peak memory vs curl, find", ours.peak_kib / 1024.0, baseline.peak_kib / 1024.0,
              "MiB");
  print_ratio("first pass peak memory vs curl, find", first.peak_kib / 1024.0, baseline.peak_kib / 1024.0, "MiB");
  remove_server_tree(base);
  fs::remove_all(local);
}

// 2,000 files of 1 KiB uploaded by a first pass, and by one curl over one connection.
void bench_upload_pass(const fs::path& work, const std::string& self) {
  const fs::path local = work / "upload";
  fs::create_directories(local);
  const std::string base = "bench-upload-" + std::to_string(::getpid()), curl_base = "curl-" + base;
  const auto netrc = netrc_file(work).string();
  const auto config = work / "upload.curlrc";
  {
    std::ofstream out(config);
    out << "netrc-file = \"" << netrc << "\"\noutput = \"/dev/null\"\n";
    for (int i = 0; i < 2000; ++i) {
      const std::string name = "file " + std::to_string(i) + ".txt";
      write_file(local / name, 1024);
      out << "upload-file = \"" << (local / name).string() << "\"\nurl = \"" << remote_url(curl_base + "/" + name)
          << "\"\n";
    }
  }
  (void)run_child({"curl", "-s", "-f", "--netrc-file", netrc, "-X", "MKCOL", remote_url(curl_base)});
  const Run curl = run_child({"curl", "-s", "-f", "-K", config.string()});
  const Run ours = run_child({self, "pass-once", local.string(), base});
  if (curl.status || ours.status) std::printf("an upload failed (curl %d, pass %d)\n", curl.status, ours.status);
  std::printf("2,000 files of 1 KiB in one folder\n");
  print_ratio("first pass upload vs curl -T loop", ours.seconds, curl.seconds, "s");
  print_ratio("first pass peak memory vs curl -T loop", ours.peak_kib / 1024.0, curl.peak_kib / 1024.0, "MiB");
  auto client = bench_client("");
  (void)dav_delete(client, base);
  (void)dav_delete(client, curl_base);
  fs::remove_all(local);
}

// Uploads that asked to be told to continue, among the requests the server received.
int expecting(const std::vector<std::string>& requests) {
  return static_cast<int>(std::ranges::count_if(
      requests, [](const std::string& head) { return head.find("\r\nExpect: 100-continue") != std::string::npos; }));
}

// 50 uploads of 1 KiB to a server that never answers "100 Continue" (a loopback responder),
// beside one curl over one connection told not to wait for it: a client that waited would
// spend a second on each.
void bench_small_uploads(const fs::path& work) {
  constexpr int kFiles = 50;
  const fs::path folder = work / "small";
  fs::create_directories(folder);
  orvix::testing::HttpResponder server(
      [](const std::string&) { return std::string("HTTP/1.1 201 Created\r\nETag: \"e1\"\r\nContent-Length: 0\r\n\r\n"); },
      true);
  server.never_continue();
  auto client = new_webdav_client(server.url(), "bench", "pw", "");
  const auto config = work / "small.curlrc";
  {
    std::ofstream out(config);
    out << "user = \"bench:pw\"\nheader = \"Expect:\"\noutput = \"/dev/null\"\n";
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "file " + std::to_string(i) + ".txt";
      write_file(folder / name, 1024);
      out << "upload-file = \"" << (folder / name).string() << "\"\nurl = \"" << dav_url_for_path(client, name)
          << "\"\n";
    }
  }
  const Run curl = run_child({"curl", "-s", "-f", "-K", config.string()});
  const std::size_t curl_requests = server.requests().size();
  const auto start = std::chrono::steady_clock::now();
  int failed = 0;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "file " + std::to_string(i) + ".txt";
    if (!dav_put(client, name, folder / name, "text/plain")) ++failed;
  }
  const double ours = seconds_since(start);
  const auto requests = server.requests();
  if (curl.status || failed || curl_requests != kFiles || requests.size() != 2 * kFiles || expecting(requests) > 0) {
    std::printf("an upload failed or waited (curl %d, ours %d failed, %d asked to continue)\n", curl.status, failed,
                expecting(requests));
  }
  std::printf("%d files of 1 KiB to a server that never answers 100 Continue\n", kFiles);
  print_ratio("small uploads vs curl -T, no Expect", ours, curl.seconds, "s");
  fs::remove_all(folder);
}

// What a pass wrote into its metadata folder, watched from outside while it runs: the bytes
// of every record file it put in place there (each journal apart) and of every record of
// progress it appended. Downloads, which pass through that folder, are left out.
class MetadataWrites {
 public:
  explicit MetadataWrites(const fs::path& local_dir) : folder_(local_dir / ".orvix-sync") {
    fs::create_directories(folder_);
    inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ::inotify_add_watch(inotify_, folder_.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
    if (::pipe2(stop_, O_CLOEXEC) != 0) std::exit(1);
    watcher_ = std::thread([this] { watch(); });
  }
  ~MetadataWrites() {
    for (const int fd : {inotify_, stop_[0], stop_[1]}) ::close(fd);
  }
  MetadataWrites(const MetadataWrites&) = delete;
  MetadataWrites& operator=(const MetadataWrites&) = delete;

  struct Totals {
    std::vector<std::uint64_t> journals;  // each "journal.json" saved, in order
    std::uint64_t other_files = 0;        // the other record files saved
    std::uint64_t progress = 0;           // appended as progress
    std::uint64_t all() const {
      std::uint64_t sum = other_files + progress;
      for (const auto size : journals) sum += size;
      return sum;
    }
  };
  // Once the pass has ended.
  Totals stop() {
    (void)::write(stop_[1], "x", 1);
    watcher_.join();
    for (const int fd : progress_files_) {
      struct stat info {};
      ::fstat(fd, &info);
      totals_.progress += static_cast<std::uint64_t>(info.st_size);
      ::close(fd);
    }
    return totals_;
  }

 private:
  void watch() {
    alignas(inotify_event) char buffer[64 << 10];
    for (;;) {
      pollfd fds[] = {{inotify_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      ::poll(fds, 2, -1);
      // Every event queued is read, also those queued before the stop.
      for (ssize_t n; (n = ::read(inotify_, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(at);
          if (event->len > 0) seen(event->mask, event->name);
          at += sizeof(inotify_event) + event->len;
        }
      }
      if (fds[1].revents != 0) return;
    }
  }
  void seen(std::uint32_t mask, const std::string& name) {
    // Temporary files of the atomic saves, and downloads on their way into place.
    if (name.find(".tmp-") != std::string::npos || name == "download.part") return;
    const int fd = ::open((folder_ / name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    if (name == ".journal.progress") {
      if (mask & IN_CREATE) progress_files_.push_back(fd);
      else ::close(fd);
      return;
    }
    struct stat info {};
    ::fstat(fd, &info);
    ::close(fd);
    if (!(mask & (IN_MOVED_TO | IN_CLOSE_WRITE))) return;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (name == "journal.json") totals_.journals.push_back(size);
    else totals_.other_files += size;
  }

  fs::path folder_;
  int inotify_ = -1;
  int stop_[2] = {-1, -1};
  std::thread watcher_;
  std::vector<int> progress_files_;
  Totals totals_;
};

struct WatchedPass {
  Run run;
  MetadataWrites::Totals written;
};

WatchedPass watched_pass(const std::string& self, const fs::path& local, const std::string& base) {
  MetadataWrites writes(local);
  const Run run = run_child({self, "pass-once", local.string(), base});
  return {run, writes.stop()};
}

// A first pass downloads 10,000 and then 100,000 files: the time grows with the tree, and so
// do the bytes of progress beside the final journal. Then a pass with nothing to do over the
// large tree writes nothing, and its CPU time is the walk's (curl and find) over the same tree.
void bench_progress(const fs::path& work, const std::string& self) {
  struct Size {
    int scale;
    WatchedPass first, again;
    Run walk;
  };
  Size sizes[] = {{1, {}, {}, {}}, {10, {}, {}, {}}};
  for (auto& size : sizes) {
    const std::string base = "bench-progress-" + std::to_string(size.scale) + "-" + std::to_string(::getpid());
    const auto folders = make_server_tree(base, size.scale);
    const fs::path local = work / ("progress-" + std::to_string(size.scale));
    size.first = watched_pass(self, local, base);
    size.again = watched_pass(self, local, base);
    add_run(size.walk, run_child({"curl", "-s", "-f", "-K", propfind_walk(work, base, folders).string()}));
    add_run(size.walk, run_child({"find", local.string(), "-printf", "%s %T@\n"}));
    if (size.first.run.status || size.again.run.status || size.walk.status) {
      std::printf("a run failed (first pass %d, no-change pass %d, walk %d)\n", size.first.run.status,
                  size.again.run.status, size.walk.status);
    }
    remove_server_tree(base);
    fs::remove_all(local);
  }
  const Size &small = sizes[0], &large = sizes[1];
  std::printf("first pass: 10,000 files in %.2f s, 100,000 files in %.2f s\n", small.first.run.seconds,
              large.first.run.seconds);
  print_ratio("first pass 100,000 vs 10 x 10,000", large.first.run.seconds, 10 * small.first.run.seconds, "s");
  for (const Size* size : {&small, &large}) {
    const auto& journals = size->first.written.journals;
    const double final_mib = journals.empty() ? 0 : journals.back() / double(1 << 20);
    double progress_mib = size->first.written.progress / double(1 << 20);
    for (std::size_t i = 0; i + 1 < journals.size(); ++i) progress_mib += journals[i] / double(1 << 20);
    const std::string row = "progress written vs journal, " + std::to_string(size->scale * 10) + "k";
    print_ratio(row.c_str(), progress_mib, final_mib, "MiB");
  }
  std::printf("no-change pass over 100,000 files: %llu bytes written to the metadata folder\n",
              static_cast<unsigned long long>(large.again.written.all()));
  print_ratio("no-change pass CPU per 10,000 files", large.again.run.cpu_seconds / 10, large.walk.cpu_seconds / 10,
              "s");
  print_ratio("no-change pass wall per 10,000 files", large.again.run.seconds / 10, large.walk.seconds / 10, "s");
}

}  // namespace

int main(int argc, char** argv) {
  if (env("ORVIX_TEST_DAV_URL").empty()) {
    std::fprintf(stderr, "run inside the rig: bench/run-sync-bench\n");
    return 2;
  }
  if (argc == 5 && std::strcmp(argv[1], "transfer-once") == 0) return transfer_once(argv[2], argv[3], argv[4]);
  if (argc == 4 && std::strcmp(argv[1], "pass-once") == 0) return pass_once(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "read-once") == 0) return read_once(argv[2], std::strcmp(argv[3], "read") == 0);
  std::vector<std::string> wanted(argv + 1, argv + argc);
  if (wanted.empty()) wanted = {"listing", "scan", "transfer", "throttle", "pass", "upload-pass", "small-uploads", "progress"};
  const fs::path work = fs::temp_directory_path() / ("orvix-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  for (const auto& name : wanted) {
    if (name == "listing") bench_listing(work, self);
    else if (name == "scan") bench_scan(work);
    else if (name == "transfer") bench_transfer(work, self);
    else if (name == "throttle") bench_throttle(work);
    else if (name == "pass") bench_pass(work, self);
    else if (name == "upload-pass") bench_upload_pass(work, self);
    else if (name == "small-uploads") bench_small_uploads(work);
    else if (name == "progress") bench_progress(work, self);
    else std::fprintf(stderr, "unknown benchmark %s\n", name.c_str());
    std::fflush(stdout);
  }
  fs::remove_all(work);
  return 0;
}
