// The result file: replaced as a whole (a reader racing the writer sees the
// old word or the new one, never a part, and no temporary file stays
// behind), and never replacing what is not a file of ours.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "finish.h"
#include "run_state.h"

namespace {

namespace fs = std::filesystem;

// One thread reads the path over and over while this one replaces the file 400 times. A reading
// that is not exactly one of the three words is kept in `bad`, which ends both loops.
TEST(ResultFile, ReaderNeverSeesAPartialWord) {
  const fs::path dir =
      fs::temp_directory_path() / ("mirvane-result-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  const fs::path path = dir / "mirvane-send.result";
  const std::string words[] = {"OK", "OK_DRAFT_APPENDED", "CHECK trusted=1 front=- composer=EMPTY"};
  // The file must exist before the reader starts: a missing one reads as "" and would be reported
  // as a partial word.
  ASSERT_TRUE(writeResultFile(path.string(), words[0]));

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::string bad;
  std::thread reader([&] {
    while (!done) {
      // Opened anew on each pass, so that the path is looked up again and the reading can meet a
      // file that has just been replaced.
      std::ifstream in(path, std::ios::binary);
      const std::string seen(std::istreambuf_iterator<char>(in), {});
      if (seen != words[0] && seen != words[1] && seen != words[2]) {
        bad = seen.empty() ? "(empty)" : seen;
        return;
      }
      ++reads;
    }
  });
  // The words differ in length, so a file rewritten in place would show itself: "OK" follows the
  // longest word and could be seen with its tail. The wait after this loop makes sure that at
  // least 100 good readings took place, however the threads were scheduled.
  for (int i = 0; i < 400 && bad.empty(); ++i)
    ASSERT_TRUE(writeResultFile(path.string(), words[i % 3]));
  while (reads < 100 && bad.empty()) std::this_thread::yield();
  // Has to come before the join, since the reader leaves its loop on this flag when all went well.
  done = true;
  reader.join();

  EXPECT_EQ(bad, "");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  std::ostringstream errors;
  // A missing parent folder is an error and is not created. The count below is still 1, which
  // shows that the failed write left nothing beside the result file.
  EXPECT_FALSE(writeResultFile((dir / "missing" / "r").string(), "OK", errors));
  EXPECT_EQ(errors.str(), "mirvane-send: result file " + (dir / "missing" / "r").string() +
                              ": the folder " + (dir / "missing").string() +
                              " does not exist, not written\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

}  // namespace

namespace {

// A path the user gives may be anything: only a regular file or a missing
// path is replaced; a device or FIFO is written as it stands, a symbolic
// link is followed by the system's open to something that exists, and
// anything else is left alone with one line said.
struct PathCase {
  const char* name;
  // Runs in a fresh, empty folder just before the write. What it opens for the case stays open
  // until `check` closes it.
  std::function<std::string(const fs::path& dir)> make;  // returns the path to pass
  std::function<void(const fs::path& dir, const std::string& path)> check;
  bool written;
  // Looked for as a part of the line, so the case need not repeat the program name and the path.
  const char* said;  // on the error stream, "" for nothing
};

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A FIFO read from another thread; what arrived is in `got` after join.
struct FifoReader {
  // O_NONBLOCK lets this open return before there is a writer. The object then holds the read end
  // until it is destroyed, which is what makes the FIFO one with a reader.
  explicit FifoReader(const fs::path& path)
      : fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
  ~FifoReader() { ::close(fd); }
  // Reads once, on the caller's thread, after the write has returned. No data, end of file and a
  // failed read all give "".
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
  // Shared between the two lambdas of a case: `make` opens these before the write, and `check`
  // drains and closes them afterwards.
  std::unique_ptr<FifoReader> reader;
  int ptyMaster = -1;
  int pipeEnds[2] = {-1, -1};
  const PathCase cases[] = {
      {"regular file",
       [](const fs::path& d) {
         // The temporary stream closes at the end of the statement, so the old word is in the file
         // before the write under test begins.
         std::ofstream(d / "r") << "OLD_WORD";
         return (d / "r").string();
       },
       [](const fs::path& d, const std::string&) {
         EXPECT_TRUE(fs::is_regular_file(d / "r"));
         EXPECT_EQ(readAll(d / "r"), "OK");
       },
       true, ""},
      {"missing", [](const fs::path& d) { return (d / "new").string(); },
       [](const fs::path& d, const std::string&) { EXPECT_EQ(readAll(d / "new"), "OK"); }, true,
       ""},
      {"link to a regular file",
       [](const fs::path& d) {
         std::ofstream(d / "target") << "OLD";
         // A relative target is resolved from the folder that holds the link, not from the working
         // folder.
         fs::create_symlink("target", d / "link");
         return (d / "link").string();
       },
       [](const fs::path& d, const std::string&) {
         // The link itself must survive: renaming a new file onto the path would put a regular
         // file in its place and leave the target with its old word.
         EXPECT_TRUE(fs::is_symlink(d / "link"));
         EXPECT_EQ(readAll(d / "target"), "OK");
       },
       true, ""},
      {"regular file of mode 0600 keeps its mode",
       [](const fs::path& d) {
         std::ofstream(d / "private") << "OLD_WORD";
         fs::permissions(d / "private", fs::perms::owner_read | fs::perms::owner_write);
         return (d / "private").string();
       },
       [](const fs::path& d, const std::string&) {
         EXPECT_EQ(readAll(d / "private"), "OK");
         // A file that is replaced as a whole is a new file, so the old mode has to be carried
         // over to it.
         EXPECT_EQ(fs::status(d / "private").permissions(),
                   fs::perms::owner_read | fs::perms::owner_write);
       },
       true, ""},
      {"link to a longer file: written in place, nothing of the old left",
       [](const fs::path& d) {
         // The old word starts with the new one: written in place without truncation, "OK" over
         // "OK_DRAFT_APPENDED" would still read "OK_DRAFT_APPENDED".
         std::ofstream(d / "long") << "OK_DRAFT_APPENDED";
         fs::permissions(d / "long", fs::perms::owner_read | fs::perms::owner_write);
         fs::create_symlink(d / "long", d / "to-long");
         return (d / "to-long").string();
       },
       [](const fs::path& d, const std::string&) {
         EXPECT_TRUE(fs::is_symlink(d / "to-long"));
         EXPECT_EQ(readAll(d / "long"), "OK");
         EXPECT_EQ(fs::status(d / "long").permissions(),
                   fs::perms::owner_read | fs::perms::owner_write);
       },
       true, ""},
      {"dangling link: nothing is created through a link",
       [](const fs::path& d) {
         fs::create_symlink("made", d / "dangling");
         return (d / "dangling").string();
       },
       [](const fs::path& d, const std::string&) {
         EXPECT_TRUE(fs::is_symlink(d / "dangling"));
         EXPECT_FALSE(fs::exists(d / "made"));
       },
       false, "a symbolic link to a missing file, not written"},
      {"link to a directory",
       [](const fs::path& d) {
         fs::create_directory(d / "inner");
         fs::create_symlink("inner", d / "to-inner");
         return (d / "to-inner").string();
       },
       [](const fs::path& d, const std::string&) { EXPECT_TRUE(fs::is_empty(d / "inner")); }, false,
       "is a directory, left alone"},
      {"link to /dev/null",
       [](const fs::path& d) {
         fs::create_symlink("/dev/null", d / "null");
         return (d / "null").string();
       },
       [](const fs::path& d, const std::string&) {
         EXPECT_TRUE(fs::is_symlink(d / "null"));
         // Run as root, a rename onto the link's target would turn the system's device into a
         // regular file.
         EXPECT_TRUE(fs::is_character_file("/dev/null"));
       },
       true, ""},
      {"terminal (character device)",
       [&](const fs::path&) {
         // O_NOCTTY, here and at the open below, keeps the new terminal from becoming the
         // controlling terminal of the test. The slave side can be opened once it has been granted
         // and unlocked.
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
         // Waits at most two seconds, so a word that never arrives fails the case instead of
         // blocking the read below.
         pollfd p{ptyMaster, POLLIN, 0};
         ASSERT_EQ(::poll(&p, 1, 2000), 1);
         EXPECT_EQ(
             std::string(buffer, static_cast<size_t>(::read(ptyMaster, buffer, sizeof buffer))),
             "OK");
         ::close(ptyMaster);
       },
       true, ""},
      {"FIFO with a reader",
       [&](const fs::path& d) {
         ::mkfifo((d / "fifo").c_str(), 0600);
         // Opened before the write, which needs a reader to be there already; the "FIFO without a
         // reader" case shows the refusal otherwise.
         reader = std::make_unique<FifoReader>(d / "fifo");
         return (d / "fifo").string();
       },
       [&](const fs::path& d, const std::string&) {
         EXPECT_TRUE(fs::is_fifo(d / "fifo"));
         // The word waits in the FIFO after the writer has closed it, because this read end has
         // been open throughout.
         EXPECT_EQ(reader->take(), "OK");
         reader.reset();
       },
       true, ""},
      {"a link to a descriptor of ours through the process file system, as /dev/stdout is",
       [&](const fs::path& d) {
         // Non-blocking, so that reading an empty pipe returns at once. The write end stays open
         // here, since the link leads to it through this process's own descriptor table.
         if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return std::string();
         fs::create_symlink("/proc/self/fd/" + std::to_string(pipeEnds[1]), d / "stdout");
         return (d / "stdout").string();
       },
       [&](const fs::path&, const std::string&) {
         char buffer[16] = {};
         const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
         // A failed read returns -1, which as a size_t would be an enormous length.
         EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "OK");
         ::close(pipeEnds[0]);
         ::close(pipeEnds[1]);
       },
       true, ""},
      {"FIFO without a reader",
       [](const fs::path& d) {
         ::mkfifo((d / "lonely").c_str(), 0600);
         // A plain open for writing would wait here for a reader; the time limit in the loop below
         // is there to notice such a wait.
         return (d / "lonely").string();
       },
       [](const fs::path& d, const std::string&) { EXPECT_TRUE(fs::is_fifo(d / "lonely")); }, false,
       "a FIFO with no reader, not written"},
      {"directory",
       [](const fs::path& d) {
         fs::create_directory(d / "folder");
         return (d / "folder").string();
       },
       [](const fs::path& d, const std::string&) { EXPECT_TRUE(fs::is_empty(d / "folder")); },
       false, "is a directory, left alone"},
      {"socket",
       [](const fs::path& d) {
         // The bind below creates the socket's entry in the folder, and closing the descriptor
         // does not remove it.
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
    // Cleared before each case rather than after it, so the names that one case leaves cannot
    // affect the next.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = c.make(dir);
    std::ostringstream errors;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(writeResultFile(path, "OK", errors), c.written);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "blocked";
    c.check(dir, path);
    const std::string said = errors.str();
    // An empty `said` asks for complete silence; otherwise the text must appear and exactly one
    // line must have been written.
    if (*c.said) {
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
    } else {
      EXPECT_EQ(said, "");
    }
  }
  fs::remove_all(dir);
}

namespace {

// What a run as another user (a child process with that uid and those
// groups) returned and said.
struct WriteAsUser {
  // The defaults describe a failure, which is also what runAs returns when it cannot create its
  // pipe.
  bool written = false;
  std::string said;
};

// Forks because a process that gives up root for another user cannot take it back, and the test
// still needs root to clean up. The text comes back through a pipe and the result as the exit
// code: 0 for written, 1 for not written, 3 when the child could not be set up.
WriteAsUser runAs(uid_t uid, const std::vector<gid_t>& groups,
                  const std::function<bool(std::ostream&)>& write) {
  int channel[2];
  if (::pipe(channel) != 0) return {};
  const pid_t child = ::fork();
  // The groups and the group id are changed first, because after the user id has changed the child
  // no longer has the right to do so. It leaves through _exit, which skips the exit handlers and
  // stream buffers copied from the parent.
  if (child == 0) {
    ::close(channel[0]);
    // Another user carries none of root's groups, only its own.
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(uid, uid, uid) != 0 ||
        ::setresuid(uid, uid, uid) != 0) {
      ::_exit(3);
    }
    std::ostringstream errors;
    const bool written = write(errors);
    const std::string said = errors.str();
    if (::write(channel[1], said.data(), said.size()) < 0) ::_exit(3);
    ::_exit(written ? 0 : 1);
  }
  ::close(channel[1]);
  WriteAsUser result;
  char buffer[512];
  // Ends at end of file, which can arrive because the parent closed its own write end above.
  // Reading comes before waitpid, so a child with much to say is not stuck on a full pipe while
  // the parent waits for it.
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
    result.said.append(buffer, static_cast<size_t>(n));
  }
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Codes 0 and 1 are answers. A 3 or a signal means that the write was not properly tried, which
  // must not pass for a refusal.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1)
      << "the child could not become the user";
  result.written = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

// Uses lchown so that a link changes owner itself, not the file it leads to. The function returns
// void because ASSERT_EQ leaves it with a bare return; the caller goes on after a failure.
void ownedBy(const fs::path& path, uid_t uid, gid_t gid) {
  ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
}

}  // namespace

// Another user plants a link where the victim's result goes: in sticky /tmp
// (whatever fs.protected_symlinks says; it is off on many machines), in a
// group folder both share (mode 2770, where the kernel's protection never
// applies), on the way to the path, or at the default path under a shared
// state folder. The link leads to the victim's private file; the file must
// stay as it was, with one line said. The victim's and root's own links
// still lead where they point.
TEST(ResultFile, AnotherUsersLinkIsNeverFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
  // The stranger's number is also written out in the expected lines below, as "uid 61732", so the
  // two change together.
  const uid_t victim = 61731, stranger = 61732;
  const gid_t team = 61733;
  const std::string tag = std::to_string(std::random_device{}());
  const fs::path base = fs::temp_directory_path() / ("mirvane-links-" + tag);
  const fs::path sticky = base / "tmp";
  const fs::path group = base / "team";
  const fs::path home = base / "victim";
  fs::create_directories(sticky);
  // Mode 01777, as /tmp has it: everyone may create entries, but may remove just their own.
  fs::permissions(sticky, fs::perms::all | fs::perms::sticky_bit);
  fs::create_directories(group);
  ownedBy(group, 0, team);
  ASSERT_EQ(::chmod(group.c_str(), 02770), 0);
  fs::create_directories(home);
  ownedBy(home, victim, victim);
  // With mode 0700 the stranger cannot enter, so a link is its way to have the notes written by
  // the victim.
  fs::permissions(home, fs::perms::owner_all);
  const fs::path notes = home / "notes.txt";

  struct LinkCase {
    const char* name;
    // Plants the links; returns the result path the victim names ("" for
    // the default path, with XDG_STATE_HOME at the group folder).
    std::function<std::string()> plant;
    bool written;
    const char* said;
  };
  // The owner of the link, not of its target, is what the cases vary; creating it as root and then
  // giving it away needs no second child process.
  auto link = [](const fs::path& to, const fs::path& at, uid_t owner) {
    fs::create_symlink(to, at);
    ownedBy(at, owner, owner == 0 ? 0 : team);
  };
  const LinkCase cases[] = {
      {"a stranger's link in sticky /tmp",
       [&] {
         link(notes, sticky / "result", stranger);
         return (sticky / "result").string();
       },
       false, " is a symbolic link of another user, uid 61732, not followed"},
      {"a stranger's link in the group folder",
       [&] {
         link(notes, group / "result", stranger);
         return (group / "result").string();
       },
       false, " is a symbolic link of another user, uid 61732, not followed"},
      {"a stranger's link to the victim's folder on the way",
       [&] {
         // The link stands in the middle of the path and its last part is a regular file, so
         // looking at the last part alone would not notice it.
         link(home, group / "sub", stranger);
         return (group / "sub" / "notes.txt").string();
       },
       false, ": the symbolic link "},
      {"the victim's link to a stranger's link",
       [&] {
         // The first link belongs to the victim and the second to the stranger, so every step of
         // the chain has to be examined, not just the path that was named.
         link(notes, group / "theirs", stranger);
         link(group / "theirs", group / "mine", victim);
         return (group / "mine").string();
       },
       false, ": the symbolic link "},
      {"a stranger's link at the default path under a shared state folder",
       [&] {
         // The name must match the one defaultResultPath appends to the state folder. The empty
         // string returned below selects the branch that takes the default path.
         link(notes, group / "mirvane-send.result", stranger);
         return std::string();
       },
       false, " is a symbolic link of another user, uid 61732, not followed"},
      {"the victim's own link in the group folder",
       [&] {
         link(notes, group / "mine", victim);
         return (group / "mine").string();
       },
       true, ""},
      {"the victim's own link in sticky /tmp",
       [&] {
         link(notes, sticky / "mine", victim);
         return (sticky / "mine").string();
       },
       true, ""},
      {"the victim's own link in its own folder",
       [&] {
         link(notes, home / "result-link", victim);
         return (home / "result-link").string();
       },
       true, ""},
      {"root's link in the group folder",
       [&] {
         // Links owned by root are followed for the victim too, although it is not their owner.
         link(notes, group / "system", 0);
         return (group / "system").string();
       },
       true, ""},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, so that an "OK" from an earlier one cannot be taken for this
    // one's result.
    std::ofstream(notes) << "the victim's notes";
    ownedBy(notes, victim, victim);
    fs::permissions(notes, fs::perms::owner_read | fs::perms::owner_write);
    const std::string path = c.plant();
    // The team is the group that lets the victim into the shared folder, whose mode 2770 shuts out
    // everyone else. The lambda runs in the child, so the environment it changes there does not
    // reach the later cases.
    const WriteAsUser run = runAs(victim, {team}, [&](std::ostream& errors) {
      if (!path.empty()) return writeResultFile(path, "OK", errors);
      // The run's own default path, and its line on standard error.
      ::setenv("XDG_STATE_HOME", group.c_str(), 1);
      std::ostringstream said;
      // The line about the file is expected on std::cerr, so its buffer is swapped for the call.
      // It is put back before `said` goes out of scope, as std::cerr would otherwise point to a
      // destroyed buffer.
      std::streambuf* const before = std::cerr.rdbuf(said.rdbuf());
      // Comes after XDG_STATE_HOME is set, because the default path is worked out here and stored
      // in the run record for reportResult.
      scanArguments({"mirvane-send"});
      std::ostringstream out;
      reportResult("OK", out);
      std::cerr.rdbuf(before);
      errors << said.str();
      // On this branch silence stands for a written file.
      return said.str().empty();
    });
    EXPECT_EQ(run.written, c.written);
    // Read as root through the real path, so it shows what happened to the notes whichever link
    // the case used.
    EXPECT_EQ(readAll(notes), c.written ? "OK" : "the victim's notes");
    struct stat facts {};
    ASSERT_EQ(::stat(notes.c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 07777, 0600u);
    EXPECT_EQ(facts.st_uid, victim);
    if (*c.said) {
      EXPECT_NE(run.said.find(c.said), std::string::npos) << run.said;
      EXPECT_EQ(std::count(run.said.begin(), run.said.end(), '\n'), 1);
    } else {
      EXPECT_EQ(run.said, "");
    }
    for (const fs::path& folder : {sticky, group}) {
      // Removes a link itself and not what it leads to, so the victim's folder outlives the link
      // "sub".
      for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
    }
    // Does nothing when the link is absent, as it is in all cases but one.
    fs::remove(home / "result-link");
  }
  fs::remove_all(base);
}
