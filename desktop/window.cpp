#include "desktop/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "desktop/wallet_page.hpp"

namespace vantorel::desktop {
namespace {

// What the signal handlers and GLib's log writer share with desktop_main: there is one window
// for the whole run.
struct Run {
  GtkWidget* window = nullptr;
  bool page_loaded = false;
  std::optional<DesktopError> failure;
};
Run the_run;

std::string display_name() {
  const char* display = std::getenv("DISPLAY");
  return display && *display ? std::string("DISPLAY is \"") + display + "\"" : "DISPLAY is not set";
}

// The close request (close button, window menu, Alt+F4) ends the run with code 0. The window is
// left as it is: the process ends right after.
gboolean on_close_request(GtkWidget*, GdkEvent*, gpointer) {
  gtk_main_quit();
  return TRUE;
}

// The window destroyed from outside (its X window gone) also ends the run.
void on_destroy(GtkWidget*, gpointer) { gtk_main_quit(); }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) the_run.page_loaded = true;
}

// A web process that ends before the page has loaded means the web view could not be created
// (it could not start, or its sandbox could not be set up): the window goes and the run fails.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  Run* run = &the_run;
  if (run->page_loaded || run->failure) return;
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                    : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ? "was terminated"
                                                                     : "crashed or could not start";
  run->failure = DesktopError{std::string("cannot create the web view: its web process ") + why};
  gtk_widget_destroy(run->window);  // its "destroy" ends the loop
}

// GLib ends the process after an error-level message. WebKit sends one when its web process
// cannot start at all (for example when the sandbox cannot be set up); that end is reported as
// the failure it is: one "Error: " line and exit code 1 instead of a crash.
GLogWriterOutput log_writer(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  if ((level & G_LOG_LEVEL_ERROR) == 0) return g_log_writer_default(level, fields, count, nullptr);
  std::string message = "unknown error";
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, "MESSAGE") != 0 || fields[i].value == nullptr) continue;
    const auto* text = static_cast<const char*>(fields[i].value);
    message = fields[i].length < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(fields[i].length));
  }
  print_error(DesktopError{(the_run.page_loaded ? "the web view failed: " : "cannot create the web view: ") + message});
  std::_Exit(1);
}

}  // namespace

void print_error(const DesktopError& error) {
  std::fprintf(stderr, "Error: %s\n", error.description.c_str());
  std::fflush(stderr);
}

std::variant<int, DesktopError> desktop_main() {
  g_log_set_writer_func(log_writer, nullptr, nullptr);
  // No arguments are handed to GTK: the program reads none, not even the toolkit's own options.
  if (!gtk_init_check(nullptr, nullptr))
    return DesktopError{"cannot create the window: no display could be opened (" + display_name() + ")"};

  Run& run = the_run;
  run.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (run.window == nullptr) return DesktopError{"cannot create the window"};
  GtkWindow* window = GTK_WINDOW(run.window);
  gtk_window_set_title(window, WINDOW_TITLE);
  gtk_window_set_default_size(window, WINDOW_SIZE.width, WINDOW_SIZE.height);
  GdkGeometry limits{};
  limits.min_width = WINDOW_MIN_SIZE.width;
  limits.min_height = WINDOW_MIN_SIZE.height;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  g_signal_connect(run.window, "delete-event", G_CALLBACK(on_close_request), nullptr);
  g_signal_connect(run.window, "destroy", G_CALLBACK(on_destroy), nullptr);

  // The page runs in a sandboxed web process; this must be set before the first web view.
  webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
  GtkWidget* view = webkit_web_view_new();
  if (view == nullptr) {
    gtk_widget_destroy(run.window);
    return DesktopError{"cannot create the web view"};
  }
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  gtk_container_add(GTK_CONTAINER(run.window), view);

  // The page is handed over as text with no base address: nothing is loaded by URL, and the
  // document's own title is not copied to the window.
  const std::string page(wallet_page());
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), nullptr);

  gtk_widget_show_all(run.window);
  gtk_main();

  if (run.failure) return *run.failure;
  return 0;
}

}  // namespace vantorel::desktop
