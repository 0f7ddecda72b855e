// The gdk-pixbuf loader module: the two functions gdk-pixbuf looks up in
// every loader (fill_info, fill_vtable) and the load entries they name.
// Nothing here throws into gdk-pixbuf: every entry catches what C++ may throw.
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <new>

#include "incremental_load.h"
#include "whole_load.h"

namespace {

using pngfilter_gdk::IncrementalLoad;

// Leaves an error that is already set alone, since the call that threw may have filled it in
// before.
void OutOfMemory(GError **error) {
    if (error != nullptr && *error == nullptr)
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                            "There is not enough memory to load the PNG image.");
}

// An exception must not cross into the C code that calls this, so it becomes an error and a null
// pixbuf.
GdkPixbuf *Load(FILE *file, GError **error) {
    try {
        return pngfilter_gdk::LoadWhole(file, error);
    } catch (...) {
        OutOfMemory(error);
        return nullptr;
    }
}

gpointer BeginLoad(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                   GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError **error) {
    if (size_func == nullptr || prepared_func == nullptr || updated_func == nullptr) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                            "The PNG loader was started without its callbacks.");
        return nullptr;
    }
    // The returned object is the context that gdk-pixbuf hands to LoadIncrement and StopLoad. The
    // caller holds it until StopLoad deletes it.
    auto *load =
        new (std::nothrow) IncrementalLoad({size_func, prepared_func, updated_func, user_data});
    if (load == nullptr) {
        OutOfMemory(error);
        return nullptr;
    }
    // On failure the object is deleted here, because a null context leaves the caller nothing to
    // pass to StopLoad.
    if (!load->Begin(error)) {
        delete load;
        return nullptr;
    }
    return load;
}

// A failure does not free the context: it stays alive, with its first error, until StopLoad.
gboolean LoadIncrement(gpointer context, const guchar *buf, guint size, GError **error) {
    if (context == nullptr) return FALSE;
    try {
        return static_cast<IncrementalLoad *>(context)->Feed(buf, size, error) ? TRUE : FALSE;
    } catch (...) {
        OutOfMemory(error);
        return FALSE;
    }
}

gboolean StopLoad(gpointer context, GError **error) {
    if (context == nullptr) return FALSE;
    auto *load = static_cast<IncrementalLoad *>(context);
    bool complete = false;
    try {
        complete = load->End(error);
    } catch (...) {
        OutOfMemory(error);
    }
    // Runs whether End succeeded, failed or threw, so the context is gone after this call in each
    // case. The destructor also joins a worker that End did not get to stop.
    delete load;
    return complete ? TRUE : FALSE;
}

}  // namespace

extern "C" {

// The signatures have to match gdk-pixbuf's function pointer types. Load serves a whole FILE; the
// other three serve one incremental load, in the order begin, increment, stop.
G_MODULE_EXPORT void fill_vtable(GdkPixbufModule *module) {
    module->load = Load;
    module->begin_load = BeginLoad;
    module->stop_load = StopLoad;
    module->load_increment = LoadIncrement;
}

// The tables are static because info keeps pointers to them after the return. Each ends with a
// null entry, which is how gdk-pixbuf finds its end.
G_MODULE_EXPORT void fill_info(GdkPixbufFormat *info) {
    // The eight bytes that start a PNG file. Without a mask each byte has to match exactly, and
    // 100 is the highest relevance a pattern can have.
    static GdkPixbufModulePattern signature[] = {
        {const_cast<char *>("\x89PNG\r\n\x1a\x0a"), nullptr, 100},
        {nullptr, nullptr, 0},
    };
    static const gchar *mime_types[] = {"image/png", nullptr};
    static const gchar *extensions[] = {"png", nullptr};
    // A name of its own: "png" stays the stock loader's, which also saves.
    info->name = const_cast<gchar *>("pngfilter");
    info->signature = signature;
    info->description = const_cast<gchar *>("PNG (decoded by the pngfilter module)");
    info->mime_types = const_cast<gchar **>(mime_types);
    info->extensions = const_cast<gchar **>(extensions);
    // Incremental loads share no state, as each has its own IncrementalLoad, so several threads
    // may load at once.
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = const_cast<gchar *>("unknown");
}

}  // extern "C"
