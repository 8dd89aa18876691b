#include "desktop/shell/message_dialog.h"

#include <cstdio>
#include <string>

namespace tovrin::desktop {
namespace {

constexpr const char* kRefusalTitle = "Tovrin could not start";

GtkWidget* new_dialog(GtkWindow* parent, GtkMessageType type, std::string_view primary, std::string_view detail) {
  const std::string head(primary);
  const std::string body(detail);
  // The texts are shown as they are: "%s" keeps a message's own "%" plain.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, parent ? GTK_DIALOG_DESTROY_WITH_PARENT : GtkDialogFlags(0), type, GTK_BUTTONS_CLOSE, "%s", head.c_str()
  );
  if (!body.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", body.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Tovrin");
  return dialog;
}

}  // namespace

void show_refusal(int& argc, char**& argv, std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  if (!gtk_init_check(&argc, &argv)) return;
  GtkWidget* dialog = new_dialog(nullptr, GTK_MESSAGE_ERROR, kRefusalTitle, message);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

void show_notice(GtkWindow* parent, std::string_view primary, std::string_view detail) {
  GtkWidget* dialog = new_dialog(parent, GTK_MESSAGE_WARNING, primary, detail);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

}  // namespace tovrin::desktop
