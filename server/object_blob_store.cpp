/*
 * Turns blob operations into signed HTTP requests on one bucket. They go through request(), which
 * signs a second time when the clocks disagree, and requestOnce(), which runs one libcurl transfer
 * on the calling thread's handle and returns the answer whatever its HTTP status. Callers judge
 * that status and pass one they cannot accept to fail(), which picks the exception. Writers gather
 * bytes into parts and readers fetch windows, both through a reference to the store that made
 * them, so the store has to outlive them. XML answers are read by plain string search.
 */
#include "server/object_blob_store.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "server/log.h"

namespace heye::server {
namespace {

// S3 takes no part under 5 MiB except the last, so lowering this below that makes multipart
// uploads fail on completion.
constexpr size_t kPartBytes = 8 << 20;
constexpr size_t kReadWindow = 4 << 20;
constexpr long kConnectTimeoutSeconds = 10;
constexpr long kStallSeconds = 60;

// curl_global_init has to run before other libcurl calls; the once_flag lets several stores be
// built, on different threads too, with a single initialisation.
void initCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The text of the first <tag>…</tag> of `xml` from `from`, or empty.
std::string element(const std::string& xml, const std::string& tag, size_t from = 0, size_t* end = nullptr) {
  // The brackets make the match exact: "Upload" finds <Upload> but not <UploadId>. A tag written
  // with attributes is not found.
  const std::string open = "<" + tag + ">", close = "</" + tag + ">";
  const size_t start = xml.find(open, from);
  if (start == std::string::npos) return {};
  const size_t stop = xml.find(close, start);
  if (stop == std::string::npos) return {};
  // Points just past the closing tag, so a caller can pass it back as `from` to step to the next
  // element. It stays untouched when nothing is found.
  if (end) *end = stop + close.size();
  return xml.substr(start + open.size(), stop - start - open.size());
}

// &amp; comes last so that text is decoded one level only: "&amp;lt;" becomes "&lt;", where
// decoding &amp; first would turn it into "<". Moving `at` past each replacement does the same for
// "&amp;amp;", which ends as "&amp;".
std::string unescapeXml(std::string text) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities)
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += std::strlen(to))
      text.replace(at, std::strlen(from), to);
  return text;
}

// "2027-01-02T09:23:01.888Z" → milliseconds since the epoch (0 when it is not that form).
int64_t isoMs(const std::string& text) {
  std::tm tm{};
  int ms = 0;
  // Six fields are enough, so a time without a fraction, such as "2027-01-02T09:23:01Z", is taken
  // with ms = 0.
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &ms) < 6)
    return 0;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // timegm reads the fields as UTC; mktime would shift them by this machine's time zone.
  return static_cast<int64_t>(timegm(&tm)) * 1000 + ms;
}

// Query values: unreserved characters as they are, the rest percent-encoded (what SigV4 signs).
std::string encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high and low four bits each pick a digit: '/' is 0x2F, giving hex[2] and hex[15], so
      // "%2F". The unsigned loop variable keeps bytes above 127 from becoming negative indexes.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The error code comes from the answer's XML, so a refused HEAD, which has no body, is reported by
// its status alone. The 5xx test runs first and wins over the code. A completion that failed after
// its 200 ends in the last throw, for example as "complete upload: status 200 InternalError".
[[noreturn]] void fail(const std::string& what, const ObjectBlobStore::Response& res) {
  const std::string code = element(res.body, "Code");
  const std::string message =
      what + ": status " + std::to_string(res.status) + (code.empty() ? "" : " " + code);
  if (res.status >= 500) throw BlobStoreUnavailable(message);
  if (code == "QuotaExceeded" || code == "InsufficientStorage" || res.status == 507)
    throw StorageFullError(message);
  throw std::runtime_error(message);
}

// Buffers bytes until a part is full; uploadId_ tells whether a multipart upload was started, and
// so which way commit() and the destructor go.
class ObjectWriter : public BlobWriter {
 public:
  ObjectWriter(ObjectBlobStore& store, std::string key) : store_(store), key_(std::move(key)) {}
  ~ObjectWriter() override {
    // Without an upload id nothing has been sent yet, so there is nothing to abort. A commit()
    // that threw leaves committed_ false, and its upload is aborted here.
    if (uploadId_.empty() || committed_) return;
    // A destructor that lets an exception out ends the process, so a failed abort is swallowed.
    try {
      store_.request("DELETE", key_, "uploadId=" + encode(uploadId_));
    } catch (const std::exception&) {
      // The sweep aborts what is left.
    }
  }

