#include "methods/chrome_use/browser_adapter.hpp"

#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/offload.hpp"
#include "core/config.hpp"
#include "methods/chrome_use/browser_bridge.hpp"
#include "methods/chrome_use/extension_folder.hpp"
#include "methods/chrome_use/managed_browser.hpp"
#include "methods/chrome_use/pairing_settings.hpp"
#include "net/http_client.hpp"
#include "platform/private_files.hpp"
#include "platform/process_list.hpp"
#include "platform/self_process.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/json/array.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <thread>

namespace quorlen::methods::chrome_use {
namespace bj = boost::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kInstructions =
    "Load this unpacked extension in chrome://extensions once; Reload after source updates. The generated directory "
    "contains local pairing data; never publish or commit it.";
constexpr const char* kLaunched =
    "Separate Chromium profile; existing Chrome cookies and login data were not copied. Use tabs/new to operate. "
    "Existing Chrome can instead load extensionPath once.";
constexpr const char* kNoChromium =
    "No installed testing Chromium found. Load extensionPath in your existing Chrome, or install Chromium with "
    "Playwright before using launch.";
constexpr const char* kLost = "Bridge response was lost; inspect before repeating input.";

// Serialises connecting, bridge starts and launches of the whole process.
std::recursive_mutex& start_lock() {
    static std::recursive_mutex lock;
    return lock;
}

// The bridges this process started, by state folder; closed at process exit.
struct SharedBridges {
    std::map<std::string, std::shared_ptr<BrowserBridge>> by_folder;
    ~SharedBridges() {
        for (auto& [folder, bridge] : by_folder) {
            (void)folder;
            bridge->close();
        }
    }
};

SharedBridges& shared_bridges() {
    static SharedBridges bridges;
    return bridges;
}

std::vector<std::string> browser_ids(const bj::object& health) {
    std::vector<std::string> ids;
    for (const auto& entry : health.at("browsers").as_array()) ids.emplace_back(entry.at("id").as_string());
    return ids;
}

fs::path packaged_extension() {
    return platform::self_executable().parent_path() / "resources" / "methods" / "chrome_use" / "extension" /
           "standalone";
}

// Cancels travel on threads of their own: the shared workers may all be held by commands waiting
// for the bridge, and a cancel queued behind them would arrive after the browser had acted.
boost::asio::thread_pool& cancel_lane() {
    static boost::asio::thread_pool lane(2);
    return lane;
}

// The bridge keeps commands at most this long; the wait for /invoke follows it.
constexpr double kLongestTimeout = 1e9;

std::chrono::milliseconds invoke_timeout(const bj::object& args) {
    double seconds = 60.0;
    if (const auto* t = args.if_contains("timeoutSeconds"); t && t->is_number()) seconds = t->to_number<double>();
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    seconds = std::min(seconds, kLongestTimeout) + 5.0;
    return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000.0));
}

}  // namespace

BrowserAdapter::BrowserAdapter(fs::path state_dir, std::uint16_t port, AdapterOptions options)
    : state_dir_(std::move(state_dir)),
      default_port_(port),
      options_(std::move(options)) {}

std::shared_ptr<BrowserAdapter> BrowserAdapter::from_config(const Config& config) {
    const fs::path store = config.file_store_path.empty() ? default_file_store_path() : config.file_store_path;
    return std::make_shared<BrowserAdapter>(store.parent_path() / "chrome-use");
}

BrowserAdapter::~BrowserAdapter() { close(); }

bj::object BrowserAdapter::request(const std::string& route, const std::optional<bj::object>& body,
                                   std::chrono::milliseconds timeout) {
    std::uint16_t port = 0;
    net::HttpRequest message;
    {
        std::lock_guard lock(mutex_);
        port = port_;
        message.headers.emplace_back("Authorization", "Bearer " + token_);
    }
    message.target = route;
    if (body) {
        message.method = "POST";
        message.headers.emplace_back("Content-Type", "application/json");
        message.body = json::compact_utf8(*body);
    } else {
        message.method = "GET";
    }
    // Nothing listens on port 0; a bridge is started for it.
    if (port == 0) throw net::ConnectionRefused("No bridge port yet");
    const auto answer = net::http_exchange({"127.0.0.1", port}, message, timeout);
    if (answer.status >= 400)
        throw HttpStatusError(answer.status, "Bridge answered with HTTP " + std::to_string(answer.status));
    bj::value parsed;
    try {
        parsed = json::parse(answer.body);
    } catch (const InvalidArgument&) {
        throw InvalidValue("Invalid bridge response");
    }
    if (!parsed.is_object()) throw InvalidValue("Invalid bridge response");
    return std::move(parsed.get_object());
}

