// The result file: replaced as a whole (a reader racing the writer sees the
// old word or the new one, never a part, and no temporary file stays
// behind), and never replacing what is not a file of ours.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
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

namespace {

// A path the user gives may be anything: only a regular file or a missing
// path is replaced; a device or FIFO is written as it stands, a symbolic
// link is followed, and anything else is left alone with one line said.
struct PathCase {
  const char* name;
  std::function<std::string(const fs::path& dir)> make;  // returns the path to pass
  std::function<void(const fs::path& dir, const std::string& path)> check;
  bool written;
  const char* said;  // on the error stream, "" for nothing
};

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A FIFO read from another thread; what arrived is in `got` after join.
struct FifoReader {
  explicit FifoReader(const fs::path& path)
      : fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
  ~FifoReader() { ::close(fd); }
  std::string take() {
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
  }
  int fd;
};

}  // namespace

TEST(ResultFile, ThePathsTypeDecides) {
  const fs::path dir =
      fs::temp_directory_path() / ("mirvane-kinds-" + std::to_string(std::random_device{}()));
  std::unique_ptr<FifoReader> reader;
  int ptyMaster = -1;
  const PathCase cases[] = {
      {"regular file", [](const fs::path& d) { std::ofstream(d / "r") << "OLD_WORD"; return (d / "r").string(); },
       [](const fs::path& d, const std::string&) {
         EXPECT_TRUE(fs::is_regular_file(d / "r"));
         EXPECT_EQ(readAll(d / "r"), "OK");
       },
       true, ""},
      {"missing", [](const fs::path& d) { return (d / "new").string(); },
       [](const fs::path& d, const std::string&) { EXPECT_EQ(readAll(d / "new"), "OK"); }, true, ""},
      {"link to a regular file",
       [](const fs::path& d) {
         std::ofstream(d / "target") << "OLD";
         fs::create_symlink("target", d / "link");
         return (d / "link").string();
       },
       [](const fs::path& d, const std::string&) {
         EXPECT_TRUE(fs::is_symlink(d / "link"));
         EXPECT_EQ(readAll(d / "target"), "OK");
       },
       true, ""},
      {"dangling link",
       [](const fs::path& d) {
         fs::create_symlink("made", d / "dangling");
         return (d / "dangling").string();
       },
       [](const fs::path& d, const std::string&) {
         EXPECT_TRUE(fs::is_symlink(d / "dangling"));
         EXPECT_EQ(readAll(d / "made"), "OK");
       },
       true, ""},
      {"link to /dev/null",
       [](const fs::path& d) {
         fs::create_symlink("/dev/null", d / "null");
         return (d / "null").string();
       },
       [](const fs::path& d, const std::string&) {
         EXPECT_TRUE(fs::is_symlink(d / "null"));
         EXPECT_TRUE(fs::is_character_file("/dev/null"));
       },
       true, ""},
      {"terminal (character device)",
       [&](const fs::path&) {
         ptyMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
         ::grantpt(ptyMaster);
         ::unlockpt(ptyMaster);
         // Raw, so the word arrives as written.
         const std::string slave = ::ptsname(ptyMaster);
         const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
         termios raw{};
         ::tcgetattr(fd, &raw);
         ::cfmakeraw(&raw);
         ::tcsetattr(fd, TCSANOW, &raw);
         ::close(fd);
         return slave;
       },
       [&](const fs::path&, const std::string& path) {
         EXPECT_TRUE(fs::is_character_file(path));
         char buffer[16] = {};
         pollfd p{ptyMaster, POLLIN, 0};
         ASSERT_EQ(::poll(&p, 1, 2000), 1);
         EXPECT_EQ(std::string(buffer, static_cast<size_t>(::read(ptyMaster, buffer, sizeof buffer))), "OK");
         ::close(ptyMaster);
       },
       true, ""},
      {"FIFO with a reader",
       [&](const fs::path& d) {
         ::mkfifo((d / "fifo").c_str(), 0600);
         reader = std::make_unique<FifoReader>(d / "fifo");
         return (d / "fifo").string();
       },
       [&](const fs::path& d, const std::string&) {
         EXPECT_TRUE(fs::is_fifo(d / "fifo"));
         EXPECT_EQ(reader->take(), "OK");
         reader.reset();
       },
       true, ""},
      {"FIFO without a reader",
       [](const fs::path& d) {
         ::mkfifo((d / "lonely").c_str(), 0600);
         return (d / "lonely").string();
       },
       [](const fs::path& d, const std::string&) { EXPECT_TRUE(fs::is_fifo(d / "lonely")); }, false,
       "a FIFO with no reader, not written"},
      {"directory",
       [](const fs::path& d) {
         fs::create_directory(d / "folder");
         return (d / "folder").string();
       },
       [](const fs::path& d, const std::string&) { EXPECT_TRUE(fs::is_empty(d / "folder")); }, false,
       "is a directory, left alone"},
      {"socket",
       [](const fs::path& d) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (d / "sock").c_str());
         ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
         ::close(fd);
         return (d / "sock").string();
       },
       [](const fs::path& d, const std::string&) { EXPECT_TRUE(fs::is_socket(d / "sock")); }, false,
       "is a socket, left alone"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = c.make(dir);
    std::ostringstream errors;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(writeResultFile(path, "OK", errors), c.written);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "blocked";
    c.check(dir, path);
    const std::string said = errors.str();
    if (*c.said) {
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
    } else {
      EXPECT_EQ(said, "");
    }
  }
  fs::remove_all(dir);
}
