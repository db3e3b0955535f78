// The message box and the folder dialog on Linux, as GTK dialogs.
#include "shell/gtk/internal.h"

#include <filesystem>
#include <future>

#include "shell/internal_host.h"
#include "shell/shell.h"
#include "wsl/wsl.h"

namespace twk {

namespace {

GtkMessageType messageType(unsigned flags) {
  return (flags & 0xF0) == mbIconError ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO;
}

// A modal message dialog titled "Tarnwick" with `buttons`, centred on the
// screen when it has no owner.
GtkWidget* newMessageDialog(NativeWindow owner, GtkMessageType type, GtkButtonsType buttons,
                            const std::string& text) {
  GtkWidget* box = gtk().gtk_message_dialog_new(
      static_cast<GtkWindow*>(owner),
      GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type, buttons, "%s",
      text.c_str());
  gtk().gtk_window_set_title(GTK_WINDOW(box), "Tarnwick");
  if (!owner) gtk().gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  return box;
}

}  // namespace

int messageBox(NativeWindow owner, std::string_view text, unsigned flags) {
  if (!onUiThread()) {
    std::promise<int> answer;
    std::future<int> answered = answer.get_future();
    std::string body(text);
    dispatch([&] { answer.set_value(messageBox(owner, body, flags)); });
    return answered.get();
  }
  if (!gtkStarted()) return 0;
  GtkWidget* box = newMessageDialog(owner, messageType(flags), GTK_BUTTONS_OK, std::string(text));
  gtk().gtk_dialog_run(GTK_DIALOG(box));
  gtk().gtk_widget_destroy(box);
  return idOk;
}

CloseAnswer askBeforeClosing(NativeWindow owner) {
  GtkWidget* box = newMessageDialog(owner, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, closeQuestion);
  // Each label's first letter is its key with Alt.
  const GtkResponseType responses[] = {GTK_RESPONSE_ACCEPT, GTK_RESPONSE_REJECT,
                                       GTK_RESPONSE_CANCEL};
  for (int answer : {2, 1, 0}) {
    std::string label = std::string("_") + closeLabels[answer];
    gtk().gtk_dialog_add_button(GTK_DIALOG(box), label.c_str(), responses[answer]);
  }
  gtk().gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_ACCEPT);
  int response = gtk().gtk_dialog_run(GTK_DIALOG(box));
  gtk().gtk_widget_destroy(box);
  switch (response) {
    case GTK_RESPONSE_ACCEPT:
      return CloseAnswer::save;
    case GTK_RESPONSE_REJECT:
      return CloseAnswer::discard;
    default:
      // Cancelar, Escape, or the question closed by the window manager.
      return CloseAnswer::cancel;
  }
}

Result<std::string> pickFolder(NativeWindow owner, const std::string& start) {
  if (const auto& started = gtkStarted(); !started) return fail(started.error());
  GtkWidget* dialog = gtk().gtk_file_chooser_dialog_new(
      "Seleccionar carpeta", static_cast<GtkWindow*>(owner), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
      "_Cancelar", GTK_RESPONSE_CANCEL, "_Seleccionar", GTK_RESPONSE_ACCEPT, nullptr);
  gtk().gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk().gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Only folders of the file system can be chosen: the result must be a path.
  gtk().gtk_file_chooser_set_local_only(chooser, TRUE);
  std::error_code ec;
  if (!start.empty() && std::filesystem::is_directory(start, ec)) {
    gtk().gtk_file_chooser_set_current_folder(chooser, start.c_str());
  }
  for (const wslDistro& distro : wslDistros()) {
    gtk().gtk_file_chooser_add_shortcut_folder(chooser, distro.path.c_str(), nullptr);
  }

  int response = gtk().gtk_dialog_run(GTK_DIALOG(dialog));
  char* chosen =
      response == GTK_RESPONSE_ACCEPT ? gtk().gtk_file_chooser_get_filename(chooser) : nullptr;
  gtk().gtk_widget_destroy(dialog);
  if (response != GTK_RESPONSE_ACCEPT) return std::string();
  if (!chosen) return fail("gtk_file_chooser_get_filename: la carpeta elegida no tiene ruta local");
  std::string path = chosen;
  g_free(chosen);
  return path;
}

}  // namespace twk
