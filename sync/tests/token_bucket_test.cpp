// The bucket runs on a clock of the test's own, so no test waits on real seconds; the
// throttled body and sink move real bytes through real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/file_io.hpp"
#include "base/tests/temp_folder.hpp"
#include "sync/src/ratelimit/throttled_io.hpp"
#include "sync/src/ratelimit/token_bucket.hpp"

namespace orvix::sync {
namespace {

using namespace std::chrono_literals;

// Stands in for real time: the bucket reads `now` and, instead of sleeping, advances it by the
// wait, so a wait costs no real seconds and `slept` totals every wait asked for.
struct FakeClock {
  // Starts an hour past the clock's epoch, so a test can move it back five seconds and still hold
  // a positive time.
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  std::chrono::nanoseconds slept{0};

  // The callbacks capture this object, so it must outlive every bucket built on the returned
  // clock.
  BucketClock clock() {
    return {[this] { return now; },
            [this](std::chrono::nanoseconds wait) {
              slept += wait;
              now += wait;
            }};
  }
};

double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

// A fresh bucket holds no credit, so the first read waits bytes / rate: 65536 / 1024 = 64 s, 8192
// / 1024 = 8 s, 65536 / 1,000,000 = 0.065536 s.
TEST(TokenBucket, AFreshBucketMakesTheFirstReadWaitForItsBytes) {
  struct Case {
    std::uint64_t rate, bytes;
    double wait;
  } cases[] = {{1024, 65536, 64.0}, {1024, 8192, 8.0}, {1'000'000, 65536, 0.065536}};
  for (const auto& c : cases) {
    FakeClock fake;
    auto bucket = new_token_bucket(c.rate, fake.clock());
    token_bucket_acquire(*bucket, c.bytes);
    EXPECT_NEAR(seconds(fake.slept), c.wait, 1e-6) << c.rate << " " << c.bytes;
  }
}

// A rate of zero means no limit, and callers get a null bucket rather than one that never waits.
TEST(TokenBucket, NoLimitGivesNoBucket) { EXPECT_EQ(new_token_bucket(0), nullptr); }

// The loop stops at the first total of at least 200,000, so the expected waits are 200 s for
// 1-byte reads, 200.1 s for 300 (667 reads), 200.704 s for 4096 (49 reads) and 262.144 s for 65536
// (4 reads); the read size neither adds time nor loses it.
TEST(TokenBucket, ASteadyTransferMovesTheRateWhateverTheReadSize) {
  for (const std::uint64_t read : {1u, 300u, 4096u, 65536u}) {
    FakeClock fake;
    auto bucket = new_token_bucket(1000, fake.clock());
    std::uint64_t moved = 0;
    while (moved < 200'000) {
      token_bucket_acquire(*bucket, read);
      moved += read;
    }
    EXPECT_NEAR(seconds(fake.slept), static_cast<double>(moved) / 1000, 1e-3) << read;
  }
}

// Ten idle seconds at 1000 B/s earn only one second of credit: the 1000-byte read is free, and the
// 500 bytes after it pay 0.5 s.
TEST(TokenBucket, AfterAnIdleTimeABurstIsAtMostOneSecondOrOneRead) {
  FakeClock fake;
  auto bucket = new_token_bucket(1000, fake.clock());
  fake.now += 10s;
  token_bucket_acquire(*bucket, 1000);
  EXPECT_EQ(fake.slept, 0ns);
  token_bucket_acquire(*bucket, 500);
  EXPECT_NEAR(seconds(fake.slept), 0.5, 1e-9);

  fake.now += 10s;
  // Reset so the check below sees only the wait of the 5000-byte read.
  fake.slept = 0ns;
  token_bucket_acquire(*bucket, 5000);  // larger than one second's worth: one read's worth
  EXPECT_EQ(fake.slept, 0ns);
}

TEST(TokenBucket, AClockThatGoesBackCreditsNothing) {
  FakeClock fake;
  auto bucket = new_token_bucket(1000, fake.clock());
  // Moving the clock back five seconds must earn no credit, so 100 bytes still cost 100 / 1000 =
  // 0.1 s, as on a fresh bucket.
  fake.now -= 5s;
  token_bucket_acquire(*bucket, 100);
  EXPECT_NEAR(seconds(fake.slept), 0.1, 1e-9);
}

class ThrottledFiles : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& content) {
    std::ofstream(folder_ / name, std::ios::binary) << content;
    return folder_ / name;
  }

  testing::TempFolder folder_;
};

