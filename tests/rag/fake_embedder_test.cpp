/*
 * Checks that FakeEmbedder gives repeatable unit vectors that lie closer when texts share words,
 * counts its calls and fails on demand.
 */
#include "fakes/fake_embedder.hpp"

#include <gtest/gtest.h>

#include <cmath>

using velmora::testing::FakeEmbedder;

namespace {
double dot(const velmora::rag::Embedding& a, const velmora::rag::Embedding& b) {
    double sum = 0;
    for (std::size_t k = 0; k < a.size(); ++k)
        sum += a[k] * b[k];
    return sum;
}
} // namespace

// Tests above the embedding service lean on these properties of the fake.
TEST(FakeEmbedder, IsDeterministicUnitLengthAndLexical) {
    FakeEmbedder fake;
    auto vectors =
        fake.embed_batch({"The storm broke over the harbour", "the HARBOUR, the storm!", "Invoices are due", ""});
    ASSERT_TRUE(vectors.has_value());
    ASSERT_EQ(vectors->size(), 4u);
    for (const auto& v : *vectors) {
        ASSERT_EQ(v.size(), velmora::rag::embedding_width);
        EXPECT_NEAR(dot(v, v), 1.0, 1e-5);
    }
    EXPECT_EQ((*vectors)[0], FakeEmbedder::vector_for("The storm broke over the harbour"));
    EXPECT_GT(dot((*vectors)[0], (*vectors)[1]), dot((*vectors)[0], (*vectors)[2]) + 0.3);
    // One batch is one request however many texts it holds, and the static vector_for is not
    // counted.
    EXPECT_EQ(fake.requests(), 1);
    EXPECT_EQ(fake.texts(), 4);

    // A set failure stays until it is cleared with nullopt, so the later call shows that the fake
    // recovers.
    fake.set_failure("model exploded");
    auto failed = fake.embed("anything");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "model exploded");
    fake.set_failure(std::nullopt);
    EXPECT_TRUE(fake.embed("anything").has_value());
}