bj::object BrowserAdapter::health() { return request("/health", std::nullopt); }

void BrowserAdapter::load_settings() {
    std::lock_guard lock(mutex_);
    if (settings_loaded_) return;
    const auto settings = load_pairing_settings(state_dir_ / "bridge.json", default_port_);
    port_ = settings.port;
    token_ = settings.token;
    settings_loaded_ = true;
}

bj::object BrowserAdapter::start_bridge() {
    std::string token;
    std::uint16_t port = 0;
    {
        std::lock_guard lock(mutex_);
        token = token_;
        port = port_;
    }
    std::shared_ptr<BrowserBridge> bridge;
    try {
        BridgeOptions bridge_options;
        bridge_options.port = port;
        bridge_options.poll_wait = options_.poll_wait;
        bridge = std::make_shared<BrowserBridge>(token, bridge_options);
    } catch (const std::system_error&) {
        // Another process bound the port first: its bridge is the one to use.
        std::this_thread::sleep_for(100ms);
        return health();
    }
    bridge->start();
    shared_bridges().by_folder[state_dir_.string()] = bridge;
    {
        std::lock_guard lock(mutex_);
        own_bridge_ = bridge;
        port_ = bridge->port();
        url_ = bridge->url();
    }
    bj::object settings;
    settings["port"] = bridge->port();
    settings["token"] = token;
    save_json_atomic(state_dir_ / "bridge.json", settings);
    return health();
}

bj::object BrowserAdapter::connect() {
    std::lock_guard start(start_lock());
    private_files::create_private_folders(state_dir_);
    load_settings();
    {
        std::lock_guard lock(mutex_);
        url_ = "http://127.0.0.1:" + std::to_string(port_);
    }
    bj::object reply;
    try {
        reply = health();
    } catch (const HttpStatusError&) {
        throw OperationError("Bridge port is occupied by a different service; credentials were not replaced.");
    } catch (const net::ConnectionRefused&) {
        reply = start_bridge();
    } catch (const ConnectionFailure&) {
        throw OperationError("Bridge did not answer; no action was dispatched.");
    } catch (const TimeoutError&) {
        throw OperationError("Bridge did not answer; no action was dispatched.");
    } catch (const TransportError&) {
        throw OperationError("Bridge did not answer; no action was dispatched.");
    }
    const auto* service = reply.if_contains("service");
    const auto* protocol = reply.if_contains("protocol");
    if (!service || !service->is_string() || service->get_string() != kService || !protocol || !protocol->is_int64() ||
        protocol->get_int64() != kProtocol || !reply.contains("browsers") || !reply.at("browsers").is_array())
        throw OperationError("Incompatible Chrome bridge; restart the MCP process that owns it.");
    return reply;
}

fs::path BrowserAdapter::prepare_extension() {
    connect();
    const fs::path source = options_.extension_source.empty() ? packaged_extension() : options_.extension_source;
    const fs::path destination = state_dir_ / "chrome-use-extension";
    std::string config;
    {
        std::lock_guard lock(mutex_);
        config = pairing_file_text(url_, token_);
    }
    mirror_extension(source, destination, config);
    return destination;
}

bj::object BrowserAdapter::status() {
    const fs::path extension = prepare_extension();
    auto reply = health();
    bj::object value;
    {
        std::lock_guard lock(mutex_);
        value["bridgeUrl"] = url_;
    }
    value["extensionPath"] = extension.string();
    value["protocol"] = kProtocol;
    const bool connected = !reply.at("browsers").as_array().empty();
    value["browsers"] = std::move(reply.at("browsers"));
    value["connected"] = connected;
    value["instructions"] = kInstructions;
    return value;
}

std::vector<std::string> BrowserAdapter::launch_arguments(const fs::path& executable, const fs::path& profile,
                                                          const fs::path& extension, bool headless) {
    std::vector<std::string> args{executable.string(),
                                  "--user-data-dir=" + profile.string(),
                                  "--load-extension=" + extension.string(),
                                  "--disable-extensions-except=" + extension.string(),
                                  "--no-first-run",
                                  "--no-default-browser-check",
                                  "--window-size=1280,900"};
    if (headless) {
        for (const char* a : {"--headless=new", "--disable-gpu", "--disable-backgrounding-occluded-windows",
                              "--disable-renderer-backgrounding"})
            args.emplace_back(a);
    }
    args.emplace_back("about:blank");
    return args;
}

bj::array BrowserAdapter::connected_browsers(const std::vector<std::string>& before, bool reused) {
    bj::array connected;
    const auto reply = health();
    for (const auto& entry : reply.at("browsers").as_array()) {
        const auto& browser = entry.as_object();
        const std::string id(browser.at("id").as_string());
        if (!browser.at("enabled").as_bool()) continue;
        if (reused || std::find(before.begin(), before.end(), id) == before.end()) connected.push_back(entry);
    }
    return connected;
}

