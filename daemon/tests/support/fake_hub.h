// A fake hub on the loopback address for tests and benchmarks: a real HTTP
// server on a free port that records every request and serves canned
// replies by path.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace testing_support {

struct HubRequest {
  std::string method;
  std::string path;
  std::string contentType;
  std::string body;
};

class FakeHub {
 public:
  // Without keep-alive each connection closes after its reply, so the hub
  // stops at once; the benchmark keeps connections open as a real hub would.
  explicit FakeHub(bool keepAlive = false);
  ~FakeHub();
  FakeHub(const FakeHub&) = delete;
  FakeHub& operator=(const FakeHub&) = delete;

  int port() const { return port_; }

  // Replies to every request for the path with the body (status 200). A path
  // without a canned reply gets status 404 and an empty body.
  void serve(const std::string& path, const std::string& body);
  // Requests for the path are held without an answer until the hub stops.
  void neverAnswer(const std::string& path);

  std::vector<HubRequest> requests();
  std::vector<HubRequest> requestsFor(const std::string& path);
  bool waitForRequests(const std::string& path, size_t count,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  void clearRequests();

 private:
  struct Reply {
    std::string body;
    bool silent = false;
  };

  std::unique_ptr<httplib::Server> server_;
  std::thread listenThread_;
  int port_ = 0;
  std::mutex lock_;
  std::condition_variable released_;
  bool stopping_ = false;                 // lock_
  std::map<std::string, Reply> replies_;  // lock_
  std::vector<HubRequest> requests_;      // lock_
};

// A loopback port on which nothing listens: a hub that is down.
int closedLoopbackPort();

}  // namespace testing_support
