// The message box and the folder dialog on Linux, as GTK dialogs.
#include "shell/gtk/gtk.h"

#include <filesystem>
#include <future>

#include "shell/host.h"
#include "shell/shell.h"
#include "wsl/wsl.h"

namespace twk {

namespace {

GtkMessageType messageType(unsigned flags) {
  switch (flags & 0xF0) {
    case mbIconError:
      return GTK_MESSAGE_ERROR;
    case mbIconWarning:
      return GTK_MESSAGE_WARNING;
    default:
      return GTK_MESSAGE_INFO;
  }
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

  bool yesNo = (flags & 0xF) == mbYesNo;
  std::string body(text);
  GtkWidget* box = gtk().gtk_message_dialog_new(
      static_cast<GtkWindow*>(owner),
      GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), messageType(flags),
      yesNo ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", body.c_str());
  gtk().gtk_window_set_title(GTK_WINDOW(box), "Tarnwick");
  if (!owner) gtk().gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  if (yesNo) {
    gtk().gtk_dialog_set_default_response(
        GTK_DIALOG(box), (flags & 0xF00) == mbDefButton2 ? GTK_RESPONSE_NO : GTK_RESPONSE_YES);
  }
  int response = gtk().gtk_dialog_run(GTK_DIALOG(box));
  gtk().gtk_widget_destroy(box);
  switch (response) {
    case GTK_RESPONSE_YES:
      return idYes;
    case GTK_RESPONSE_NO:
      return idNo;
    default:
      // OK, or the box closed by Escape or the window manager: never a yes.
      return yesNo ? idNo : idOk;
  }
}

Result<std::string> pickFolder(NativeWindow owner, const std::string& start) {
  if (!gtkStarted()) return fail("gtk_init_check: no se pudo abrir la pantalla");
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
