#include "service/periphery/remote_call_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <utility>

namespace tolva {
namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlDeleter>;

// State one transfer's callbacks share; lives on the caller's stack for the transfer.
struct Transfer {
  std::string response;
  bool too_large = false;
  const RemoteFunctionClient::DataEvent* data_in = nullptr;
  const RemoteFunctionClient::DataEvent* data_out = nullptr;
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (n > kMaxRemoteBodyBytes - t->response.size()) {
    t->too_large = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  t->response.append(data, n);
  return n;
}

// The debug hook is the one place libcurl reports the bytes that really crossed the wire,
// headers and transfer framing included, as they go.
int OnWire(CURL*, curl_infotype type, char*, std::size_t size, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const RemoteFunctionClient::DataEvent* event = nullptr;
  if (type == CURLINFO_HEADER_IN || type == CURLINFO_DATA_IN) event = t->data_in;
  if (type == CURLINFO_HEADER_OUT || type == CURLINFO_DATA_OUT) event = t->data_out;
  if (event != nullptr && *event && size > 0) {
    try {
      (*event)(size);
    } catch (...) {
      // A failing display must not unwind through the C library.
    }
  }
  return 0;
}

void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Connection-level failures: the request may never have reached the server, or its answer
// was cut off, so sending it again may succeed. A timeout is not one of them: the server is
// there but silent, and another idle period would only double the wait.
bool WorthReposting(CURLcode rc) { return rc != CURLE_OPERATION_TIMEDOUT; }

}  // namespace

RemoteFunctionClient::RemoteFunctionClient(RemoteClientSettings settings)
    : settings_(std::move(settings)) {
  GlobalInitOnce();
}

void RemoteFunctionClient::SetDataEvents(DataEvent data_in, DataEvent data_out) {
  data_in_ = std::move(data_in);
  data_out_ = std::move(data_out);
}

RemoteCallOutcome RemoteFunctionClient::Call(const RemoteCall& call) const {
  RemoteCallOutcome outcome;
  const std::string body = DeflateBody(EncodeRemoteCall(call));
  const std::string url =
      "http://" + settings_.server_addr + ":" + settings_.server_port + settings_.module_path;

  curl_slist* list = nullptr;
  for (const char* h : {"Content-Type: application/x-tolva-remote-call",
                        "Content-Encoding: deflate",
                        "Expect:"}) {  // no 100-continue round trip before larger bodies
    curl_slist* grown = curl_slist_append(list, h);
    if (grown == nullptr) {
      curl_slist_free_all(list);
      outcome.kind = RemoteCallOutcome::Kind::kWaitFailed;
      outcome.detail = "cannot build the request headers";
      return outcome;
    }
    list = grown;
  }
  CurlList headers(list);

  // A fresh handle per attempt keeps calls of several threads apart without a lock; the
  // connection it opens costs little next to a dataset's transfer.
  for (int attempt = 0;; ++attempt) {
    CurlHandle curl(curl_easy_init());
    if (!curl) {
      outcome.kind = RemoteCallOutcome::Kind::kWaitFailed;
      outcome.detail = "cannot start the HTTP client";
      return outcome;
    }
    Transfer t;
    t.data_in = &data_in_;
    t.data_out = &data_out_;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // The data server sits on the hospital's network: a proxy configured for the web in the
    // environment must not catch these calls.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, OnWire);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &t);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);  // only feeds OnWire; nothing is printed
    // Idle timeout: less than one byte per second for the whole period drops the connection.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings_.idle_timeout.count()));

    CURLcode rc = curl_easy_perform(c);
    if (t.too_large) {
      outcome.kind = RemoteCallOutcome::Kind::kBadAnswer;
      outcome.detail = "answer larger than " + std::to_string(kMaxRemoteBodyBytes) + " bytes";
      return outcome;
    }
    if (rc != CURLE_OK) {
      outcome.detail = curl_easy_strerror(rc);
      if (attempt < settings_.auto_repost && WorthReposting(rc)) continue;
      outcome.kind = RemoteCallOutcome::Kind::kAborted;
      return outcome;
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
      outcome.kind = RemoteCallOutcome::Kind::kBadAnswer;
      outcome.detail = "HTTP status " + std::to_string(status);
      return outcome;
    }
    std::string plain;
    RemoteCodecStatus s = InflateBody(t.response, &plain);
    if (s == RemoteCodecStatus::kOk) s = DecodeRemoteAnswer(plain, &outcome.value);
    if (s != RemoteCodecStatus::kOk) {
      outcome.kind = RemoteCallOutcome::Kind::kBadAnswer;
      outcome.detail = "answer: " + std::string(to_string(s));
      outcome.value = RemoteValue::Null();
      return outcome;
    }
    outcome.kind = RemoteCallOutcome::Kind::kAnswered;
    return outcome;
  }
}

}  // namespace tolva
