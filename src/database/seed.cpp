#include "database/seed.hpp"

#include "common/log.hpp"
#include "common/uuid.hpp"
#include "database/index_marks.hpp"
#include "database/records.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmora::database::seed {

namespace {

constexpr std::string_view log_target = log::target<"database::seed">;

// The guided tour opens "The Device" and asks the assistant to find its contradictions: the device is a
// cube and an orb, ice cold and burning hot, and it is midday and midnight at once. The stored word
// counts (68, 96) are older than the texts; the first save of a scene recounts them.
constexpr const char* first_scene_text =
    "<p>The shop smelled of ozone and stale tea. Outside, the rain hammered against the cobblestones of the Lower "
    "Ward, and the gas lamps flickered to life one by one along the street. Elias adjusted his magnifying goggles "
    "and leaned closer to the overcrowded workbench.</p><p>On the table lay the dismantled brass and porcelain "
    "limbs of Mr. Vance. The chest cavity stood open, its gears silent and its mainspring slack, as if the heart "
    "inside had simply given up.</p>";
constexpr const char* second_scene_text =
    "<p>The device hummed with a low vibration that rattled the tools on the table. It was a ponderous brass cube, "
    "its edges polished smooth by years of handling. Elias lifted the spherical glass orb up to the light and "
    "rotated it carefully. It had turned ice cold, freezing his fingertips to the touch, yet a heartbeat later he "
    "nursed a palm burned by its blistering heat.</p><p>The midday sun blazed at its zenith through the "
    "soot-streaked workshop windowpane. In the midnight gloom, he observed the moon ascend over the smokestacks "
    "and wondered who had built such a contraption.</p>";
constexpr const char* research_card_text =
    "Clockwork technology in this era relies heavily on mainsprings and escapements. The balance wheel acts as the "
    "'heart' of such machines, governing the release of stored energy. The world's advanced models use "
    "'Aether-coils', which promise perpetual motion but carry the risk of overheating.";

Result<std::int64_t> count(Connection& conn, std::string_view sql) {
    return conn.query_one<std::int64_t>(sql, [](const Row& row) { return row.i64(0); });
}

} // namespace

Result<void> seed_onboarding_project(Connection& conn) {
    if (TRY(count(conn, "SELECT COUNT(*) FROM books")) > 0)
        return {};
    log::info(log_target, "Seeding onboarding project...");

    const std::string book_id = new_uuid_v4();
    // The database's own time form, the one every later write stores, so that lists ordered by time
    // place the sample by its real time among the author's books.
    const std::string now =
        TRY(conn.query_one<std::string>("SELECT CURRENT_TIMESTAMP", [](const Row& row) { return row.text(0); }));
    TRY(conn.run("INSERT INTO books (id, title, author, description, elevator_pitch, genre, theme, project_type, "
                 "point_of_view, tense, created_at, updated_at)\n"
                 "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                 book_id, "The Clockwork Heart", "You",
                 "A steampunk mystery involving a stopped heart and a city of gears.",
                 "In a city where everyone is powered by clockwork, a detective must solve the murder of a man whose "
                 "heart stopped ticking.",
                 "Steampunk Mystery", "Man vs Machine", "fiction", "Third Person", "Past", now, now));

    const std::string folder_id = new_uuid_v4();
    TRY(conn.run("INSERT INTO nodes (id, book_id, parent_id, type, title, content, order_index, status, created_at, "
                 "updated_at)\n"
                 "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                 folder_id, book_id, null, node_type_text(NodeType::Folder), "Act 1: The Discovery", "", 0, "active",
                 now, now));

    constexpr std::string_view scene_sql =
        "INSERT INTO nodes (id, book_id, parent_id, type, title, content, order_index, word_count, status, "
        "created_at, updated_at)\n"
        "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
    const std::string shop_id = new_uuid_v4(), device_id = new_uuid_v4();
    TRY(conn.run(scene_sql, shop_id, book_id, folder_id, node_type_text(NodeType::Scene), "The Shop", first_scene_text,
                 0, 68, "draft", now, now));
    TRY(conn.run(scene_sql, device_id, book_id, folder_id, node_type_text(NodeType::Scene), "The Device",
                 second_scene_text, 1, 96, "draft", now, now));
    // The scenes' text is indexed as a save's would be, by the index repair that follows the start.
    TRY(operations::mark_index_pending(conn, shop_id));
    TRY(operations::mark_index_pending(conn, device_id));

    TRY(conn.run("INSERT INTO research_cards (id, project_id, title, query, content, source_urls, status, "
                 "created_at, updated_at)\n"
                 "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                 new_uuid_v4(), book_id, "Clockwork Mechanisms of the 19th Century", "clockwork history mechanics",
                 research_card_text, "[]", "canon", now, now));

    log::info(log_target, "Onboarding project seeded successfully.");
    return {};
}

Result<void> seed_default_settings(Connection& conn) {
    if (TRY(count(conn, "SELECT COUNT(*) FROM llm_settings WHERE id = 1")) > 0)
        return {};
    log::info(log_target, "Seeding default AI settings (Velmora Cloud)...");
    // nlohmann::json keeps members in sorted key order, which is the stored form of this row.
    const nlohmann::json config = {{"type", "Cloud"}, {"model", "velmora-auto"}};
    TRY(conn.run("INSERT INTO llm_settings (id, provider_type, config, updated_at)\n"
                 "         VALUES (1, ?1, ?2, CURRENT_TIMESTAMP)",
                 "cloud", config.dump()));
    return {};
}

} // namespace velmora::database::seed
