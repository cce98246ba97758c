#include "secrets/secret_store.hpp"

#include <fmt/format.h>
#include <libsecret/secret.h>
#include <memory>

namespace velmora::secrets {

namespace {

// One schema for every secret of the program; entries differ by service and account.
const SecretSchema* schema() {
    static const SecretSchema velmora_schema = {
        "com.qz.velmora.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &velmora_schema;
}

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

// The table borrows the id's strings, so it must not outlive the id.
Attributes attributes_of(const SecretId& id) {
    Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(id.service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(id.account.c_str()));
    return table;
}

// Owns the GError that a libsecret call may set.
class GErrorSlot {
public:
    GErrorSlot() = default;
    GErrorSlot(const GErrorSlot&) = delete;
    GErrorSlot& operator=(const GErrorSlot&) = delete;
    ~GErrorSlot() {
        if (m_error)
            g_error_free(m_error);
    }
    GError** out() { return &m_error; }
    bool is_set() const { return m_error != nullptr; }
    std::string message() const { return m_error && m_error->message ? m_error->message : "unknown error"; }

private:
    GError* m_error = nullptr;
};

// Secrets come back in memory that libsecret wipes when it is freed.
struct SecretFree {
    void operator()(gchar* secret) const { secret_password_free(secret); }
};

Error secret_error(std::string_view action, const GErrorSlot& error) {
    return Error(ErrorCode::Io, fmt::format("Could not {} the desktop secret store: {}", action, error.message()));
}

} // namespace

Result<void> LibsecretStore::store(const SecretId& id, std::string_view label, std::string_view secret) {
    auto attributes = attributes_of(id);
    std::string label_text(label);
    std::string secret_text(secret);
    GErrorSlot error;
    gboolean stored = secret_password_storev_sync(schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                                  label_text.c_str(), secret_text.c_str(), nullptr, error.out());
    if (error.is_set())
        return std::unexpected(secret_error("write to", error));
    // No error and nothing stored: the keyring's own prompt (to unlock it, or to make its first
    // collection) was dismissed.
    if (!stored)
        return fail(ErrorCode::Io, "Could not write to the desktop secret store: its prompt was cancelled");
    return {};
}

Result<std::optional<std::string>> LibsecretStore::lookup(const SecretId& id) {
    auto attributes = attributes_of(id);
    GErrorSlot error;
    std::unique_ptr<gchar, SecretFree> secret(
        secret_password_lookupv_sync(schema(), attributes.get(), nullptr, error.out()));
    if (error.is_set())
        return std::unexpected(secret_error("read from", error));
    if (!secret)
        return std::optional<std::string>{};
    return std::optional<std::string>(secret.get());
}

Result<void> LibsecretStore::remove(const SecretId& id) {
    auto attributes = attributes_of(id);
    GErrorSlot error;
    // FALSE without an error means there was nothing to remove.
    secret_password_clearv_sync(schema(), attributes.get(), nullptr, error.out());
    if (error.is_set())
        return std::unexpected(secret_error("remove from", error));
    return {};
}

} // namespace velmora::secrets
