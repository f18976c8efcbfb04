// The result file is replaced as a whole: a reader racing the writer sees the
// old word or the new one, never a part, and no temporary file stays behind.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "finish.h"

namespace {

namespace fs = std::filesystem;

TEST(ResultFile, ReaderNeverSeesAPartialWord) {
  const fs::path dir =
      fs::temp_directory_path() / ("mirvane-result-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  const fs::path path = dir / "mirvane-send.result";
  const std::string words[] = {"OK", "OK_DRAFT_APPENDED", "CHECK trusted=1 front=- composer=EMPTY"};
  ASSERT_TRUE(writeResultFile(path.string(), words[0]));

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::string bad;
  std::thread reader([&] {
    while (!done) {
      std::ifstream in(path, std::ios::binary);
      const std::string seen(std::istreambuf_iterator<char>(in), {});
      if (seen != words[0] && seen != words[1] && seen != words[2]) {
        bad = seen.empty() ? "(empty)" : seen;
        return;
      }
      ++reads;
    }
  });
  for (int i = 0; i < 400 && bad.empty(); ++i)
    ASSERT_TRUE(writeResultFile(path.string(), words[i % 3]));
  while (reads < 100 && bad.empty()) std::this_thread::yield();
  done = true;
  reader.join();

  EXPECT_EQ(bad, "");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  EXPECT_FALSE(writeResultFile((dir / "missing" / "r").string(), "OK"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

}  // namespace
