#include "platform/http_client.hpp"

#include "base/errors.hpp"
#include "base/json.hpp"
#include "platform/curl_library.hpp"
#include "platform/private_socket.hpp"

#include <openssl/x509.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace quorlen::http {
namespace {

using platform::CurlLibrary;

struct EasyDeleter {
    const CurlLibrary* api;
    void operator()(CURL* c) const { api->easy_cleanup(c); }
};
struct HeaderList {
    const CurlLibrary& api;
    curl_slist* list = nullptr;
    explicit HeaderList(const CurlLibrary& library) : api(library) {}
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    ~HeaderList() { api.slist_free_all(list); }
    void add(const std::string& line) {
        curl_slist* next = api.slist_append(list, line.c_str());
        if (next == nullptr) throw TransportError("HTTP client out of memory");
        list = next;
    }
};
struct FileDeleter {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The URL as it may appear in a message: no query, no fragment, no user information.
std::string safe_url(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
        auto authority_end = url.find('/', scheme + 3);
        auto at = url.rfind('@', authority_end);
        if (at != std::string_view::npos && at > scheme) {
            return std::string(url.substr(0, scheme + 3)) + std::string(url.substr(at + 1));
        }
    }
    return std::string(url);
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

// OpenSSL's default trust store, with its environment overrides. libcurl would otherwise use the
// bundle compiled into it and ignore SSL_CERT_FILE / SSL_CERT_DIR.
std::pair<std::string, std::string> trust_store() {
    const char* file = std::getenv(X509_get_default_cert_file_env());
    const char* dir = std::getenv(X509_get_default_cert_dir_env());
    return {file != nullptr && *file != '\0' ? file : X509_get_default_cert_file(),
            dir != nullptr && *dir != '\0' ? dir : X509_get_default_cert_dir()};
}

struct Transfer {
    const CurlLibrary* api = nullptr;
    const Request* request = nullptr;
    Response* response = nullptr;
    CURL* curl = nullptr;
    std::FILE* upload = nullptr;
    std::exception_ptr callback_error;
    bool too_large = false;
    bool too_slow = false;
    curl_off_t header_bytes = 0;
    // The current window of the minimum-rate rule: when it began and the bytes moved by then.
    std::chrono::steady_clock::time_point window_start{};
    curl_off_t window_bytes = 0;
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view piece(data, size * count);
    try {
        long status = 0;
        if (t->request->on_body) t->api->easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        if (t->request->on_body && status >= 200 && status <= 299) {
            t->request->on_body(piece);
        } else {
            if (piece.size() > t->request->max_body - t->response->body.size()) {
                t->too_large = true;
                return CURL_WRITEFUNC_ERROR;
            }
            t->response->body.append(piece);
        }
    } catch (...) {
        t->callback_error = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    return piece.size();
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    t->header_bytes += static_cast<curl_off_t>(line.size());
    // A new status line (after an interim 1xx answer) starts a fresh header list.
    if (line.starts_with("HTTP/")) {
        t->response->headers.clear();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        t->response->headers.emplace_back(lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
    }
    return line.size();
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = std::fread(buffer, 1, size * count, t->upload);
    if (n == 0 && std::ferror(t->upload)) return CURL_READFUNC_ABORT;
    return n;
}

// The minimum-rate rule over consecutive windows. It rests while connecting and while the server
// prepares its answer (request sent, nothing back yet): those waits have their own bounds.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    const Timeouts& limits = t->request->timeouts;
    const auto now = std::chrono::steady_clock::now();
    const curl_off_t moved = ulnow + dlnow + t->header_bytes;
    curl_off_t connected = 0;
    t->api->easy_getinfo(t->curl, CURLINFO_PRETRANSFER_TIME_T, &connected);
    const bool sending = connected > 0 && ulnow < ultotal;
    const bool receiving = t->header_bytes > 0;
    if (!sending && !receiving) {
        t->window_start = now;
        t->window_bytes = moved;
        return 0;
    }
    if (now - t->window_start < limits.rate_window) return 0;
    const auto window_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - t->window_start).count();
    const auto wanted = static_cast<curl_off_t>(limits.min_rate) * window_ms / 1000;
    if (moved - t->window_bytes < wanted) {
        t->too_slow = true;
        return 1;
    }
    t->window_start = now;
    t->window_bytes = moved;
    return 0;
}

template <class T>
void option(const CurlLibrary& api, CURL* curl, CURLoption opt, T value) {
    if (const CURLcode rc = api.easy_setopt(curl, opt, value); rc != CURLE_OK) {
        throw TransportError(std::string("HTTP client option refused: ") + api.easy_strerror(rc));
    }
}

long seconds_rounded_up(std::chrono::milliseconds ms) { return static_cast<long>((ms.count() + 999) / 1000); }

}  // namespace

const std::string* Response::header(std::string_view name) const {
    const std::string wanted = lower(name);
    for (const auto& [key, value] : headers) {
        if (key == wanted) return &value;
    }
    return nullptr;
}

boost::json::value Response::json() const {
    try {
        return quorlen::json::parse(body);
    } catch (const InvalidArgument& e) {
        throw InvalidValue(std::string("The answer is not JSON: ") + e.what());
    }
}

void set_json_body(Request& request, const boost::json::value& body) {
    request.body = json::compact_ascii(body);
    request.content_type = "application/json";
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
    static constexpr char hex[] = "0123456789ABCDEF";
    auto encode = [](std::string& out, std::string_view text) {
        for (char ch : text) {
            const auto c = static_cast<unsigned char>(ch);
            if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
                out += static_cast<char>(c);
            } else if (c == ' ') {
                out += '+';
            } else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 0xf];
            }
        }
    };
    std::string out;
    for (const auto& [key, value] : fields) {
        if (!out.empty()) out += '&';
        encode(out, key);
        out += '=';
        encode(out, value);
    }
    return out;
}

