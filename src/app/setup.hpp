// The set-up step: everything the commands share, prepared once before the first command is served.
// Stages run strictly in order; the first failure ends the step with one message (the caller turns it
// into a fatal stop of the process) and releases what was opened, newest first.
#pragma once

#include "app/command.hpp"
#include "build_config.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace velmora::app {

// Fixed names under the data and resource directories (the vector store names its own directory).
inline constexpr const char* database_file_name = "velmora.db";
inline constexpr const char* model_folder_name = "all-MiniLM-L6-v2";

struct SetupOptions {
    // Defaults: the desktop's per-user data directory and the program's resource directory.
    std::optional<std::filesystem::path> data_dir;
    std::optional<std::filesystem::path> resource_dir;
    // Builds the embedding service from the model folder. Default: the bundled ONNX model.
    std::function<Result<std::shared_ptr<rag::EmbeddingService>>(const std::filesystem::path&)> load_embedder;
    // Default: the desktop's Secret Service.
    std::shared_ptr<database::SecretStore> secrets;
    std::string cloud_api_base = build::cloud_api_base;
};

Result<std::shared_ptr<Services>> run_setup(const SetupOptions& options);

// "quoted" with backslash escapes for quotes, backslashes, control characters and bytes that are not UTF-8.
std::string quote_path(std::string_view path);

} // namespace velmora::app
