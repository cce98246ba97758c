/*
 * Releases through GLib's own functions what GLib handed out, with null accepted throughout:
 * nothing to unref, an empty text, or "unknown error".
 */
#include "shell/glib_holder.hpp"

#include <glib-object.h>

namespace velmora::shell::glib {

void unref_object(void* object) {
    if (object)
        g_object_unref(object);
}

std::string take_text(char* text) {
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

ErrorHolder::~ErrorHolder() {
    if (m_error)
        g_error_free(m_error);
}

std::string ErrorHolder::message() const {
    return m_error ? m_error->message : "unknown error";
}

} // namespace velmora::shell::glib
