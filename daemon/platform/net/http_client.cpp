/*
 * Requests are queued under a lock and carried out by one background thread, which starts them,
 * lets libcurl move data, completes the finished ones and then sleeps until there is traffic or a
 * wake-up. A Request belongs first to the queue, then to the map of running transfers, and is
 * destroyed after its handler has run. The client is created by the first request and torn down at
 * process exit.
 */
#include "platform/net/http_client.h"

#include <curl/curl.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// libcurl holds raw pointers to this object, to errorText and to headers, so it must stay at one
// address until its easy handle is gone. The unique_ptr that owns it may move.
struct Request {
  std::string url;
  std::optional<std::string> postBody;  // set for a POST
  std::chrono::milliseconds timeout{0};
  HttpCompletion done;
  std::string received;
  curl_slist* headers = nullptr;
  char errorText[CURL_ERROR_SIZE] = {};
};

size_t appendReceived(char* data, size_t size, size_t count, void* userData) {
  std::string& received = static_cast<Request*>(userData)->received;
  const size_t bytes = size * count;
  // The subtraction cannot wrap, because received never grows past the cap. With 1,048,000 bytes
  // held, a chunk of 576 still fits and one of 577 is refused; finish then sees CURLE_WRITE_ERROR.
  if (bytes > kHttpReplyBodyCap - received.size())
    return 0;  // libcurl ends the transfer with an error
  received.append(data, bytes);
  return bytes;
}

// The system's reason when there is one ("Connection refused"), else
// libcurl's own words for what went wrong.
std::string failureText(CURLcode result, long systemError, const char* errorText) {
  if (systemError != 0) {
    char text[256];
    return strerror_r(static_cast<int>(systemError), text, sizeof text);
  }
  if (errorText[0] != '\0') return errorText;
  return curl_easy_strerror(result);
}

// libcurl's multi interface, driven by one thread that the client owns and
// joins when the process ends.
class HttpClient {
 public:
  HttpClient() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    // The thread uses multi_ at once, so it starts only after the handle exists.
    thread_ = std::thread([this] { run(); });
  }

  ~HttpClient() {
    {
      std::lock_guard<std::mutex> guard(waitingLock_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    thread_.join();
    // Requests still in flight are dropped without their handlers.
    for (auto& [easy, request] : running_) {
      // The thread has ended, so running_ may be touched here. Each easy handle goes before the
      // headers and the Request it points to.
      curl_multi_remove_handle(multi_, easy);
      curl_easy_cleanup(easy);
      curl_slist_free_all(request->headers);
    }
    running_.clear();
    for (auto& request : waiting_) curl_slist_free_all(request->headers);
    waiting_.clear();
    curl_multi_cleanup(multi_);
    curl_global_cleanup();
  }

  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  void submit(std::unique_ptr<Request> request) {
    {
      std::lock_guard<std::mutex> guard(waitingLock_);
      waiting_.push_back(std::move(request));
    }
    // Without this a new request could wait out the current poll, up to one second.
    curl_multi_wakeup(multi_);
  }

 private:
  void run() {
    for (;;) {
      std::vector<std::unique_ptr<Request>> incoming;
      {
        std::lock_guard<std::mutex> guard(waitingLock_);
        if (stopping_) return;
        // The swap empties the queue in one step, so the lock is not held while handlers run and a
        // handler may itself submit a request.
        incoming.swap(waiting_);
      }
      for (auto& request : incoming) start(std::move(request));

      int stillRunning = 0;
      curl_multi_perform(multi_, &stillRunning);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        // The message is gone once its handle is removed: copy it first.
        CURL* easy = message->easy_handle;
        const CURLcode result = message->data.result;
        finish(easy, result);
      }
      // Waits for traffic, libcurl's own next timeout or a wake-up from submit.
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  void start(std::unique_ptr<Request> request) {
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
      complete(*request, {std::nullopt, "no transfer handle"});
      return;
    }
    curl_easy_setopt(easy, CURLOPT_URL, request->url.c_str());
    // A timeout of 0 means no limit to libcurl.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request->timeout.count()));
    // Keeps libcurl from using signals for timeouts, which do not mix with threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Matches every host, so proxy settings from the environment have no effect.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    // A redirect is not followed: its own body is delivered as the reply.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendReceived);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, request.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, request->errorText);
    if (request->postBody) {
      request->headers = curl_slist_append(request->headers, "content-type: application/json");
      // No "Expect: 100-continue" round trip before a larger body.
      request->headers = curl_slist_append(request->headers, "Expect:");
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request->headers);
      // The size must be set before the body, because COPYPOSTFIELDS copies that many bytes;
      // otherwise the copy would end at the first zero byte.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request->postBody->size()));
      curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request->postBody->c_str());
    }
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
      curl_easy_cleanup(easy);
      curl_slist_free_all(request->headers);
      request->headers = nullptr;
      complete(*request, {std::nullopt, "no transfer slot"});
      return;
    }
    // Only the pointer moves, so the addresses given to libcurl above stay valid.
    running_.emplace(easy, std::move(request));
  }

  void finish(CURL* easy, CURLcode result) {
    auto found = running_.find(easy);
    long systemError = 0;  // the system's errno of a failed connect, 0 if none
    // Must be read before the cleanup below ends the handle.
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &systemError);
    curl_multi_remove_handle(multi_, easy);
    curl_easy_cleanup(easy);
    if (found == running_.end()) return;
    std::unique_ptr<Request> request = std::move(found->second);
    running_.erase(found);
    curl_slist_free_all(request->headers);
    request->headers = nullptr;
    if (result == CURLE_OK) {
      complete(*request, {std::move(request->received), {}});
    } else if (result == CURLE_WRITE_ERROR) {
      complete(*request, {std::nullopt, "reply over 1 MiB"});
    } else {
      complete(*request, {std::nullopt, failureText(result, systemError, request->errorText)});
    }
  }

  // Runs on the client thread, so a handler that blocks holds up all other transfers.
  static void complete(Request& request, HttpReply reply) {
    if (!request.done) return;
    try {
      request.done(std::move(reply));
    } catch (...) {
      // A handler's failure must not end the client thread.
    }
  }

  CURLM* multi_ = nullptr;
  std::mutex waitingLock_;
  std::vector<std::unique_ptr<Request>> waiting_;      // waitingLock_
  bool stopping_ = false;                              // waitingLock_
  std::map<CURL*, std::unique_ptr<Request>> running_;  // client thread only
  std::thread thread_;
};

HttpClient& httpClient() {
  static HttpClient client;
  return client;
}

void submit(std::string url, std::optional<std::string> postBody, std::chrono::milliseconds timeout,
            HttpCompletion done) {
  auto request = std::make_unique<Request>();
  request->url = std::move(url);
  request->postBody = std::move(postBody);
  request->timeout = timeout;
  request->done = std::move(done);
  httpClient().submit(std::move(request));
}

}  // namespace

void httpGet(const std::string& url, std::chrono::milliseconds timeout, HttpCompletion done) {
  submit(url, std::nullopt, timeout, std::move(done));
}

void httpPostJson(const std::string& url, const std::string& jsonBody,
                  std::chrono::milliseconds timeout, HttpCompletion done) {
  // An empty jsonBody still makes a POST, since start checks whether the optional is set, not its
  // length.
  submit(url, jsonBody, timeout, std::move(done));
}
