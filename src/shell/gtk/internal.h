// What the GTK host's files share.
#pragma once

// The casts between GTK's types check them through each type's registration
// function, which would tie the program to the libraries at start-up; every
// value here comes from GTK itself with the type it is cast to.
#define G_DISABLE_CAST_CHECKS

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/library.h"
#include "platform/result.h"

namespace twk {

// The functions of GTK and WebKitGTK the host calls. The program loads the
// libraries when the window is first wanted, not at start-up, so that
// without them it still starts, serves the browser and says what is missing
// when asked for its window. GLib's own functions are linked as usual.
#define TWK_GTK_FUNCTIONS(X)                                     \
  X(gtk_init_check)                                              \
  X(gtk_main)                                                    \
  X(gtk_main_quit)                                               \
  X(gtk_settings_get_default)                                    \
  X(gtk_window_new)                                              \
  X(gtk_window_set_title)                                        \
  X(gtk_window_set_default_size)                                 \
  X(gtk_window_set_position)                                     \
  X(gtk_window_set_icon)                                         \
  X(gtk_window_set_geometry_hints)                               \
  X(gtk_window_set_modal)                                        \
  X(gtk_window_is_active)                                        \
  X(gtk_container_add)                                           \
  X(gtk_widget_show_all)                                         \
  X(gtk_widget_grab_focus)                                       \
  X(gtk_widget_get_window)                                       \
  X(gtk_widget_destroy)                                          \
  X(gtk_dialog_run)                                              \
  X(gtk_dialog_add_button)                                       \
  X(gtk_dialog_set_default_response)                             \
  X(gtk_message_dialog_new)                                      \
  X(gtk_file_chooser_dialog_new)                                 \
  X(gtk_file_chooser_set_local_only)                             \
  X(gtk_file_chooser_set_current_folder)                         \
  X(gtk_file_chooser_add_shortcut_folder)                        \
  X(gtk_file_chooser_get_filename)                               \
  X(gdk_x11_window_get_type)                                     \
  X(gdk_x11_window_set_theme_variant)                            \
  X(gdk_pixbuf_new_from_stream)                                  \
  X(webkit_web_view_get_type)                                    \
  X(webkit_web_view_get_settings)                                \
  X(webkit_web_view_load_uri)                                    \
  X(webkit_web_view_get_uri)                                     \
  X(webkit_web_view_evaluate_javascript)                         \
  X(webkit_settings_set_enable_developer_extras)                 \
  X(webkit_settings_set_hardware_acceleration_policy)            \
  X(webkit_website_data_manager_new)                             \
  X(webkit_web_context_new_with_website_data_manager)            \
  X(webkit_web_context_set_sandbox_enabled)                      \
  X(webkit_web_context_set_spell_checking_enabled)               \
  X(webkit_web_context_set_spell_checking_languages)             \
  X(webkit_user_content_manager_new)                             \
  X(webkit_user_content_manager_add_script)                      \
  X(webkit_user_content_manager_register_script_message_handler) \
  X(webkit_user_script_new)                                      \
  X(webkit_user_script_unref)                                    \
  X(webkit_javascript_result_get_js_value)                       \
  X(jsc_value_is_string)                                         \
  X(jsc_value_to_string)

struct GtkLibrary {
  // WebKitGTK brings GTK, GDK and JavaScriptCore with it; the lookups search
  // them too.
  static constexpr const char* library = "libwebkit2gtk-4.1.so.0";
  TWK_FUNCTION_TABLE(TWK_GTK_FUNCTIONS)
};

// Starts GTK on first use, on the UI thread. Fails, and then for good, when
// the libraries are missing or no display can be opened, with a message for
// the user that says which.
const Result<void>& gtkStarted();

// The functions of a started GTK: call only after `gtkStarted` succeeded.
const GtkLibrary& gtk();

// Whether the calling thread is the UI thread: the process's main thread,
// which runs the window.
bool onUiThread();

}  // namespace twk
