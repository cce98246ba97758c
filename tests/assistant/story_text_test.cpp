/*
 * Checks the two steps around a timeline analysis: gathering a book's chapters and scenes into one
 * bounded text, and dropping generated events that the timeline already holds. The text tests work
 * on nodes built in memory first and then on a real database through the fixture. The duplicate
 * tests use a table of fixed vectors, so each similarity is known beforehand and a missing entry
 * stands for a failed embedding. Titles are compared first, and meaning is consulted only when
 * they do not match.
 */
#include "assistant/story_text.hpp"
#include "assistant/timeline_dedup.hpp"
#include "context_fixture.hpp"

#include <map>

namespace velmora::assistant {
namespace {

database::Node node(std::string title, int order, database::OptText content) {
    database::Node n;
    n.title = std::move(title);
    n.order_index = order;
    n.content = std::move(content);
    return n;
}

// "\n\n--- T ---\n\n" takes 13 bytes before the content.
constexpr std::size_t heading_bytes = 13;

TEST(StoryText, ReadingOrderAndSkippedNodes) {
    // Chapters and scenes are merged by order index, and at equal index the chapter comes first:
    // C1 before S1. Nodes with blank or no content leave no heading behind, while the content that
    // is kept is neither trimmed nor stripped of its tags.
    const std::vector<database::Node> chapters = {node("C2", 2, "<p>two</p>"), node("C1", 1, "one"),
                                                  node("Blank", 0, " \n\t"), node("None", 0, std::nullopt)};
    const std::vector<database::Node> scenes = {node("S1", 1, " scene "), node("S0", 0, "zero")};
    EXPECT_EQ(build_story_text(chapters, scenes),
              "\n\n--- S0 ---\n\nzero\n\n--- C1 ---\n\none\n\n--- S1 ---\n\n scene \n\n--- C2 ---\n\n<p>two</p>");
    EXPECT_EQ(build_story_text({}, {node("S", 0, "   ")}), "");
}

TEST(StoryText, CutAtTheLimitOnACharacterBoundary) {
    // The heading counts towards the limit, so this much content fills the text exactly and no
    // marker is added.
    const std::size_t room = story_text_limit - heading_bytes;
    EXPECT_EQ(build_story_text({node("T", 0, std::string(room, 'a'))}, {}).size(), story_text_limit);

    const auto over = build_story_text({node("T", 0, std::string(room + 1, 'a'))}, {});
    // The marker comes on top of the limit; callers must allow for its size too.
    EXPECT_EQ(over.size(), story_text_limit + story_text_marker.size());
    EXPECT_TRUE(over.ends_with(std::string("a") + std::string(story_text_marker)));

    // "é" takes bytes 49999 and 50000 (counting from 0): it is left out whole.
    const auto straddling = build_story_text({node("T", 0, std::string(room - 1, 'a') + "\xC3\xA9")}, {});
    EXPECT_EQ(straddling, "\n\n--- T ---\n\n" + std::string(room - 1, 'a') + std::string(story_text_marker));

    // Later nodes past the limit are never gathered.
    const auto many = build_story_text({node("A", 0, std::string(room + 10, 'a')), node("B", 1, "never")}, {});
    EXPECT_EQ(many.find("never"), std::string::npos);
}

class StoryTextRead : public AssistantFixture {};

TEST_F(StoryTextRead, FromTheDatabaseOrNoContent) {
    const auto book = new_book("B");
    new_node(book, "chapter", "Empty", 0, "  ");
    // A node that is neither chapter nor scene does not count as content, so the book is still
    // empty to the reader.
    new_node(book, "character", "Mara", 1, "not story text");
    EXPECT_EQ(story_text(services->db, book).error().message, "No content found in the story to analyze.");
    EXPECT_EQ(story_text(services->db, "no such book").error().message, "No content found in the story to analyze.");
    new_node(book, "scene", "S", 0, "text");
    EXPECT_EQ(story_text(services->db, book).value(), "\n\n--- S ---\n\ntext");
    // The book has text by now, so the error can only come from the lock, and it is passed on
    // instead of being reported as missing content.
    poison_lock();
    EXPECT_EQ(story_text(services->db, book).error().message, "poisoned lock: another task failed inside");
}

// Gives chosen vectors for chosen texts and fails for any other text.
class TableEmbedder final : public rag::EmbeddingService {
public:
    std::map<std::string, rag::Embedding> vectors;
    std::vector<std::string> asked;

protected:
    // One unknown text fails the entire call, and the vectors already gathered for the other texts
    // are lost with it.
    Result<std::vector<rag::Embedding>> compute(const std::vector<std::string>& texts) override {
        std::vector<rag::Embedding> out;
        for (const auto& text : texts) {
            asked.push_back(text);
            auto it = vectors.find(text);
            if (it == vectors.end())
                return fail("no vector for " + text);
            out.push_back(it->second);
        }
        return out;
    }
};

database::TimelineEvent stored(std::string title, database::OptText date, database::OptText description = {}) {
    return {"id", "book", std::move(title), std::move(description), std::move(date), 0};
}

GeneratedEvent generated(std::string title, database::OptText date, database::OptText description = {}) {
    return {std::move(title), std::move(date), std::move(description), std::nullopt};
}

TEST(TimelineDedup, TitleTestsThenMeaning) {
    const rag::Embedding east{1.0f, 0.0f};
    const rag::Embedding north{0.0f, 1.0f};
    // Cosine with east: exactly 0.75.
    const rag::Embedding near_east{0.75f, std::sqrt(1.0f - 0.75f * 0.75f)};

    TableEmbedder embedder;
    embedder.vectors = {
        {"Lost Letter: ", north},
        {"The Battle: ", north},
        {"Storm: at sea", east},
        {"Gale: ", near_east},
    };
    const std::vector<database::TimelineEvent> existing = {
        stored("Lost Letter", std::nullopt), stored("The Battle", "Spring"), stored("Storm", "Spring", "at sea"),
        stored("Unembeddable", std::nullopt)};
    TimelineDedup dedup(existing, embedder);
    // Three vectors out of four show that existing events are embedded in separate calls: in one
    // shared call the unknown text would have failed the others as well.
    EXPECT_EQ(dedup.embedded_count(), 3u);
    EXPECT_EQ(embedder.asked,
              (std::vector<std::string>{"Lost Letter: ", "The Battle: ", "Storm: at sea", "Unembeddable: "}));

    struct Case {
        const char* name;
        GeneratedEvent event;
        bool duplicate;
    };
    // A contained title counts by its share of the longer one: 11 of 15 is enough, 10 of 24 is
    // not. "Gale" has cosine 0.75 with "Storm", which passes 0.7 but not 0.8, so the dates decide;
    // "spring" equals "Spring" despite the case. Its cosine with "The Battle" is only about 0.66,
    // so that event never decides the result. A failed embedding keeps the event.
    const Case cases[] = {
        {"case only", generated("LOST LETTER", std::nullopt), true},
        {"15 characters holding 11 (0.73)", generated("The Lost Letter", std::nullopt), true},
        {"24 characters holding 10 (0.42) passes the titles", generated("The Battle of the Bridge", std::nullopt),
         false},
        {"0.75 with equal dates (0.7)", generated("Gale", "spring"), true},
        {"0.75 with different dates (0.8)", generated("Gale", "Summer"), false},
        {"0.75 with one date missing (0.8)", generated("Gale", std::nullopt), false},
        {"own embedding fails", generated("Not in the table", std::nullopt), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dedup.is_duplicate(c.event), c.duplicate) << c.name;

    // An existing event whose embedding failed takes no part in the meaning test.
    TableEmbedder partial;
    partial.vectors = {{"Far away: ", north}};
    EXPECT_FALSE(
        TimelineDedup({stored("Lone", std::nullopt)}, partial).is_duplicate(generated("Far away", std::nullopt)));
    // Existing events are embedded on construction, so the new vector only counts for a newly
    // built object.
    partial.vectors["Lone: "] = north;
    EXPECT_TRUE(
        TimelineDedup({stored("Lone", std::nullopt)}, partial).is_duplicate(generated("Far away", std::nullopt)));
}

TEST(TimelineDedup, GeneratedEventsAreNotComparedWithEachOther) {
    TableEmbedder embedder;
    embedder.vectors = {{"A: ", {1.0f, 0.0f}}};
    auto kept = TimelineDedup({}, embedder).keep_new({generated("A", std::nullopt), generated("A", std::nullopt)});
    EXPECT_EQ(kept.size(), 2u);
}

TEST(TimelineDedup, TitleKeysLowerCaseFully) {
    EXPECT_EQ(title_key("ÀB \xC4\xB0stanbul \xCE\xA9"), "àb i\xCC\x87stanbul \xCF\x89");
    EXPECT_EQ(event_embedding_text("T", std::nullopt), "T: ");
    EXPECT_EQ(event_embedding_text("T", "d"), "T: d");
}

} // namespace
} // namespace velmora::assistant
