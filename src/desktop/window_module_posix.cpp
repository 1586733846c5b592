// The native toolkit from the web-view module beside the executable, opened with dlopen.
#include "desktop/window.hpp"
#include "platform/self_process.hpp"
#include "webview/webview_abi.h"

#include <cstdlib>
#include <filesystem>

#include <dlfcn.h>

namespace quorlen::desktop {
namespace {

constexpr const char* kModuleName = "quorlen-agent-webview.so";

class ModuleWindow final : public Window {
public:
    ModuleWindow(const quorlen_webview_api* api, const WindowOptions& options) : api_(api) {
        const quorlen_webview_options raw{options.title.c_str(), options.width,      options.height,
                                          options.min_width,     options.min_height, options.url.c_str(),
                                          &page_loaded,          &closing,           this};
        handle_ = api_->create(&raw);
    }

    std::optional<std::string> current_url() override {
        char* text = api_->current_url(handle_);
        if (text == nullptr) return std::nullopt;
        std::string url(text);
        api_->release_text(text);
        return url;
    }
    void load_url(const std::string& url) override { api_->load_url(handle_, url.c_str()); }
    void show() override { api_->show(handle_); }
    void restore() override { api_->restore(handle_); }
    void hide() override { api_->hide(handle_); }
    void destroy() override { api_->destroy(handle_); }
    void on_page_loaded(std::function<void()> handler) override { loaded_ = std::move(handler); }
    void on_closing(std::function<bool()> handler) override { closing_ = std::move(handler); }

private:
    static void page_loaded(void* self) {
        auto* window = static_cast<ModuleWindow*>(self);
        if (window->loaded_) window->loaded_();
    }
    static int closing(void* self) {
        auto* window = static_cast<ModuleWindow*>(self);
        return window->closing_ && window->closing_() ? 1 : 0;
    }

    const quorlen_webview_api* api_;
    quorlen_webview* handle_ = nullptr;
    std::function<void()> loaded_;
    std::function<bool()> closing_;
};

class ModuleToolkit final : public WindowToolkit {
public:
    explicit ModuleToolkit(const quorlen_webview_api* api) : api_(api) {}

    std::unique_ptr<Window> create(const WindowOptions& options) override {
        return std::make_unique<ModuleWindow>(api_, options);
    }
    bool run(std::function<bool()> stop_requested) override { return api_->run(&ask, &stop_requested) != 0; }

private:
    static int ask(void* check) { return (*static_cast<std::function<bool()>*>(check))() ? 1 : 0; }

    const quorlen_webview_api* api_;
};

bool display_named() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

}  // namespace

std::unique_ptr<WindowToolkit> load_window_toolkit() {
    // Without a display there is nothing to show; skip loading the toolkit's libraries at all.
    if (!display_named()) return nullptr;
    std::filesystem::path module;
    try {
        module = platform::self_executable().parent_path() / kModuleName;
    } catch (...) {
        return nullptr;
    }
    // The module stays loaded until the process ends: the toolkit cannot be unloaded safely.
    void* library = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    auto entry = reinterpret_cast<quorlen_webview_entry_fn>(::dlsym(library, QUORLEN_WEBVIEW_ENTRY));
    const quorlen_webview_api* api = entry != nullptr ? entry() : nullptr;
    if (api == nullptr || api->abi_version != QUORLEN_WEBVIEW_ABI_VERSION) return nullptr;
    if (api->open_display() == 0) return nullptr;
    return std::make_unique<ModuleToolkit>(api);
}

}  // namespace quorlen::desktop
