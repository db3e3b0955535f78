// The window host on Linux: a GTK 3 window filled by a WebKitGTK view.
#include "shell/gtk/internal.h"

#include <unistd.h>

#include <string_view>

#include "platform/places.h"
#include "shell/gtk/internal_spelling.h"
#include "shell/internal_host.h"

namespace twk {

// The application's icon, built into the executable.
std::string_view windowIcon();

struct Window::Impl {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // Held here for as long as the view may use them.
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::function<bool()> mayClose;
  Bridge* bridge = nullptr;

  ~Impl() {
    if (content) g_object_unref(content);
    if (context) g_object_unref(context);
  }
};

namespace {

GdkPixbuf* loadIcon() {
  std::string_view png = windowIcon();
  GInputStream* in = g_memory_input_stream_new_from_data(png.data(), gssize(png.size()), nullptr);
  GdkPixbuf* icon = gtk().gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
  g_object_unref(in);
  return icon;
}

WebKitWebContext* newContext(const std::string& dataFolder) {
  std::string cache = dataFolder + "/cache";
  WebKitWebsiteDataManager* data = gtk().webkit_website_data_manager_new(
      "base-data-directory", dataFolder.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = gtk().webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The page renders documents the user opened, with their links and images:
  // keep the web process in its sandbox.
  gtk().webkit_web_context_set_sandbox_enabled(context, TRUE);
  // The text the user types is checked in their language, or in the first
  // of Spanish and English with a dictionary installed: WebKitGTK checks
  // nothing in a language it has no dictionary for.
  std::string language = spellingLanguage(localeLanguage(environmentValue), hunspellDictionary);
  const char* const languages[] = {language.c_str(), nullptr};
  gtk().webkit_web_context_set_spell_checking_languages(context, languages);
  gtk().webkit_web_context_set_spell_checking_enabled(context, TRUE);
  return context;
}

WebKitWebView* newView(WebKitWebContext* context, WebKitUserContentManager* content) {
  auto* view = WEBKIT_WEB_VIEW(g_object_new(gtk().webkit_web_view_get_type(), "web-context",
                                            context, "user-content-manager", content, nullptr));
  WebKitSettings* settings = gtk().webkit_web_view_get_settings(view);
  gtk().webkit_settings_set_enable_developer_extras(settings, FALSE);
  // A page of text needs no GPU compositing, and without it the web process
  // loads no GL driver: on a machine without a GPU that is Mesa's software
  // renderer, a third of the app's memory.
  gtk().webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return view;
}

gboolean noContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                       gpointer) {
  return TRUE;
}

void focusViewOnActivation(GtkWindow* window, GParamSpec*, gpointer view) {
  if (gtk().gtk_window_is_active(window)) gtk().gtk_widget_grab_focus(GTK_WIDGET(view));
}

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  bool close = !impl->mayClose || impl->mayClose();
  return close ? FALSE : TRUE;
}

void evaluate(WebKitWebView* view, const std::string& script) {
  gtk().webkit_web_view_evaluate_javascript(view, script.data(), gssize(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
}

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  JSCValue* value = gtk().webkit_javascript_result_get_js_value(result);
  if (!gtk().jsc_value_is_string(value)) return;
  char* text = gtk().jsc_value_to_string(value);
  std::string message = text;
  g_free(text);
  WebKitWebView* view = impl->view;
  // The view's address is its top document's: the bindings are defined in no
  // other frame.
  const char* sender = gtk().webkit_web_view_get_uri(view);
  impl->bridge->receive(std::move(message), sender ? sender : "", [view](std::string settle) {
    g_object_ref(view);
    dispatch([view, settle = std::move(settle)] {
      evaluate(view, settle);
      g_object_unref(view);
    });
  });
}

gboolean runDispatched(gpointer fn) {
  (*static_cast<std::function<void()>*>(fn))();
  return G_SOURCE_REMOVE;
}

void freeDispatched(gpointer fn) { delete static_cast<std::function<void()>*>(fn); }

}  // namespace

bool onUiThread() { return gettid() == getpid(); }

void dispatch(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, runDispatched, new std::function<void()>(std::move(fn)),
                  freeDispatched);
}

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Window::~Window() = default;

