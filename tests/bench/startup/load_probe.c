/* Preloaded into a program under measurement: writes the wall-clock time of
 * the first "load finished" of any web view to $WF_BENCH_OUT. It wraps
 * webkit_web_view_load_uri() to learn of the web view; the program itself is
 * not changed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <webkit2/webkit2.h>

static int reported;

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    (void)view;
    (void)data;
    if (event != WEBKIT_LOAD_FINISHED || reported) {
        return;
    }
    reported = 1;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const char* path = getenv("WF_BENCH_OUT");
    FILE* out = path ? fopen(path, "w") : NULL;
    if (out) {
        fprintf(out, "%ld.%09ld\n", (long)ts.tv_sec, ts.tv_nsec);
        fclose(out);
    }
}

void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
    static void (*real)(WebKitWebView*, const gchar*);
    static int connected;
    if (!real) {
        real = (void (*)(WebKitWebView*, const gchar*))dlsym(RTLD_NEXT, "webkit_web_view_load_uri");
    }
    if (!connected) {
        connected = 1;
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    }
    real(view, uri);
}
