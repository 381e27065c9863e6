// A byte-rate limiter for one transfer direction: transfers take bytes from it and sleep
// until the bytes are there.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace orvix::sync {

// The time source of a bucket; tests hand in one that only pretends to sleep.
struct BucketClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::nanoseconds)> sleep;
};
BucketClock steady_bucket_clock();

struct TokenBucket {
  TokenBucket(double bytes_per_second, BucketClock bucket_clock);

  std::mutex lock;  // guards rate, tokens and last_refill
  double rate;      // bytes per second, never 0
  double tokens = 0;
  std::chrono::steady_clock::time_point last_refill;
  BucketClock clock;
};

// A bucket starts empty; a limit of 0 means no limit and gives no bucket.
std::shared_ptr<TokenBucket> new_token_bucket(std::uint64_t bytes_per_second,
                                              BucketClock clock = steady_bucket_clock());

// Blocks until n bytes may pass. The lock is never held while sleeping, so transfers that
// share a bucket interleave their waits.
void token_bucket_acquire(TokenBucket& bucket, std::uint64_t n);

}  // namespace orvix::sync
