#include "files/backup_commands.hpp"

#include "app/result_json.hpp"
#include "cloud/api_client.hpp"
#include "cloud/api_paths.hpp"
#include "cloud/api_records.hpp"
#include "common/debug_quote.hpp"
#include "common/file.hpp"
#include "database/file_copy.hpp"
#include "database/init_db.hpp"
#include "files/library_archive.hpp"
#include "files/staged_restore.hpp"
#include "rag/vector_store.hpp"

#include <array>
#include <fmt/format.h>
#include <mutex>

namespace velmora::files {

namespace {

namespace fs = std::filesystem;

// The name every upload is announced under.
constexpr std::string_view upload_file_name = "velmora_vault.enc";

std::string action_result(std::string_view message) {
    return fmt::format(R"({{"success":true,"message":{}}})", app::json_text(message));
}

} // namespace

namespace {

// The backup's files while it is made: the live databases' copies, the ZIP and the encrypted file. They
// lie under the data directory, on the disk the library itself has room on, and go when the backup ends.
constexpr const char* work_folder_name = "backup-work";

struct WorkFolder {
    fs::path path;
    ~WorkFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

} // namespace

Result<std::string> cloud_backup(app::Services& services, std::string_view password) {
    const fs::path& data_dir = services.app_data_dir;
    // Both databases are open and may be written while the backup runs: each is copied whole under its
    // own lock (the shared connection's, the store's read lock) instead of read off the disk.
    std::array<LiveDatabase, 2> live{
        LiveDatabase{data_dir / database::database_file_name,
                     [&](const fs::path& copy) -> Result<void> {
                         auto guard = TRY(services.db.lock());
                         return database::copy_database_file(guard.conn(), copy);
                     }},
        LiveDatabase{data_dir / rag::VectorStore::directory_name / rag::VectorStore::file_name,
                     [&](const fs::path& copy) { return services.vector_store.snapshot_to(copy); }},
    };
    // One backup at a time owns the work folder.
    static std::mutex work_mutex;
    std::lock_guard work_lock(work_mutex);
    WorkFolder work{data_dir / work_folder_name};
    std::error_code ec;
    fs::remove_all(work.path, ec);
    fs::create_directories(work.path, ec);
    if (ec)
        return fail(ErrorCode::Io, os_error_text(ec.value()));
    auto zip_path = work.path / "library.zip";
    auto sealed_path = work.path / "library.enc";
    TRY(BackupManager::write_archive(data_dir, zip_path, live));
    TRY(BackupManager::seal_file(zip_path, sealed_path, password));
    fs::remove(zip_path, ec);

    // Sent once: a 401 is a failure like any other here.
    auto request =
        services.api.authenticated_request(http::Method::Post, cloud::api_paths::backup_upload_address, *services.auth);
    request.headers.push_back(http::json_content_type());
    request.body = fmt::format(R"({{"filename":{}}})", app::json_text(upload_file_name));
    http::Client client;
    auto reply = client.send(request);
    if (!reply)
        return std::unexpected(reply.error());
    if (!reply->success())
        return fail(ErrorCode::Network, fmt::format("Failed to get upload URL: {}", http::status_text(reply->status)));
    auto address = TRY(cloud::read_presigned_url_response(reply->body));

    // The signed address carries its own authority: no session token, no content type of ours, and it
    // is never written to a log or an error. The file is sent as it is read.
    http::Request upload{http::Method::Put, std::move(address.upload_url), {}, std::nullopt};
    upload.body_file = sealed_path;
    upload.secret_address = true;
    auto stored = client.send(std::move(upload));
    if (!stored)
        return std::unexpected(stored.error());
    if (!stored->success())
        return fail(ErrorCode::Network, fmt::format("Upload failed: {}", http::status_text(stored->status)));
    return action_result("Consolidated backup uploaded successfully");
}

Result<std::string> restore_backup(app::Services& services, const fs::path& backup_path, std::string_view password) {
    std::error_code ec;
    if (!fs::exists(backup_path, ec))
        return fail(ErrorCode::NotFound, "Backup file not found: " + debug_quote(backup_path.string()));
    // The whole file's tag is checked before anything is staged; then it is read a second time, piece by
    // piece, into the staging folder.
    auto sealed = TRY(SealedReader::open(backup_path, password));
    ZipSource source{sealed.file_size(), [&](const fs::path& zip_path, const ExpansionLimit& limit) {
                         return BackupManager::unseal_to_file(sealed, zip_path, limit);
                     }};
    TRY(stage_restore(source, services.app_data_dir));
    return action_result("Backup restored successfully. Please restart the app to apply changes.");
}

void register_backup_commands(app::CommandRegistry& registry) {
    registry.add("cloud_backup", [](app::CommandContext& ctx) -> Result<std::string> {
        auto password = TRY(ctx.args.text("password"));
        return cloud_backup(ctx.services, password);
    });
    registry.add("restore_backup", [](app::CommandContext& ctx) -> Result<std::string> {
        auto path = TRY(ctx.args.text("backupPath"));
        auto password = TRY(ctx.args.text("password"));
        return restore_backup(ctx.services, path, password);
    });
}

} // namespace velmora::files
