// The web-view window module on GTK 3 and WebKitGTK 4.1: a plain top-level window holding one web
// view, behind the C table of webview_abi.h. Loaded at run time by the `ui` action only.
//
// One process shows one window at a time; a window's record stays valid (and inert once the window
// is gone) until the process ends, so a late call from another thread never touches freed memory.
#include "webview/webview_abi.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

struct quorlen_webview {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool gone = false;
    // The page the view last failed to show: WebKit may report its error page as about:blank,
    // and the program must still see where the navigation went.
    std::string failed_uri;
    void (*page_loaded)(void*) = nullptr;
    int (*closing)(void*) = nullptr;
    void* context = nullptr;
};

namespace {

int g_open_windows = 0;

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<quorlen_webview*>(data);
    if (event == WEBKIT_LOAD_STARTED) w->failed_uri.clear();
    if (event == WEBKIT_LOAD_FINISHED && w->page_loaded != nullptr) w->page_loaded(w->context);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*, gpointer data) {
    static_cast<quorlen_webview*>(data)->failed_uri = failing_uri != nullptr ? failing_uri : "";
    // Handled: no error page of WebKit's own (its load would report the same page loaded twice);
    // the finished load that follows lets the program decide where the window goes.
    return TRUE;
}

// A link that asks for a new window is loaded in this one instead, where the program's navigation
// check sees it like any other page.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri != nullptr ? uri : "";
    webkit_policy_decision_ignore(decision);
    if (!target.empty()) webkit_web_view_load_uri(view, target.c_str());
    return TRUE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<quorlen_webview*>(data);
    return (w->closing != nullptr && w->closing(w->context) != 0) ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<quorlen_webview*>(data);
    w->gone = true;
    w->window = nullptr;
    w->view = nullptr;
    if (--g_open_windows <= 0) gtk_main_quit();
}

int open_display() { return gtk_init_check(nullptr, nullptr) ? 1 : 0; }

quorlen_webview* create(const quorlen_webview_options* options) {
    auto* w = new quorlen_webview;
    w->page_loaded = options->page_loaded;
    w->closing = options->closing;
    w->context = options->context;

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w->window), options->title);
    gtk_window_set_default_size(GTK_WINDOW(w->window), options->width, options->height);
    GdkGeometry minimum{};
    minimum.min_width = options->min_width;
    minimum.min_height = options->min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &minimum, GDK_HINT_MIN_SIZE);

    w->view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));

    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
    g_signal_connect(w->view, "load-failed", G_CALLBACK(on_load_failed), w);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w);
    g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w);
    ++g_open_windows;

    webkit_web_view_load_uri(w->view, options->url);
    gtk_widget_show_all(w->window);
    return w;
}

char* current_url(quorlen_webview* w) {
    if (w->gone) return nullptr;
    if (!w->failed_uri.empty()) return g_strdup(w->failed_uri.c_str());
    const gchar* uri = webkit_web_view_get_uri(w->view);
    return uri != nullptr ? g_strdup(uri) : nullptr;
}

void release_text(char* text) { g_free(text); }

// Work for the loop's thread; runs at once when called there.
struct Call {
    quorlen_webview* window;
    void (*work)(quorlen_webview*, const std::string&);
    std::string text;
};

gboolean run_call(gpointer data) {
    auto* call = static_cast<Call*>(data);
    if (!call->window->gone) call->work(call->window, call->text);
    return G_SOURCE_REMOVE;
}

void delete_call(gpointer data) { delete static_cast<Call*>(data); }

void on_loop(quorlen_webview* w, void (*work)(quorlen_webview*, const std::string&), std::string text = {}) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_call, new Call{w, work, std::move(text)}, delete_call);
}

void load_url(quorlen_webview* w, const char* url) {
    on_loop(
        w, [](quorlen_webview* x, const std::string& u) { webkit_web_view_load_uri(x->view, u.c_str()); }, url);
}
void show(quorlen_webview* w) {
    on_loop(w, [](quorlen_webview* x, const std::string&) { gtk_window_present(GTK_WINDOW(x->window)); });
}
void restore(quorlen_webview* w) {
    on_loop(w, [](quorlen_webview* x, const std::string&) { gtk_window_deiconify(GTK_WINDOW(x->window)); });
}
void hide(quorlen_webview* w) {
    on_loop(w, [](quorlen_webview* x, const std::string&) { gtk_widget_hide(x->window); });
}
void destroy(quorlen_webview* w) {
    on_loop(w, [](quorlen_webview* x, const std::string&) { gtk_widget_destroy(x->window); });
}

struct StopCheck {
    int (*requested)(void*);
    void* context;
    bool stopped = false;
};

gboolean poll_stop(gpointer data) {
    auto* check = static_cast<StopCheck*>(data);
    if (check->requested(check->context) == 0) return G_SOURCE_CONTINUE;
    check->stopped = true;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

int run(int (*stop_requested)(void*), void* context) {
    if (g_open_windows <= 0) return 0;
    StopCheck check{stop_requested, context};
    guint source = 0;
    if (stop_requested != nullptr) source = g_timeout_add(100, poll_stop, &check);
    gtk_main();
    if (source != 0 && !check.stopped) g_source_remove(source);
    return check.stopped ? 1 : 0;
}

const quorlen_webview_api kApi{
    QUORLEN_WEBVIEW_ABI_VERSION,
    open_display,
    create,
    current_url,
    release_text,
    load_url,
    show,
    restore,
    hide,
    destroy,
    run,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const quorlen_webview_api* quorlen_webview_entry() { return &kApi; }
