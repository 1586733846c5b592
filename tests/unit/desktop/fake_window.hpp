// A window that records what the shell does with it, and fires its events on demand.
#pragma once

#include "desktop/window.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace quorlen::testing {

class FakeWindow final : public desktop::Window {
public:
    std::optional<std::string> url;
    std::vector<std::string> calls;  // "load <url>", "show", "restore", "hide", "destroy"

    std::optional<std::string> current_url() override { return url; }
    void load_url(const std::string& target) override {
        record("load " + target);
        url = target;
    }
    void show() override { record("show"); }
    void restore() override { record("restore"); }
    void hide() override { record("hide"); }
    void destroy() override { record("destroy"); }
    void on_page_loaded(std::function<void()> handler) override { loaded_ = std::move(handler); }
    void on_closing(std::function<bool()> handler) override { closing_ = std::move(handler); }

    // A page finished loading at `at`.
    void navigate(const std::optional<std::string>& at) {
        url = at;
        if (loaded_) loaded_();
    }
    // The user closes the window; true when it stays open.
    bool close() { return closing_ && closing_(); }

private:
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls.push_back(std::move(call));
    }
    std::mutex mutex_;
    std::function<void()> loaded_;
    std::function<bool()> closing_;
};

}  // namespace quorlen::testing
