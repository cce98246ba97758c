// The desktop's file chooser as the file commands use it. Needs a display: the suite runs under a
// virtual one (ctest's shell_dialogs) and skips where there is none.
#include "shell/gtk_dialog_service.hpp"

#include <future>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

using namespace velmora;
using namespace velmora::shell;

namespace {

struct GtkDialogs : ::testing::Test {
    void SetUp() override {
        if (!gtk_init_check(nullptr, nullptr))
            GTEST_SKIP() << "no display";
    }

    // Runs the main loop until the chooser is up, then hands it to `answer`.
    template<class Call>
    auto with_chooser(Call call, const std::function<void(GtkFileChooser*)>& answer) {
        auto result = std::async(std::launch::async, call);
        GtkFileChooser* chooser = nullptr;
        while (!chooser) {
            g_main_context_iteration(nullptr, TRUE);
            GList* windows = gtk_window_list_toplevels();
            for (GList* item = windows; item; item = item->next) {
                if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
                    chooser = GTK_FILE_CHOOSER(item->data);
            }
            g_list_free(windows);
        }
        answer(chooser);
        while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            g_main_context_iteration(nullptr, FALSE);
        return result.get();
    }

    MainLoopQueue main_loop;
    GtkDialogService dialogs{main_loop};
};

} // namespace

TEST_F(GtkDialogs, OpenDialogOffersTheFilterAndAnswersThePickedFile) {
    auto picked = with_chooser(
        [&] {
            return dialogs.open_file({"Manuscripts", {"docx", "epub"}});
        },
        [](GtkFileChooser* chooser) {
            GSList* filters = gtk_file_chooser_list_filters(chooser);
            EXPECT_EQ(g_slist_length(filters), 1u);
            GtkFileFilter* filter = filters ? GTK_FILE_FILTER(filters->data) : gtk_file_filter_new();
            EXPECT_STREQ(gtk_file_filter_get_name(filter), "Manuscripts");
            // The filter matches either case of the extension, and nothing else.
            auto matches = [&](const char* name) {
                GtkFileFilterInfo info{};
                info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
                info.display_name = name;
                return gtk_file_filter_filter(filter, &info);
            };
            EXPECT_TRUE(matches("novel.docx"));
            EXPECT_TRUE(matches("NOVEL.EPUB"));
            EXPECT_FALSE(matches("novel.pdf"));
            g_slist_free(filters);
            // The chooser accepts only once the file shows as selected, which it loads in the background.
            gtk_file_chooser_set_filename(chooser, "/etc/hostname");
            char* selected = gtk_file_chooser_get_filename(chooser);
            while (!selected) {
                g_main_context_iteration(nullptr, TRUE);
                selected = gtk_file_chooser_get_filename(chooser);
            }
            g_free(selected);
            gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
        });
    EXPECT_EQ(picked, "/etc/hostname");
}

TEST_F(GtkDialogs, SaveDialogSuggestsTheNameAndCancelAnswersNone) {
    auto chosen = with_chooser([&] { return dialogs.save_file("My Book.json"); },
                               [](GtkFileChooser* chooser) {
                                   char* name = gtk_file_chooser_get_current_name(chooser);
                                   EXPECT_STREQ(name, "My Book.json");
                                   g_free(name);
                                   gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
                               });
    EXPECT_EQ(chosen, std::nullopt);
}