bj::object BrowserAdapter::launch(bool headless) {
    const fs::path extension = prepare_extension();
    const auto before = browser_ids(health());
    const fs::path profile = state_dir_ / "browser-profile";
    const fs::path record = state_dir_ / "managed-browser.json";
    platform::pid_type pid = 0;
    bool reused = false;
    {
        std::lock_guard start(start_lock());
        if (auto running = running_managed_browser(record, profile)) {
            pid = running->pid;
            headless = running->headless;
            reused = true;
        } else {
            const fs::path cache = options_.browser_cache.empty() ? default_browser_cache() : options_.browser_cache;
            const auto candidates = find_testing_chromium(cache);
            if (candidates.empty()) throw OperationError(kNoChromium);
            private_files::create_private_folders(profile);
            pid = platform::start_detached_logged(launch_arguments(candidates.front(), profile, extension, headless),
                                                  state_dir_, state_dir_ / "managed-browser.log");
            bj::object saved;
            saved["pid"] = pid;
            saved["executable"] = candidates.front().string();
            saved["profile"] = profile.string();
            save_json_atomic(record, saved);
        }
    }
    bj::array connected = connected_browsers(before, reused);
    const auto until = std::chrono::steady_clock::now() + options_.launch_wait;
    while (connected.empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(options_.launch_poll);
        connected = connected_browsers(before, reused);
    }
    bj::object value;
    value["started"] = true;
    value["reused"] = reused;
    value["pid"] = pid;
    value["headless"] = headless;
    value["isolatedProfile"] = true;
    value["profilePath"] = profile.string();
    value["extensionPath"] = extension.string();
    value["connected"] = !connected.empty();
    value["browsers"] = std::move(connected);
    value["message"] = kLaunched;
    return value;
}

bj::object BrowserAdapter::execute(const bj::object& args, const std::atomic<bool>& cancelled) {
    const auto* action_field = args.if_contains("action");
    const std::string action = action_field && action_field->is_string() ? std::string(action_field->get_string()) : "";
    if (action == "status" || action == "launch") {
        try {
            bj::object outcome;
            if (action == "status") {
                outcome["value"] = status();
            } else {
                const auto* headless = args.if_contains("headless");
                outcome["value"] = launch(!headless || !headless->is_bool() || headless->get_bool());
            }
            return outcome;
        } catch (const std::exception& failure) {
            return error_object("BROWSER_SETUP_FAILED", failure.what());
        }
    }
    try {
        connect();
    } catch (const std::exception& failure) {
        return error_object("BROWSER_BRIDGE_UNAVAILABLE", failure.what());
    }
    if (cancelled.load()) return error_object("BROWSER_CANCELLED", "Cancelled before dispatch.");
    try {
        // Sent once: whatever happens to this request, it is never repeated.
        return request("/invoke", args, invoke_timeout(args));
    } catch (const std::exception&) {
        return error_object("BROWSER_RESULT_UNCONFIRMED", kLost);
    }
}

void BrowserAdapter::send_cancel(const std::string& request_id) {
    {
        std::lock_guard lock(mutex_);
        if (!settings_loaded_ || url_.empty()) return;
    }
    // Runs to its end, whatever happens to the cancelled caller.
    boost::asio::post(cancel_lane(), [self = shared_from_this(), request_id] {
        try {
            bj::object body;
            body["id"] = request_id;
            self->request("/cancel", body);
        } catch (const std::exception&) {
            // The bridge may be gone; the request then ends on its own deadline.
        }
    });
}

boost::asio::awaitable<bj::object> BrowserAdapter::execute_async(bj::object args) {
    const std::string id = random_uuid();
    args.insert_or_assign("_rpcId", id);
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto self = shared_from_this();
    auto job = [self, args, cancelled] { return self->execute(args, *cancelled); };
    std::function<void()> on_cancel = [self, cancelled, id] {
        cancelled->store(true);
        self->send_cancel(id);
    };
    co_return co_await offload_until_cancelled(std::move(job), std::move(on_cancel));
}

void BrowserAdapter::close() {
    std::shared_ptr<BrowserBridge> bridge;
    {
        std::lock_guard lock(mutex_);
        bridge.swap(own_bridge_);
    }
    if (!bridge) return;
    bridge->close();
    std::lock_guard start(start_lock());
    auto& registry = shared_bridges().by_folder;
    if (auto it = registry.find(state_dir_.string()); it != registry.end() && it->second == bridge) registry.erase(it);
}

}  // namespace quorlen::methods::chrome_use