  void write(const char* data, size_t size) override {
    while (size > 0) {
      // Takes no more than the part still has room for. With 6 MiB buffered, a write of 10 MiB
      // first adds 2 MiB and sends part 1, then fills and sends part 2 with the other 8 MiB,
      // leaving the buffer empty.
      const size_t n = std::min(size, kPartBytes - buffer_.size());
      buffer_.append(data, n);
      data += n;
      size -= n;
      if (buffer_.size() == kPartBytes) sendPart();
    }
  }

  void commit() override {
    // No part has gone up, so the whole blob is in the buffer; an empty blob becomes an object of
    // zero bytes. A blob of exactly 8 MiB was already sent as part 1 and takes the other branch.
    if (uploadId_.empty()) {
      const auto res = store_.request("PUT", key_, "", buffer_);
      if (res.status != 200) fail("put object", res);
    } else {
      // The last part may be of any size, but is left out when the data ended on a part boundary.
      if (!buffer_.empty()) sendPart();
      std::string xml = "<CompleteMultipartUpload>";
      // The store wants the parts in ascending order with the ETag it gave for each; etags_[i]
      // belongs to part i + 1.
      for (size_t i = 0; i < etags_.size(); ++i)
        xml += "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>" + etags_[i] +
               "</ETag></Part>";
      xml += "</CompleteMultipartUpload>";
      const auto res = store_.request("POST", key_, "uploadId=" + encode(uploadId_), xml,
                                      {"Content-Type: application/xml"});
      // A completion can fail after its 200 has been sent: the error is then in the body.
      if (res.status != 200 || res.body.find("<Error>") != std::string::npos) fail("complete upload", res);
    }
    // Set only after the answer was checked, as it stops the destructor from aborting.
    committed_ = true;
  }

 private:
  void sendPart() {
    // The upload is started by the first part that needs it. The id comes out of XML, so it is
    // unescaped here and percent-encoded wherever it goes into a query.
    if (uploadId_.empty()) {
      const auto res = store_.request("POST", key_, "uploads=");
      uploadId_ = unescapeXml(element(res.body, "UploadId"));
      if (res.status != 200 || uploadId_.empty()) fail("start upload", res);
    }
    // Part numbers start at 1 and follow the count of ETags already received. The query names
    // stand in alphabetical order, as SigV4 signs them sorted.
    const auto res = store_.request(
        "PUT", key_, "partNumber=" + std::to_string(etags_.size() + 1) + "&uploadId=" + encode(uploadId_),
        buffer_);
    if (res.status != 200 || res.etag.empty()) fail("upload part", res);
    etags_.push_back(res.etag);
    // Emptied only once the store has acknowledged the part.
    buffer_.clear();
  }

  ObjectBlobStore& store_;
  std::string key_;
  std::string buffer_;
  std::string uploadId_;
  std::vector<std::string> etags_;
  bool committed_ = false;
};

// Serves reads from one window of the blob held in memory, so small sequential reads share a
// request while a jump outside the window costs a new one. read() replaces the window, so two
// threads must not share a reader without a lock.
class ObjectReader : public BlobReader {
 public:
  ObjectReader(ObjectBlobStore& store, std::string key, uint64_t size)
      : store_(store), key_(std::move(key)), size_(size) {}
  uint64_t size() const override { return size_; }
  // May return less than asked before the end of the blob, since a read stops at the window's end:
  // with bytes 0 to 4194303 loaded, 100 bytes from 4194294 give 10, and the caller's next read
  // loads a new window. At or past the end it returns 0.
  size_t read(uint64_t offset, char* out, size_t size) override {
    if (offset >= size_ || size == 0) return 0;
    if (offset < windowStart_ || offset >= windowStart_ + window_.size()) {
      // Range ends are inclusive, hence the -1. In a 10 MiB blob, offset 8388608 plus the window
      // would reach 12582912, so it is cut to the size and `last` is 10485759. A read larger than
      // the window widens the request instead.
      const uint64_t last = std::min<uint64_t>(size_, offset + std::max(size, kReadWindow)) - 1;
      window_.clear();
      const auto res = store_.request("GET", key_, "", {},
                                      {"Range: bytes=" + std::to_string(offset) + "-" + std::to_string(last)},
                                      [&](const char* data, size_t n) { window_.append(data, n); });
      if (res.status != 206 && res.status != 200) fail("read object", res);
      // A 200 means the Range was ignored and the body starts at byte 0, so the bytes before
      // `offset` are cut off.
      if (res.status == 200) window_ = window_.substr(std::min<size_t>(offset, window_.size()));
      windowStart_ = offset;
    }
    const size_t at = static_cast<size_t>(offset - windowStart_);
    const size_t n = std::min(size, window_.size() - at);
    std::memcpy(out, window_.data() + at, n);
    return n;
  }

