// One small owner for what the shell takes from GLib: references to objects (g_object_unref), texts
// (g_free) and errors (g_error_free), so no path out of a function leaks one or frees it twice. GLib's
// headers stay in the .cpp files.
#pragma once

#include <memory>
#include <string>

typedef struct _GError GError;

namespace velmora::shell::glib {

void unref_object(void* object);

struct ObjectUnref {
    void operator()(void* object) const { unref_object(object); }
};

// Owns one reference to a GObject (a JSCValue, a stream, a response, a loader, …).
template<class T>
using Object = std::unique_ptr<T, ObjectUnref>;

// A copy of a text GLib allocated for us, the original freed; empty for null.
std::string take_text(char* text);

// The GError out-parameter of a GLib call, freed with the holder.
class ErrorHolder {
public:
    ErrorHolder() = default;
    ~ErrorHolder();
    ErrorHolder(const ErrorHolder&) = delete;
    ErrorHolder& operator=(const ErrorHolder&) = delete;

    GError** out() { return &m_error; }
    // The error's message, or "unknown error" when the call failed without setting one.
    std::string message() const;

private:
    GError* m_error = nullptr;
};

} // namespace velmora::shell::glib
