// Dialogs for the page, modal to the calling window: a message (answers when closed), ask
// (yes/no) and confirm (OK/cancel) answering a boolean, and the open and save choosers
// answering a path, a list of paths, or null. They run on the main thread and answer from
// their "response" signal, so no nested loop holds the shell while they are open.
#include <gtk/gtk.h>

#include "shell/callbacks.hpp"
#include "shell/plugins/operation.hpp"
#include "shell/plugins/plugin.hpp"
#include "shell/shell_app.hpp"

namespace quelmo::shell::plugins {
namespace {

using core::CommandOutcome;
using core::Json;

// Maps the optional "kind" argument to a GTK message type. Only "warning" and "error" are
// recognised; any other value, or no kind at all, gives an information dialog.
GtkMessageType message_type(const Json& args) {
    const auto kind = text_arg(args, "kind").value_or("info");
    if (kind == "warning") return GTK_MESSAGE_WARNING;
    if (kind == "error") return GTK_MESSAGE_ERROR;
    return GTK_MESSAGE_INFO;
}

// Answers the page from the dialog's response and closes the dialog.
template <class F>
void on_response(GtkWidget* dialog, Reply reply, F answer) {
    // Heap state shared by the response handler and the closure's destroy notifier; whichever of
    // them finds the reply still set is the one that answers the page.
    struct Pending {
        Reply reply;
        F answer;
    };
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
            guarded([&] {
                auto* pending = static_cast<Pending*>(data);
                // Emptying the reply before calling it means a second "response", or the destroy
                // notifier that follows destroying the dialog below, finds nothing left and cannot
                // answer twice.
                if (pending->reply) std::exchange(pending->reply, {})(pending->answer(self, response));
                gtk_widget_destroy(GTK_WIDGET(self));
            });
        }),
        new Pending{std::move(reply), std::move(answer)},
        [](gpointer data, GClosure*) {
            // The destroy notifier runs when the closure is released, as destroying the dialog
            // causes, and it is the only place the Pending allocated above is freed.
            auto* pending = static_cast<Pending*>(data);
            // Closed without an answer (its window went away): a plain refusal, not silence.
            if (pending->reply) pending->reply(CommandOutcome::reject("the dialog was closed"));
            delete pending;
        },
        static_cast<GConnectFlags>(0));
}

// Builds the message dialog that message, ask and confirm share, modal to the caller's window and
// destroyed with it. The page's text goes through "%s", so a "%" in it prints as written instead
// of being read as a format. Without a "title" the product name is the title.
GtkWidget* message_dialog(PluginCall& call, GtkButtonsType buttons) {
    auto text = text_arg(call.args, "message").value_or("");
    const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(call.caller.window), flags, message_type(call.args), buttons,
                                               "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog),
                         text_arg(call.args, "title").value_or(call.app.context().product_name).c_str());
    return dialog;
}

// The page's "cancelLabel" and "okLabel" replace the default labels. The yes button is the
// default, so Enter answers true. Any other response answers false, including closing the dialog
// from the window frame, which GTK reports as a delete-event response.
void ask_dialog(PluginCall& call, const char* yes, const char* no, gint yes_response, gint no_response) {
    GtkWidget* dialog = message_dialog(call, GTK_BUTTONS_NONE);
    gtk_dialog_add_button(GTK_DIALOG(dialog), text_arg(call.args, "cancelLabel").value_or(no).c_str(), no_response);
    gtk_dialog_add_button(GTK_DIALOG(dialog), text_arg(call.args, "okLabel").value_or(yes).c_str(), yes_response);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), yes_response);
    on_response(dialog, std::move(call.reply),
                [yes_response](GtkDialog*, gint response) { return CommandOutcome::ok(response == yes_response); });
    gtk_widget_show_all(dialog);
}

