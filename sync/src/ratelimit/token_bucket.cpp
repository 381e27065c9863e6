/*
 * Implements the token bucket. Tokens grow with elapsed time at rate bytes per second.
 * token_bucket_acquire either takes what it needs or sleeps for the shortfall and tries again.
 * Time and sleep come from the injected BucketClock.
 */
#include "sync/src/ratelimit/token_bucket.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

namespace orvix::sync {

BucketClock steady_bucket_clock() {
  return {[] { return std::chrono::steady_clock::now(); },
          [](std::chrono::nanoseconds wait) { std::this_thread::sleep_for(wait); }};
}

TokenBucket::TokenBucket(double bytes_per_second, BucketClock bucket_clock)
    : rate(bytes_per_second), last_refill(bucket_clock.now()), clock(std::move(bucket_clock)) {}

std::shared_ptr<TokenBucket> new_token_bucket(std::uint64_t bytes_per_second, BucketClock clock) {
  // A limit of 0 gives no bucket, so every bucket has a nonzero rate to divide by when computing a
  // wait.
  if (bytes_per_second == 0) return nullptr;
  return std::make_shared<TokenBucket>(static_cast<double>(bytes_per_second), std::move(clock));
}

void token_bucket_acquire(TokenBucket& bucket, std::uint64_t n) {
  const double wanted = static_cast<double>(n);
  for (;;) {
    std::chrono::nanoseconds wait;
    {
      std::lock_guard guard(bucket.lock);
      const auto now = bucket.clock.now();
      // A reading that is not after last_refill adds no tokens.
      const double elapsed =
          now > bucket.last_refill ? std::chrono::duration<double>(now - bucket.last_refill).count() : 0.0;
      bucket.tokens += elapsed * bucket.rate;
      bucket.last_refill = now;
      // At most one second's worth, or one whole request when that is larger.
      bucket.tokens = std::min(bucket.tokens, std::max(bucket.rate, wanted));
      if (bucket.tokens >= wanted) {
        bucket.tokens -= wanted;
        return;
      }
      // Example: rate 1000, tokens 200 and wanted 1000 give 0.8 s, which is 800,000,000 ns. After
      // the sleep the loop refills and checks again, because another transfer may have taken the
      // tokens meanwhile.
      wait = std::chrono::nanoseconds(std::llround((wanted - bucket.tokens) / bucket.rate * 1e9));
    }
    bucket.clock.sleep(wait);
  }
}

}  // namespace orvix::sync