 private:
  ObjectBlobStore& store_;
  std::string key_;
  uint64_t size_;
  uint64_t windowStart_ = 0;
  std::string window_;
};

// Read position in a request body. Each requestOnce() makes its own, so a request that is signed
// again sends its body from the start.
struct Upload {
  const std::string* body;
  size_t at = 0;
};

// Called by curl until the body is used up; returning 0 then tells it that the upload is finished.
size_t readBody(char* out, size_t size, size_t count, void* user) {
  auto* up = static_cast<Upload*>(user);
  const size_t n = std::min(size * count, up->body->size() - up->at);
  std::memcpy(out, up->body->data() + up->at, n);
  up->at += n;
  return n;
}

// The handle is carried along so that writeBody() can ask for the status while the transfer is
// still running.
struct Download {
  CURL* curl;
  const std::function<void(const char*, size_t)>* sink;
  std::string* body;
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* down = static_cast<Download*>(user);
  long status = 0;
  curl_easy_getinfo(down->curl, CURLINFO_RESPONSE_CODE, &status);
  // An error's XML stays in the answer for fail(), and a request that is sent again writes the sink once.
  if (*down->sink && status >= 200 && status < 300)
    (*down->sink)(data, size * count);
  else
    down->body->append(data, size * count);
  // Any other count makes curl abort the transfer with a write error.
  return size * count;
}

struct Headers {
  std::string* etag;
  time_t date = -1;  // the store's clock, from its Date header
};

// curl passes one header line per call, without a terminating zero, so it is copied into a string
// first. Names are compared without regard to case, as HTTP demands.
size_t readHeader(char* data, size_t size, size_t count, void* user) {
  std::string line(data, size * count);
  auto* headers = static_cast<Headers*>(user);
  // Trims blanks and the line end. For a value of blanks only, find_last_not_of gives npos, which
  // plus 1 is 0, so the result is simply empty.
  const auto value = [&](size_t from) {
    line = line.substr(from);
    line.erase(0, line.find_first_not_of(" \t"));
    line.erase(line.find_last_not_of(" \t\r\n") + 1);
    return line;
  };
  if (line.size() > 5 && strncasecmp(line.c_str(), "etag:", 5) == 0)
    *headers->etag = value(5);
  else if (line.size() > 5 && strncasecmp(line.c_str(), "date:", 5) == 0)
    headers->date = curl_getdate(value(5).c_str(), nullptr);
  return size * count;
}

// SigV4's request time, "20250105T090307Z".
std::string amzDate(time_t at) {
  std::tm tm{};
  // The request time has to be UTC, and gmtime_r writes into the local tm rather than a buffer
  // shared between threads.
  gmtime_r(&at, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
  return text;
}

// One easy handle per thread, so connections to the store are kept and reused.
CURL* handle() {
  struct Holder {
    CURL* curl = nullptr;
    ~Holder() {
      if (curl) curl_easy_cleanup(curl);
    }
  };
  thread_local Holder holder;
  if (!holder.curl) holder.curl = curl_easy_init();
  // Clears the options of the previous request but keeps its open connections. For the same reason
  // a sink must not call request() itself: on the same thread that would reset the handle in
  // mid-transfer.
  curl_easy_reset(holder.curl);
  return holder.curl;
}

}  // namespace

void parseBlobsUrl(const std::string& url, ObjectStoreConfig& config) {
  if (url.rfind("s3://", 0) != 0)
    throw std::invalid_argument("--blobs wants s3://BUCKET[/PREFIX], got " + url);
  const std::string rest = url.substr(5);
  const size_t slash = rest.find('/');
  config.bucket = rest.substr(0, slash);
  config.prefix = slash == std::string::npos ? "" : rest.substr(slash + 1);
  while (!config.prefix.empty() && config.prefix.back() == '/') config.prefix.pop_back();
  if (!config.prefix.empty()) config.prefix += '/';
  // S3's bucket names: 3–63 lower-case letters, digits, '-' and '.'.
  bool ok = config.bucket.size() >= 3 && config.bucket.size() <= 63;
  for (char c : config.bucket)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.');
  // The prefix goes into request paths without encoding, so only characters that need none are let
  // through.
  for (char c : config.prefix)
    ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '/');
  if (!ok) throw std::invalid_argument("not a bucket name (and prefix): " + url);
}

