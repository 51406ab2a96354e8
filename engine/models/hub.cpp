/*
 * Splits the text of a hub id into its parts, builds the HTTPS address of the file they name and
 * streams that file to disk with libcurl. download_hub_file drives the rest: it builds the
 * address, checks the opt-in and the token, creates the directory and opens the writer before it
 * starts the transfer. libcurl then hands the body piece by piece to write_body, which shares a
 * Sink with the downloader so that a local failure can stop the transfer and still be reported in
 * its own words. Settings come from the environment at each call; just the one-time libcurl setup
 * is kept between calls.
 */
#include "models/hub.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "base/file.hpp"
#include "base/utf8.hpp"
#include "error/error.hpp"

namespace vonel::models {

namespace {

constexpr const char* kPublicHub = "https://huggingface.co";
// Longest body accepted (16 GiB): bounds a download whatever the server sends.
constexpr uint64_t kMaxBody = 16ull << 30;

std::string percent_encode(std::string_view segment, bool keep_slash) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Works on bytes, so a UTF-8 letter gives one triplet per byte: "é" (C3 A9) becomes "%C3%A9".
  // The unsigned type keeps c >> 4 within 0..15; a negative char would index before the table.
  for (unsigned char c : segment) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~' || (keep_slash && c == '/');
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A header value may hold visible characters, blanks and tabs only: anything else (a line break
// above all) would let the token add headers of its own.
bool valid_header_value(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up pass, which needs the unsigned value: as signed chars they would fall
    // below 0x20. An empty text passes too.
    return c == '\t' || (c >= 0x20 && c != 0x7f);
  });
}

void curl_init_once() {
  // Downloads may start on several threads, and libcurl's global setup must not run twice at the
  // same time.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  // A reference, so the writer has to outlive the transfer that uses this sink.
  base::FileWriter& out;
  uint64_t written = 0;
  std::string failure;  // set when the write callback stops the transfer
};

// libcurl's write callback: a result other than the number of bytes offered makes it abort the
// transfer, so 0 means "stop" here once `failure` says why.
size_t write_body(char* data, size_t size, size_t count, void* user) {
  Sink& sink = *static_cast<Sink*>(user);
  const size_t n = size * count;
  // Tested before the append, so the piece that would cross the limit is not written; a body of
  // exactly kMaxBody bytes still passes.
  if (sink.written + n > kMaxBody) {
    sink.failure = fmt::format("download body exceeds the limit of {} bytes", kMaxBody);
    return 0;
  }
  sink.out.append(std::string_view(data, n));
  if (const std::error_code ec = sink.out.error()) {
    sink.failure = EngineError::io(ec).text();
    return 0;
  }
  sink.written += n;
  return n;
}

}  // namespace

std::optional<HubId> parse_hub_id(std::string_view rest) {
  HubId id;
  std::string_view path = rest;
  // "org/name/dir/m.onnx@v1" gives revision "v1" and file "dir/m.onnx". A trailing '@' gives an
  // empty revision, which is not refused here but by the caller in resolve.cpp that checks each
  // part.
  const size_t at = rest.rfind('@');
  if (at == std::string_view::npos) {
    id.revision = "main";
  } else {
    id.revision = std::string(rest.substr(at + 1));
    path = rest.substr(0, at);
  }
  const size_t s1 = path.find('/');
  if (s1 == std::string_view::npos) return std::nullopt;
  const size_t s2 = path.find('/', s1 + 1);
  if (s2 == std::string_view::npos) return std::nullopt;
  id.org = std::string(path.substr(0, s1));
  id.name = std::string(path.substr(s1 + 1, s2 - s1 - 1));
  id.file = std::string(path.substr(s2 + 1));
  if (id.org.empty() || id.name.empty() || id.file.empty()) return std::nullopt;
  return id;
}

std::string hub_endpoint() {
  const char* value = std::getenv("VONEL_HF_ENDPOINT");
  // Trailing slashes are then dropped because hub_file_url puts its own '/' after the endpoint.
  std::string endpoint = value && *value ? value : kPublicHub;
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  return endpoint;
}