void message(PluginCall& call) {
    // A message that text_arg cannot read is refused before any dialog is built.
    if (!text_arg(call.args, "message")) return call.reply(invalid_argument("message"));
    GtkWidget* dialog = message_dialog(call, GTK_BUTTONS_NONE);
    gtk_dialog_add_button(GTK_DIALOG(dialog), text_arg(call.args, "okLabel").value_or("_OK").c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // The answer is an empty ok whatever the response, so the page learns only that the dialog
    // closed.
    on_response(dialog, std::move(call.reply), [](GtkDialog*, gint) { return CommandOutcome::ok(); });
    gtk_widget_show_all(dialog);
}

void ask(PluginCall& call) {
    if (!text_arg(call.args, "message")) return call.reply(invalid_argument("message"));
    ask_dialog(call, "_Yes", "_No", GTK_RESPONSE_YES, GTK_RESPONSE_NO);
}

void confirm(PluginCall& call) {
    if (!text_arg(call.args, "message")) return call.reply(invalid_argument("message"));
    // Confirm differs from ask only in its button labels and response ids; both answer true only
    // for their positive response.
    ask_dialog(call, "_OK", "_Cancel", GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL);
}

// Each object in "filters" becomes one named filter, and each string extension e becomes the
// pattern "*.e". For example, {"name":"Images","extensions":["png","jpg"]} gives "*.png" and
// "*.jpg". Entries that are not objects and extensions that are not strings are skipped. An entry
// without extensions still adds a filter, but with no patterns.
void add_filters(GtkFileChooser* chooser, const Json& args) {
    if (!args.is_object() || !args.contains("filters") || !args["filters"].is_array()) return;
    for (const Json& entry : args["filters"]) {
        if (!entry.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, text_arg(entry, "name").value_or("").c_str());
        if (entry.contains("extensions") && entry["extensions"].is_array())
            for (const Json& extension : entry["extensions"])
                if (extension.is_string())
                    gtk_file_filter_add_pattern(filter, ("*." + extension.get<std::string>()).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

// The Cancel and accept buttons answer GTK_RESPONSE_CANCEL and GTK_RESPONSE_ACCEPT, which are the
// values the open and save handlers test for.
GtkWidget* chooser(PluginCall& call, GtkFileChooserAction action, const char* accept) {
    const std::string title = text_arg(call.args, "title").value_or(call.app.context().product_name);
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), GTK_WINDOW(call.caller.window), action, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    auto* file_chooser = GTK_FILE_CHOOSER(dialog);
    add_filters(file_chooser, call.args);
    if (auto path = text_arg(call.args, "defaultPath")) {
        // An existing folder becomes the starting folder. When saving, other paths are split:
        // "/home/u/report.txt" starts in "/home/u" with the name "report.txt". A relative
        // "report.txt" sets only the name, because its dirname "." is not absolute. When opening,
        // the path is preselected as a file.
        if (g_file_test(path->c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(file_chooser, path->c_str());
        } else if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
            gchar* folder = g_path_get_dirname(path->c_str());
            gchar* name = g_path_get_basename(path->c_str());
            if (g_path_is_absolute(path->c_str())) gtk_file_chooser_set_current_folder(file_chooser, folder);
            gtk_file_chooser_set_current_name(file_chooser, name);
            g_free(folder);
            g_free(name);
        } else {
            gtk_file_chooser_set_filename(file_chooser, path->c_str());
        }
    }
    return dialog;
}

// In single mode the answer is one path, or null when nothing is chosen. In multiple mode it is an
// array, possibly empty. Every string GTK returns is freed after copying.
Json chosen_paths(GtkFileChooser* chooser, bool multiple) {
    if (!multiple) {
        gchar* name = gtk_file_chooser_get_filename(chooser);
        Json path = name != nullptr ? Json(name) : Json(nullptr);
        g_free(name);
        return path;
    }
    Json paths = Json::array();
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = names; item != nullptr; item = item->next)
        paths.push_back(static_cast<const char*>(item->data));
    g_slist_free_full(names, g_free);
    return paths;
}

// True only when args is an object whose key holds the boolean true; a string "true" or the number
// 1 counts as false.
bool flag(const Json& args, std::string_view key) {
    if (!args.is_object()) return false;
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

void open(PluginCall& call) {
    const bool directory = flag(call.args, "directory");
    const bool multiple = flag(call.args, "multiple");
    GtkWidget* dialog =
        chooser(call, directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Open");
    // This also applies to folder selection, so {"directory":true,"multiple":true} lets the user
    // pick several folders.
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
    on_response(dialog, std::move(call.reply), [multiple](GtkDialog* self, gint response) {
        // Cancelling or closing answers ok with no value rather than a refusal, so backing out is
        // not reported as an error.
        if (response != GTK_RESPONSE_ACCEPT) return CommandOutcome::ok();
        return CommandOutcome::ok(chosen_paths(GTK_FILE_CHOOSER(self), multiple));
    });
    gtk_widget_show_all(dialog);
}

void save(PluginCall& call) {
    GtkWidget* dialog = chooser(call, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
    // GTK asks before replacing an existing file, and sends ACCEPT only after the user agrees.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    on_response(dialog, std::move(call.reply), [](GtkDialog* self, gint response) {
        if (response != GTK_RESPONSE_ACCEPT) return CommandOutcome::ok();
        return CommandOutcome::ok(chosen_paths(GTK_FILE_CHOOSER(self), false));
    });
    gtk_widget_show_all(dialog);
}

}  // namespace

// Unlike the answer_now operations, these handlers answer later through the reply that on_response
// keeps, once the dialog responds.
std::vector<PluginOperation> dialog_operations() {
    return {
        {"plugin:dialog|message", kAppWindows, message}, {"plugin:dialog|ask", kAppWindows, ask},
        {"plugin:dialog|confirm", kAppWindows, confirm}, {"plugin:dialog|open", kAppWindows, open},
        {"plugin:dialog|save", kAppWindows, save},
    };
}

}  // namespace quelmo::shell::plugins
