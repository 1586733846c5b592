/* The plain C contract between the program and its run-time-loaded web-view window module.
 *
 * The module is a shared object of ours built against GTK 3 and WebKitGTK 4.1; the program opens it
 * with dlopen only for the `ui` action and looks up one symbol, QUORLEN_WEBVIEW_ENTRY, which returns
 * this table. Only C types cross the line, so the program never sees a toolkit header and runs
 * without the toolkit installed.
 *
 * Threads: `open_display`, `create`, `current_url` and `run` belong to the thread that runs the
 * toolkit's loop. `load_url`, `show`, `restore`, `hide` and `destroy` may be called from any thread;
 * the module hands them to the loop's thread. Event callbacks run on the loop's thread. */
#ifndef QUORLEN_WEBVIEW_ABI_H
#define QUORLEN_WEBVIEW_ABI_H

#ifdef __cplusplus
extern "C" {
#endif

#define QUORLEN_WEBVIEW_ABI_VERSION 1u
#define QUORLEN_WEBVIEW_ENTRY "quorlen_webview_entry"

typedef struct quorlen_webview quorlen_webview;

typedef struct quorlen_webview_options {
    const char* title;
    int width;
    int height;
    int min_width;
    int min_height;
    const char* url;
    /* Called when a page has finished loading (also after a failed load). */
    void (*page_loaded)(void* context);
    /* Called when the user asks to close the window; nonzero keeps it open. */
    int (*closing)(void* context);
    void* context;
} quorlen_webview_options;

typedef struct quorlen_webview_api {
    unsigned abi_version;
    /* Connects to the display; nonzero when a window can be shown. */
    int (*open_display)(void);
    quorlen_webview* (*create)(const quorlen_webview_options* options);
    /* The current URL as a new string for `release_text`, or null when the view has none. */
    char* (*current_url)(quorlen_webview* window);
    void (*release_text)(char* text);
    void (*load_url)(quorlen_webview* window, const char* url);
    void (*show)(quorlen_webview* window);
    void (*restore)(quorlen_webview* window);
    void (*hide)(quorlen_webview* window);
    void (*destroy)(quorlen_webview* window);
    /* Runs the loop until the last window is gone or `stop_requested` (polled every 100 ms) answers
     * nonzero; answers 1 when stopped that way, else 0. */
    int (*run)(int (*stop_requested)(void* context), void* context);
} quorlen_webview_api;

typedef const quorlen_webview_api* (*quorlen_webview_entry_fn)(void);

#ifdef __cplusplus
}
#endif

#endif