Result<std::unique_ptr<Window>> Window::create(const WindowOptions& options) {
  if (const auto& started = gtkStarted(); !started) return fail(started.error());
  // The page's "system" theme reads the browser's dark-scheme query, which
  // WebKitGTK answers from this setting: make it the desktop's preference.
  g_object_set(gtk().gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
               gboolean(systemDark()), nullptr);
  auto impl = std::make_unique<Impl>();
  impl->context = newContext(options.dataFolder);
  impl->content = gtk().webkit_user_content_manager_new();
  impl->view = newView(impl->context, impl->content);
  g_signal_connect(impl->view, "context-menu", G_CALLBACK(noContextMenu), nullptr);

  impl->window = GTK_WINDOW(gtk().gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk().gtk_window_set_title(impl->window, options.title.c_str());
  gtk().gtk_window_set_default_size(impl->window, options.width, options.height);
  gtk().gtk_window_set_position(impl->window, GTK_WIN_POS_CENTER);
  if (GdkPixbuf* icon = loadIcon()) {
    gtk().gtk_window_set_icon(impl->window, icon);
    g_object_unref(icon);
  }
  gtk().gtk_container_add(GTK_CONTAINER(impl->window), GTK_WIDGET(impl->view));
  g_signal_connect(impl->window, "destroy", G_CALLBACK(gtk().gtk_main_quit), nullptr);
  g_signal_connect(impl->window, "notify::is-active", G_CALLBACK(focusViewOnActivation),
                   impl->view);
  g_signal_connect(impl->window, "delete-event", G_CALLBACK(onDelete), impl.get());
  gtk().gtk_widget_show_all(GTK_WIDGET(impl->window));
  return std::unique_ptr<Window>(new Window(std::move(impl)));
}

NativeWindow Window::handle() const { return impl_->window; }

void Window::setMinSize(int width, int height) {
  GdkGeometry hints{};
  hints.min_width = width;
  hints.min_height = height;
  gtk().gtk_window_set_geometry_hints(impl_->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

void Window::setTitle(const std::string& title) {
  gtk().gtk_window_set_title(impl_->window, title.c_str());
}

// Only this window's title bar changes: the application-wide dark setting
// would also flip the page's dark-scheme query, and a page following the
// system would then stay dark for good once it had been dark. On X11 the
// window manager draws the title bar from this property; under Wayland the
// title bar keeps the desktop's theme.
void Window::setDark(bool dark) {
  GdkWindow* native = gtk().gtk_widget_get_window(GTK_WIDGET(impl_->window));
  if (native && G_TYPE_CHECK_INSTANCE_TYPE(native, gtk().gdk_x11_window_get_type())) {
    // The function takes a mutable pointer but only reads the text.
    char variant[] = "dark";
    gtk().gdk_x11_window_set_theme_variant(native, dark ? variant : nullptr);
  }
}

void Window::guardClose(std::function<bool()> mayClose) { impl_->mayClose = std::move(mayClose); }

// Scripts are added at once here: the next document has them.
Result<void> Window::serve(Bridge& bridge) {
  impl_->bridge = &bridge;
  std::string source = bridge.userScript();
  WebKitUserScript* script =
      gtk().webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  gtk().webkit_user_content_manager_add_script(impl_->content, script);
  gtk().webkit_user_script_unref(script);
  g_signal_connect(impl_->content, "script-message-received::twk", G_CALLBACK(onScriptMessage),
                   impl_.get());
  gtk().webkit_user_content_manager_register_script_message_handler(impl_->content, "twk");
  return {};
}

void Window::navigate(const std::string& url) {
  gtk().webkit_web_view_load_uri(impl_->view, url.c_str());
}

void Window::runScript(const std::string& script) { evaluate(impl_->view, script); }

void Window::run() { gtk().gtk_main(); }

// Destroying the window ends `run` through its "destroy" signal. Once is
// enough: a second answer may come before `run` has returned.
void Window::close() {
  if (!impl_->window) return;
  gtk().gtk_widget_destroy(GTK_WIDGET(impl_->window));
  impl_->window = nullptr;
}

bool systemDark() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return false;
  GSettingsSchema* schema =
      g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (!schema) return false;
  bool known = g_settings_schema_has_key(schema, "color-scheme");
  g_settings_schema_unref(schema);
  if (!known) return false;
  GSettings* settings = g_settings_new("org.gnome.desktop.interface");
  char* scheme = g_settings_get_string(settings, "color-scheme");
  bool dark = std::string_view(scheme) == "prefer-dark";
  g_free(scheme);
  g_object_unref(settings);
  return dark;
}

}  // namespace twk
