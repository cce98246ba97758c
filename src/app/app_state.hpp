// The shared state every command receives, built once by the set-up step.
#pragma once

#include "app/shared_db.hpp"

#include <memory>

namespace velmora::rag {
class VectorStore;
class EmbeddingService;
} // namespace velmora::rag

namespace velmora::app {

struct AppState {
    std::shared_ptr<SharedDb> db;
    std::shared_ptr<rag::VectorStore> vector_store;
    std::shared_ptr<rag::EmbeddingService> embedding_service;
};

} // namespace velmora::app