// The i / 251 term shifts the i * 7 sequence, so a block read from a wrong offset, even one 256
// bytes or 64 KiB away, does not match.
std::string pattern_bytes(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

TEST_F(ThrottledFiles, TheBodyIsHandedOutInSteps) {
  const std::string content = pattern_bytes(200'000);
  FakeClock fake;
  auto body = open_throttled_body(write("up.bin", content), new_token_bucket(100'000, fake.clock()));
  ASSERT_TRUE(body.has_value()) << body.error();
  EXPECT_EQ(body->size, 200'000u);

  std::string buffer(1 << 20, '\0'), sent;
  std::vector<std::size_t> steps;
  for (;;) {
    // A result of zero marks the end of the body; an error stops the test.
    auto n = throttled_body_read(*body, buffer);
    ASSERT_TRUE(n.has_value()) << n.error();
    if (*n == 0) break;
    steps.push_back(*n);
    sent.append(buffer, 0, *n);
  }
  // The 1 MiB buffer is never filled at once: reads come in 65536-byte steps, 3 × 65536 = 196,608
  // plus the last 3392, and 200,000 bytes at 100,000 B/s cost 2 s in all.
  EXPECT_EQ(steps, (std::vector<std::size_t>{65536, 65536, 65536, 3392}));
  EXPECT_EQ(sent, content);
  EXPECT_NEAR(seconds(fake.slept), 2.0, 1e-6);

  // After a rewind the body starts again at byte 0, so a read into a 1000-byte span returns the
  // file's first 1000 bytes.
  ASSERT_TRUE(throttled_body_rewind(*body).has_value());
  auto again = throttled_body_read(*body, std::span<char>(buffer.data(), 1000));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(buffer.substr(0, 1000), content.substr(0, 1000));
}

TEST_F(ThrottledFiles, AnEmptyFileNeverTouchesTheBucket) {
  FakeClock fake;
  // At 1 B/s even one charged byte would show as a second of waiting, so zero sleep shows the
  // empty read was never charged.
  auto body = open_throttled_body(write("empty", ""), new_token_bucket(1, fake.clock()));
  ASSERT_TRUE(body.has_value());
  char buffer[16];
  EXPECT_EQ(throttled_body_read(*body, buffer).value(), 0u);
  EXPECT_EQ(fake.slept, 0ns);
}

TEST_F(ThrottledFiles, AFileThatShrinksIsAnErrorNotAShortBody) {
  const auto file = write("shrinks", pattern_bytes(1000));
  // A null bucket opens the body without throttling.
  auto body = open_throttled_body(file, nullptr);
  ASSERT_TRUE(body.has_value());
  // The file is cut to 10 bytes after the body has seen 1000 at opening; the read must fail with
  // this text rather than end short.
  std::filesystem::resize_file(file, 10);
  char buffer[4096];
  auto n = throttled_body_read(*body, buffer);
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error(), "local file changed during sync");
}

TEST_F(ThrottledFiles, OpeningWhatIsNoFileGivesTheSystemsText) {
  // The error carries the operating system's message for each failure.
  EXPECT_EQ(open_throttled_body(folder_ / "missing", nullptr).error(), "No such file or directory");
  EXPECT_EQ(open_throttled_body(folder_.path(), nullptr).error(), "Is a directory");
}

TEST_F(ThrottledFiles, TheSinkWritesEverythingAndPaysInSteps) {
  const std::string content = pattern_bytes(150'000);
  FakeClock fake;
  // Writing 150,000 bytes at 100,000 B/s must cost 1.5 s.
  auto sink = open_throttled_response(folder_ / "down.part", new_token_bucket(100'000, fake.clock()));
  ASSERT_TRUE(sink.has_value()) << sink.error();
  ASSERT_TRUE(throttled_response_read(*sink, content).has_value());
  // Finishing completes the file, and only after it is the content on disk compared.
  ASSERT_TRUE(finish_throttled_response(*sink).has_value());
  EXPECT_EQ(base::read_file(folder_ / "down.part").value(), content);
  EXPECT_NEAR(seconds(fake.slept), 1.5, 1e-6);
}

TEST_F(ThrottledFiles, TheSinkNeverWritesThroughALink) {
  const auto target = write("target", "keep");
  std::filesystem::create_symlink(target, folder_ / "link.part");
  // The sink's path is a symbolic link to an existing file; opening must refuse it and leave the
  // target's content as it was.
  auto sink = open_throttled_response(folder_ / "link.part", nullptr);
  EXPECT_FALSE(sink.has_value());
  EXPECT_EQ(base::read_file(target).value(), "keep");
}

}  // namespace
}  // namespace orvix::sync
