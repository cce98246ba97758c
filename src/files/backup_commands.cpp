#include "files/backup_commands.hpp"

#include "app/result_json.hpp"
#include "cloud/api_client.hpp"
#include "cloud/api_paths.hpp"
#include "cloud/api_records.hpp"
#include "common/debug_quote.hpp"
#include "common/file.hpp"
#include "database/init_db.hpp"
#include "files/library_archive.hpp"
#include "files/staged_restore.hpp"
#include "rag/vector_store.hpp"

#include <array>
#include <fmt/format.h>

namespace velmora::files {

namespace {

namespace fs = std::filesystem;

// The name every upload is announced under.
constexpr std::string_view upload_file_name = "velmora_vault.enc";

std::string action_result(std::string_view message) {
    return fmt::format(R"({{"success":true,"message":{}}})", app::json_text(message));
}

} // namespace

Result<std::string> cloud_backup(app::Services& services, std::string_view password) {
    const fs::path& data_dir = services.app_data_dir;
    // Both databases are open and may be written while the backup runs: each is copied whole under its
    // own lock (the shared connection's, the store's read lock) instead of read off the disk.
    std::array<LiveDatabase, 2> live{
        LiveDatabase{data_dir / database::database_file_name,
                     [&]() -> Result<database::FileImage> {
                         auto guard = TRY(services.db.lock());
                         return database::FileImage::copy_of(guard.conn());
                     }},
        LiveDatabase{data_dir / rag::VectorStore::directory_name / rag::VectorStore::file_name,
                     [&] { return services.vector_store.snapshot(); }},
    };
    std::string file;
    {
        auto archive = TRY(BackupManager::create_archive(data_dir, live));
        file = TRY(BackupManager::encrypt_data(archive, password));
    }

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
    // is never written to a log or an error.
    http::Request upload{http::Method::Put, std::move(address.upload_url), {}, std::move(file)};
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
    auto file = read_whole_file(backup_path);
    if (!file)
        return fail(ErrorCode::Io, os_error_text(file.error()));
    auto archive = TRY(BackupManager::decrypt_data(std::move(*file), password));
    TRY(stage_restore(archive, services.app_data_dir));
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