ObjectBlobStore::ObjectBlobStore(ObjectStoreConfig config) : config_(std::move(config)) {
  initCurl();
  while (!config_.endpoint.empty() && config_.endpoint.back() == '/') config_.endpoint.pop_back();
  // An empty key addresses the bucket itself. Construction therefore waits on the network, and
  // wrong keys or an unreachable endpoint show here.
  auto res = request("HEAD", "", "");
  if (res.status == 404) {
    res = request("PUT", "", "");
    // Two servers starting together both try.
    if (res.status != 200 && element(res.body, "Code") != "BucketAlreadyOwnedByYou")
      fail("create bucket", res);
  } else if (res.status != 200) {
    fail("open bucket", res);
  }
}

ObjectBlobStore::Response ObjectBlobStore::request(const std::string& method, const std::string& key,
                                                   const std::string& query, const std::string& upload,
                                                   const std::vector<std::string>& headers,
                                                   const std::function<void(const char*, size_t)>& sink) {
  // The store refuses a signature more than 15 minutes away from its own clock (RequestTimeTooSkewed);
  // this machine's clock may be off by more, so a refused request learns the store's time from the
  // answer's Date and is signed again by that clock, as are the requests after it. (A HEAD's refusal has
  // no body to name the reason: one whose Date is that far off is taken for the same.)
  constexpr int64_t kAllowedSkewSeconds = 15 * 60;
  for (int attempt = 1;; ++attempt) {
    Response res = requestOnce(method, key, query, upload, headers, sink);
    // One retry at most: the second answer is returned whatever it says. Without a Date in the
    // answer there is no clock to correct by.
    if (attempt > 1 || res.status != 403 || res.storeTime < 0) return res;
    const int64_t skew = static_cast<int64_t>(res.storeTime - std::time(nullptr));
    // Measured against the skew already in use, not against zero. A store 20 minutes ahead gives
    // 1200 on the first refusal, over 900, so it is learned; a later 403 at 1203 differs by 3 and
    // is returned as a plain refusal.
    if (element(res.body, "Code") != "RequestTimeTooSkewed" &&
        std::abs(skew - skewSeconds_.load()) <= kAllowedSkewSeconds)
      return res;
    skewSeconds_ = skew;
    log::warn("object_store_clock", {{"skew_seconds", skewSeconds_.load()}});
  }
}

// Runs one transfer. The structs curl gets pointers to are locals here and `upload` belongs to the
// caller, so they all stay valid until curl_easy_perform returns.
ObjectBlobStore::Response ObjectBlobStore::requestOnce(const std::string& method, const std::string& key,
                                                       const std::string& query, const std::string& upload,
                                                       const std::vector<std::string>& headers,
                                                       const std::function<void(const char*, size_t)>& sink) {
  CURL* curl = handle();
  std::string url = config_.endpoint + "/" + config_.bucket;
  // The key is not encoded, so it must hold only characters that can stand in a URL path as they
  // are.
  if (!key.empty()) url += "/" + config_.prefix + key;
  if (!query.empty()) url += "?" + query;
  const std::string sigv4 = "aws:amz:" + config_.region + ":s3";
  Response res;
  Upload up{&upload};
  Download down{curl, &sink, &res.body};
  Headers answer{&res.etag};
  curl_slist* list = nullptr;
  // curl's SigV4 signs this header as given; without it the store refuses every request. (Every header
  // given here is signed: an empty "Expect:" to drop 100-continue would break the signature.)
  list = curl_slist_append(list, "x-amz-content-sha256: UNSIGNED-PAYLOAD");
  // curl signs with the time of a date header it is given instead of its own.
  const std::string date = "X-Amz-Date: " + amzDate(std::time(nullptr) + skewSeconds_.load());
  if (skewSeconds_.load() != 0) list = curl_slist_append(list, date.c_str());
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, sigv4.c_str());
  curl_easy_setopt(curl, CURLOPT_USERNAME, config_.accessKey.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, config_.secretKey.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  // Keeps curl from using signals for its timeouts, which is not workable with several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // There is no limit on the whole transfer, so a large one may take as long as it needs; it is
  // given up only when it stays under 1 byte a second for kStallSeconds.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &down);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, readHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
  if (method == "PUT") {
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBody);
    curl_easy_setopt(curl, CURLOPT_READDATA, &up);
    // Gives the PUT a Content-Length; with no size known, curl would send the body chunked over
    // HTTP/1.1.
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload.size()));
  } else if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, upload.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(upload.size()));
  } else if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  const CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(list);
  // Only transport failures end here, such as a refused connection or a timeout. An HTTP error
  // status is a finished transfer and goes back to the caller.
  if (rc != CURLE_OK)
    throw BlobStoreUnavailable(std::string("object store unreachable: ") + curl_easy_strerror(rc));
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &res.status);
  curl_off_t length = 0;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // curl reports -1 for an unknown length, which becomes 0. After a HEAD this is the object's
  // size, which open() relies on.
  res.length = length > 0 ? static_cast<uint64_t>(length) : 0;
  res.storeTime = answer.date;
  return res;
}