std::string hub_file_url(const std::string& endpoint, const HubId& id) {
  // Revision "refs/pr/1" and file "x/y z.onnx" end the address with
  // "resolve/refs%2Fpr%2F1/x/y%20z.onnx", so the revision stays one segment.
  return fmt::format("{}/{}/{}/resolve/{}/{}", endpoint, percent_encode(id.org, false),
                     percent_encode(id.name, false), percent_encode(id.revision, false),
                     percent_encode(id.file, true));
}

bool network_allowed() {
  const char* value = std::getenv("VONEL_ALLOW_NETWORK");
  if (!value || !base::is_valid_utf8(value)) return false;
  std::string v(value);
  const auto blank = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!v.empty() && blank(static_cast<unsigned char>(v.back()))) v.pop_back();
  size_t start = 0;
  while (start < v.size() && blank(static_cast<unsigned char>(v[start]))) ++start;
  v.erase(0, start);
  for (char& c : v)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // A deny list: " Off\n" is trimmed and lowered to "off" and refuses, while a text not listed,
  // such as "2", opts in.
  return !(v.empty() || v == "0" || v == "no" || v == "off" || v == "false");
}

void download_hub_file(const HubId& id, const std::filesystem::path& destination) {
  namespace fs = std::filesystem;
  const char* token_env = std::getenv("HF_TOKEN");
  const std::string token = token_env ? token_env : "";
  const std::string url = hub_file_url(hub_endpoint(), id);
  // Comes before the directory is created, so a refused download leaves nothing on disk.
  if (!network_allowed())
    throw EngineError::ml(
        "network access is disabled; set VONEL_ALLOW_NETWORK=1 to let vonel download models over "
        "the network (it never fetches without this opt-in). Cached models and `local://` / "
        "`vonel/…` ids work offline.");
  if (!valid_header_value(token))
    throw EngineError::ml(fmt::format("download {}: HF_TOKEN is not a valid HTTP header value", url));

  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  if (ec) throw EngineError::io(ec);
  // The body goes to a temporary file beside the destination, renamed into place when complete;
  // a writer left unfinished removes it.
  base::FileWriter out(destination, base::FileWriter::Mode::Atomic);
  // The constructor does not throw on a failed open but keeps the error, so it is asked for before
  // the network is used.
  if (const std::error_code open_failed = out.error()) throw EngineError::io(open_failed);

  // Must precede curl_easy_init, which would otherwise do the global setup itself, without the
  // once guard.
  curl_init_once();
  CURL* curl = curl_easy_init();
  if (!curl) throw EngineError::ml(fmt::format("download {}: cannot start the HTTP client", url));
  // Zeroed so that an empty first byte later tells that libcurl wrote no message of its own.
  char error_buffer[CURL_ERROR_SIZE] = {0};
  Sink sink{out};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  // Keeps libcurl from using signals for timeouts, which would disturb a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Makes a status of 400 or more an error; without it the server's error page would be stored as
  // the model file.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // HTTPS only, for the request and every redirect: the token never travels in clear text.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  if (!token.empty()) {
    // Credentials of the client's own (not a raw header): they go to the first host only and are
    // dropped on a redirect to any other host, port or scheme.
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BEARER));
    curl_easy_setopt(curl, CURLOPT_XOAUTH2_BEARER, token.c_str());
    curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
  }
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  const CURLcode rc = curl_easy_perform(curl);
  // Released before the checks below, since they throw and the handle has no owner to free it.
  curl_easy_cleanup(curl);

  // Looked at before rc: a stop by write_body reaches rc only as a general write error, without
  // the real cause.
  if (!sink.failure.empty()) throw EngineError::ml(sink.failure);
  if (rc != CURLE_OK)
    throw EngineError::ml(
        fmt::format("download {}: {}", url, error_buffer[0] ? error_buffer : curl_easy_strerror(rc)));
  // Reached only after a complete transfer; the throws above leave the writer unfinished, so the
  // destination is not replaced.
  if (const std::error_code failed = out.finish()) throw EngineError::ml(EngineError::io(failed).text());
}

}  // namespace vonel::models
