/*
 * Runs an httplib server on its own thread, with one handler for GET and POST on any path that
 * records the request and then looks up a canned reply. Handlers and the test share the requests,
 * replies and stop flag under lock_; released_ wakes the handlers that hold a request back. A
 * separate helper finds a port that refuses connections.
 */
#include "tests/support/fake_hub.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

FakeHub::FakeHub(bool keepAlive) : server_(std::make_unique<httplib::Server>()) {
  // One request per connection: the server closes it after the reply.
  if (!keepAlive) server_->set_keep_alive_max_count(1);
  server_->set_tcp_nodelay(true);
  auto handle = [this](const httplib::Request& request, httplib::Response& response) {
    std::unique_lock<std::mutex> guard(lock_);
    // Recorded before the reply is chosen, so requests that end in 404 or are held count too, and
    // waitForRequests() can return before the client has its answer.
    requests_.push_back(
        {request.method, request.path, request.get_header_value("content-type"), request.body});
    auto found = replies_.find(request.path);
    if (found == replies_.end()) {
      response.status = 404;
      return;
    }
    if (found->second.silent) {
      // The wait gives up lock_ while it sleeps, so other requests and the test's own calls go on.
      // The predicate also covers a hub that is already stopping.
      released_.wait(guard, [this] { return stopping_; });
      response.status = 503;
      return;
    }
    response.set_content(found->second.body, "application/json");
  };
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  port_ = server_->bind_to_any_port("127.0.0.1");
  listenThread_ = std::thread([this] { server_->listen_after_bind(); });
  // The socket is bound and listening: early connections wait in its backlog.
}

FakeHub::~FakeHub() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Set under the lock so that a handler between checking the flag and going to sleep cannot
    // miss the notification.
    stopping_ = true;
  }
  // Held handlers must be woken before the join: the listening call returns only after the
  // server's workers have finished.
  released_.notify_all();
  server_->stop();
  listenThread_.join();
}

void FakeHub::serve(const std::string& path, const std::string& body) {
  std::lock_guard<std::mutex> guard(lock_);
  // Replaces any earlier reply for the path, including a silent one; requests already held stay
  // held until the hub stops.
  replies_[path] = Reply{body, false};
}

void FakeHub::neverAnswer(const std::string& path) {
  std::lock_guard<std::mutex> guard(lock_);
  replies_[path] = Reply{"", true};
}

std::vector<HubRequest> FakeHub::requests() {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_;
}

std::vector<HubRequest> FakeHub::requestsFor(const std::string& path) {
  std::vector<HubRequest> matching;
  // requests() takes lock_ and returns a copy. Taking the lock here as well would deadlock, as the
  // mutex is not recursive.
  for (auto& request : requests()) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

bool FakeHub::waitForRequests(const std::string& path, size_t count,
                              std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (requestsFor(path).size() < count) {
    // Checked only after a count that fell short, so even a zero timeout looks once, and a count
    // of 0 succeeds at once.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void FakeHub::clearRequests() {
  std::lock_guard<std::mutex> guard(lock_);
  requests_.clear();
}

int closedLoopbackPort() {
  // Bound to port 0, the socket gets a free port from the kernel. It never listens and is closed
  // again, so connections there are refused unless something else takes the port meanwhile.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

}  // namespace testing_support

// The hub's HTTP library is a prebuilt shared object that ThreadSanitizer
// cannot see into: its own thread pool hand-offs look like races. Nothing of
// the daemon runs on its threads.
extern "C" const char* __tsan_default_suppressions() { return "race:libcpp-httplib.so\n"; }
