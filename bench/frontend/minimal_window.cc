// The least a GTK+ 2 program does to put a window on the screen: the reference for the front
// end's start-up. With --label the window holds one line of text, which brings in the fonts.
#include <cstring>

#include <gtk/gtk.h>

int main(int argc, char **argv)
{
    gtk_set_locale();
    gtk_init(&argc, &argv);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "minimal");
    if (argc > 1 && std::strcmp(argv[1], "--label") == 0)
        gtk_container_add(GTK_CONTAINER(window), gtk_label_new("Changes take effect immediately"));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
