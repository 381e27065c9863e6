#include "src/shell/configuration_thread.hpp"

#include <pthread.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "base/file_io.hpp"

namespace orvix::shell {

namespace {

// A size of its own rather than what the stack limit of the session would give.
constexpr std::size_t stack_size = 8 * 1024 * 1024;
constexpr int status_configuration_failed = 101;

struct Job {
  platform::AssetTable assets;
  std::optional<platform::GeneratedConfig> config;
  std::string failure;
};

void* build(void* data) {
  auto* job = static_cast<Job*>(data);
  // Nothing may leave the thread: what fails here is reported by the caller.
  try {
    job->config = platform::build_generated_context(job->assets);
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  return nullptr;
}

}  // namespace

std::expected<platform::GeneratedConfig, int> build_configuration(platform::AssetTable assets) {
  Job job{assets, std::nullopt, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, stack_size);
  pthread_t thread;
  if (error == 0) error = pthread_create(&thread, &attributes, build, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n",
                 base::os_error(error).c_str());
    return std::unexpected(EXIT_FAILURE);
  }
  pthread_join(thread, nullptr);
  if (!job.config) {
    std::fprintf(stderr, "the generated configuration failed during its creation: %s\n",
                 job.failure.c_str());
    return std::unexpected(status_configuration_failed);
  }
  return std::move(*job.config);
}

}  // namespace orvix::shell
