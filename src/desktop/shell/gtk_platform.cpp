#include "desktop/shell/gtk_platform.h"

#include <cctype>
#include <memory>

namespace tovrin::desktop {

std::string any_case_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

bool GtkPlatform::has_main_window() { return shell_.main_window() != nullptr; }

Status GtkPlatform::set_keep_above(bool above) {
  GtkWindow* window = shell_.main_window();
  if (!window) return fail("main window is unavailable");
  gtk_window_set_keep_above(window, above ? TRUE : FALSE);
  return {};
}

Status GtkPlatform::open_uri(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return fail(message);
  }
  return {};
}

namespace {

struct PickJob {
  GtkFileChooserNative* dialog;
  std::function<void(Platform::PickResult)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PickJob> job(static_cast<PickJob*>(data));
  Platform::PickResult result = std::optional<std::filesystem::path>();
  if (response == GTK_RESPONSE_ACCEPT) {
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
    char* path = file ? g_file_get_path(file) : nullptr;
    if (path) {
      result = std::optional<std::filesystem::path>(std::filesystem::path(path));
      g_free(path);
    } else {
      char* uri = file ? g_file_get_uri(file) : nullptr;
      result = fail(std::string("not a local file: ") + (uri ? uri : "unknown"));
      g_free(uri);
    }
    if (file) g_object_unref(file);
  }
  gtk_native_dialog_destroy(dialog);
  g_object_unref(job->dialog);
  job->done(std::move(result));
}

}  // namespace

void GtkPlatform::pick_file(const FileFilter& filter, std::function<void(PickResult)> done) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, shell_.main_window(), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  GtkFileFilter* gtk_filter = gtk_file_filter_new();
  gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
  for (const auto& extension : filter.extensions)
    gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(extension).c_str());
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), gtk_filter);
  auto* job = new PickJob{dialog, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), job);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace tovrin::desktop