void set_form_body(Request& request, const std::vector<std::pair<std::string, std::string>>& fields) {
    request.body = form_encode(fields);
    request.content_type = "application/x-www-form-urlencoded";
}

Response perform(const Request& request) {
    if (request.body && request.body_file) throw InvalidArgument("a request has one body at most");
    const CurlLibrary& api = platform::curl_library();
    std::unique_ptr<CURL, EasyDeleter> easy(api.easy_init(), EasyDeleter{&api});
    if (!easy) throw TransportError("HTTP client unavailable");
    CURL* curl = easy.get();
    const std::string where = request.method + " " + safe_url(request.url);

    Response response;
    Transfer transfer;
    transfer.api = &api;
    transfer.request = &request;
    transfer.response = &response;
    transfer.curl = curl;
    std::unique_ptr<std::FILE, FileDeleter> upload;
    char error_text[CURL_ERROR_SIZE] = {};

    option(api, curl, CURLOPT_URL, request.url.c_str());
    option(api, curl, CURLOPT_PROTOCOLS_STR, "https,http");
    option(api, curl, CURLOPT_FOLLOWLOCATION, 0L);
    option(api, curl, CURLOPT_NOSIGNAL, 1L);
    option(api, curl, CURLOPT_OPENSOCKETFUNCTION, &platform::open_private_socket);
    option(api, curl, CURLOPT_ERRORBUFFER, error_text);
    option(api, curl, CURLOPT_SSL_VERIFYPEER, 1L);
    option(api, curl, CURLOPT_SSL_VERIFYHOST, 2L);
    const auto [ca_file, ca_dir] = trust_store();
    option(api, curl, CURLOPT_CAINFO, ca_file.c_str());
    option(api, curl, CURLOPT_CAPATH, ca_dir.c_str());
    option(api, curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeouts.connect.count()));
    if (request.timeouts.idle.count() > 0) {
        option(api, curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        option(api, curl, CURLOPT_LOW_SPEED_TIME, seconds_rounded_up(request.timeouts.idle));
    }
    if (request.timeouts.total.count() > 0) {
        option(api, curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeouts.total.count()));
    }
    if (request.timeouts.min_rate > 0 && request.timeouts.rate_window.count() > 0) {
        transfer.window_start = std::chrono::steady_clock::now();
        option(api, curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
        option(api, curl, CURLOPT_XFERINFODATA, &transfer);
        option(api, curl, CURLOPT_NOPROGRESS, 0L);
    }
    option(api, curl, CURLOPT_WRITEFUNCTION, &on_write);
    option(api, curl, CURLOPT_WRITEDATA, &transfer);
    option(api, curl, CURLOPT_HEADERFUNCTION, &on_header);
    option(api, curl, CURLOPT_HEADERDATA, &transfer);

    HeaderList headers(api);
    // No "Expect: 100-continue" pause before bodies.
    headers.add("Expect:");
    if (!request.content_type.empty()) headers.add("Content-Type: " + request.content_type);
    if (request.bearer) headers.add("Authorization: Bearer " + *request.bearer);
    for (const auto& [name, value] : request.headers) headers.add(name + ": " + value);
    option(api, curl, CURLOPT_HTTPHEADER, headers.list);

    if (request.body_file) {
        upload.reset(std::fopen(request.body_file->c_str(), "rb"));
        if (!upload) throw_errno(request.body_file->string());
        std::error_code ec;
        const auto size = std::filesystem::file_size(*request.body_file, ec);
        if (ec) throw OsError(ec, request.body_file->string());
        transfer.upload = upload.get();
        option(api, curl, CURLOPT_READFUNCTION, &on_read);
        option(api, curl, CURLOPT_READDATA, &transfer);
        if (request.method == "POST") {
            option(api, curl, CURLOPT_POST, 1L);
            option(api, curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
        } else {
            option(api, curl, CURLOPT_UPLOAD, 1L);
            option(api, curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
        }
    } else if (request.body) {
        option(api, curl, CURLOPT_POSTFIELDS, request.body->data());
        option(api, curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    } else if (request.method == "HEAD") {
        option(api, curl, CURLOPT_NOBODY, 1L);
    }
    if (request.method != "GET" && request.method != "HEAD" &&
        !(request.method == "POST" && (request.body || request.body_file)) &&
        !(request.method == "PUT" && request.body_file)) {
        option(api, curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    const CURLcode rc = api.easy_perform(curl);
    if (transfer.callback_error) std::rethrow_exception(transfer.callback_error);
    if (transfer.too_large) {
        throw TransportError("HTTP answer longer than " + std::to_string(request.max_body) + " bytes: " + where);
    }
    if (transfer.too_slow) throw TimeoutError("HTTP transfer too slow: " + where);
    if (rc == CURLE_OPERATION_TIMEDOUT) throw TimeoutError("HTTP request timed out: " + where);
    if (rc != CURLE_OK) {
        const std::string detail = error_text[0] != '\0' ? error_text : api.easy_strerror(rc);
        throw TransportError("HTTP request failed: " + where + ": " + detail);
    }
    long status = 0;
    api.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    if (request.require_success && (status < 200 || status > 299)) {
        throw HttpStatusError(response.status, "HTTP status " + std::to_string(status) + " for " + where);
    }
    return response;
}

}  // namespace quorlen::http