// Sends nothing yet: a store that is down shows at the first full part or at commit().
std::unique_ptr<BlobWriter> ObjectBlobStore::create(const std::string& key) {
  return std::make_unique<ObjectWriter>(*this, key);
}

// Null means there is no such object. The size from this HEAD bounds all later reads.
std::unique_ptr<BlobReader> ObjectBlobStore::open(const std::string& key) {
  const auto res = request("HEAD", key, "");
  if (res.status == 404) return nullptr;
  if (res.status != 200) fail("open object", res);
  return std::make_unique<ObjectReader>(*this, key, res.length);
}

// An object that is already gone counts as removed, so a removal can be repeated.
void ObjectBlobStore::remove(const std::string& key) {
  const auto res = request("DELETE", key, "");
  if (res.status != 204 && res.status != 200 && res.status != 404) fail("remove object", res);
}

void ObjectBlobStore::probe() {
  // The bucket, not the endpoint: a gateway that answers but cannot reach its cluster fails here.
  const auto res = request("HEAD", "", "");
  if (res.status != 200) fail("probe bucket", res);
}

std::vector<ObjectBlobStore::Listed> ObjectBlobStore::list() {
  std::vector<Listed> out;
  std::string token;
  for (;;) {
    std::string query;
    // The token goes first because the query names have to be in alphabetical order for the
    // signature.
    if (!token.empty()) query += "continuation-token=" + encode(token) + "&";
    query += "list-type=2&prefix=" + encode(config_.prefix);
    const auto res = request("GET", "", query);
    if (res.status != 200) fail("list objects", res);
    size_t at = 0;
    for (;;) {
      size_t end = 0;
      const std::string entry = element(res.body, "Contents", at, &end);
      if (entry.empty()) break;
      at = end;
      Listed item;
      // The store returns full keys; the prefix is cut off so that they can be passed to open()
      // and remove(), which add it again.
      item.key = unescapeXml(element(entry, "Key")).substr(config_.prefix.size());
      // The leading "0" turns a missing Size into 0 where stoull would throw on an empty string,
      // and leaves "123" at 123.
      item.size = std::stoull("0" + element(entry, "Size"));
      item.modifiedMs = isoMs(element(entry, "LastModified"));
      out.push_back(std::move(item));
    }
    if (element(res.body, "IsTruncated") != "true") return out;
    token = unescapeXml(element(res.body, "NextContinuationToken"));
    // Asking again without a token would bring back the first page, over and over.
    if (token.empty()) return out;
  }
}

// Goes over finished objects, then over open uploads, with one cutoff for both. The result counts
// removed objects only.
size_t ObjectBlobStore::sweep(const std::function<bool(const std::string& key)>& keep) {
  const int64_t before = nowMs() - kSweepAgeMs;
  size_t removed = 0;
  for (const Listed& item : list()) {
    // keep() is asked only about objects past the cutoff; a recent one stays without a question.
    if (item.modifiedMs >= before || keep(item.key)) continue;
    remove(item.key);
    ++removed;
  }
  // Multipart uploads a crash left open hold parts that are billed but never seen.
  const auto res = request("GET", "", "prefix=" + encode(config_.prefix) + "&uploads=");
  if (res.status != 200) return removed;
  size_t at = 0;
  for (;;) {
    size_t end = 0;
    const std::string entry = element(res.body, "Upload", at, &end);
    if (entry.empty()) break;
    at = end;
    // An upload this young may still be receiving parts from a running writer.
    if (isoMs(element(entry, "Initiated")) >= before) continue;
    const std::string key = unescapeXml(element(entry, "Key")).substr(config_.prefix.size());
    request("DELETE", key, "uploadId=" + encode(unescapeXml(element(entry, "UploadId"))));
  }
  return removed;
}

}  // namespace heye::server
