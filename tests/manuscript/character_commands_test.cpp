/*
 * Tests characters and settings: their creation, profiles, portraits and tags, and the note that
 * makes a character's profile searchable. A profile save writes the database and then rewrites the
 * note in the vector table, next to any rows made from the node's own content. Most tests
 * therefore save through a command and compare both stores. The fake embedder can be made to fail,
 * which shows what is kept when indexing breaks off.
 */
#include "fixture.hpp"

using namespace velmora;
using velmora::testing::ManuscriptTest;

namespace {

using CharacterCommands = ManuscriptTest;

TEST_F(CharacterCommands, CreatePlacesAfterTheSameTypeWithAProfile) {
    auto book = new_book();
    // A title of blanks is stored as given, neither trimmed nor refused.
    auto first = ok("create_character", {{"bookId", book}, {"title", "  "}}).get<std::string>();
    EXPECT_EQ(ok("get_node", {{"nodeId", first}})["title"], "  ");
    EXPECT_EQ(ok("get_node", {{"nodeId", first}})["order_index"], 0);
    // The gap tells apart the possible rules for the next position. The highest index of the same
    // type plus one gives 6; a count of characters would give 1, and including the chapter at 40
    // would give 41.
    exec("UPDATE nodes SET order_index = 5 WHERE id = ?1", first);
    new_node(book, "chapter", "Chapter", 40);
    auto second = ok("create_character", {{"bookId", book}, {"title", "Mira"}}).get<std::string>();
    EXPECT_EQ(ok("get_node", {{"nodeId", second}})["order_index"], 6);
    auto setting = ok("create_setting", {{"bookId", book}, {"title", "Town"}}).get<std::string>();
    // No setting existed yet, so the first one starts at 0 despite the characters and the chapter.
    EXPECT_EQ(ok("get_node", {{"nodeId", setting}})["order_index"], 0);

    // The profile row is made together with the node, so it can be read at once with its fields
    // null.
    EXPECT_EQ(ok("get_character_profile", {{"nodeId", second}}).dump(),
              R"({"node_id":")" + second +
                  R"(","goals":null,"personality":null,"appearance":null,"allies":null,"enemies":null,)"
                  R"("image_data":null,"image_metadata":null})");
    EXPECT_EQ(ok("get_setting_profile", {{"nodeId", setting}}).dump(),
              R"({"node_id":")" + setting + R"(","setting_type":null,"details":null})");
    // Asking for the wrong kind of profile, or for an unknown node, gives null and not an error.
    EXPECT_TRUE(ok("get_character_profile", {{"nodeId", setting}}).is_null());
    EXPECT_TRUE(ok("get_setting_profile", {{"nodeId", new_uuid_v4()}}).is_null());
    EXPECT_EQ(error("create_character", {{"bookId", new_uuid_v4()}, {"title", "X"}}), "FOREIGN KEY constraint failed");
}

TEST_F(CharacterCommands, ProfileNoteFollowsTheStoredProfile) {
    auto book = new_book();
    auto mira = ok("create_character", {{"bookId", book}, {"title", "Mira"}}).get<std::string>();

    ok("update_character_profile", {{"nodeId", mira}, {"goals", "Find the crown"}});
    auto rows = rows_of(mira);
    ASSERT_EQ(rows.size(), 1u);
    // The note opens with the name, then gives each filled field under its label, followed by a
    // blank line.
    EXPECT_EQ(rows[0].text, "Character: Mira\n\nGoals: Find the crown\n\n");
    EXPECT_EQ(rows[0].chunk_index, 0);
    EXPECT_EQ(rows[0].book_id, book);

    // A later save of other fields: the note holds every stored field (personality before goals),
    // values untrimmed, blanks left out, and it replaces the earlier note instead of adding to it.
    ok("update_character_profile", {{"nodeId", mira}, {"personality", " bold "}, {"enemies", "   "}});
    // The same save is repeated on purpose: a note that was added instead of replaced would show
    // up as a second row.
    ok("update_character_profile", {{"nodeId", mira}, {"personality", " bold "}, {"enemies", "   "}});
    rows = rows_of(mira);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, "Character: Mira\n\nPersonality:  bold \n\nGoals: Find the crown\n\n");
    auto profile = ok("get_character_profile", {{"nodeId", mira}});
    // Goals were not sent in the later saves and stay as stored, so a missing field means
    // unchanged. The blank enemies value is stored too, although the note skips it.
    EXPECT_EQ(profile["goals"], "Find the crown");
    EXPECT_EQ(profile["enemies"], "   ");

    // Emptied fields: the note goes with them.
    ok("update_character_profile", {{"nodeId", mira}, {"personality", ""}, {"goals", " "}});
    // Enemies still holds only spaces, which does not count as content, so no field is left to
    // write a note from.
    EXPECT_TRUE(rows_of(mira).empty());

    // A long profile makes several pieces.
    ok("update_character_profile", {{"nodeId", mira}, {"appearance", std::string(2500, 'a')}});
    rows = rows_of(mira);
    // The text is too long for one piece; the pieces are numbered from 0 within the note.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].chunk_index, 1);
}

TEST_F(CharacterCommands, NoteAndContentRowsOfACharacterLiveSideBySide) {
    auto book = new_book();
    auto mira = ok("create_character", {{"bookId", book}, {"title", "Mira"}}).get<std::string>();
    ok("update_character_profile", {{"nodeId", mira}, {"allies", "Tom"}});
    ok("update_node_content", {{"nodeId", mira}, {"content", "<p>Met at the docks</p>"}});
    // Saving the profile again must replace only the note and leave the row made from the content.
    ok("update_character_profile", {{"nodeId", mira}, {"allies", "Tom and Ann"}});
    std::vector<std::string> texts;
    for (const auto& row : rows_of(mira))
        texts.push_back(row.text);
    // Rows come back in the order written. The note was saved first, but its replacement is a new
    // row, so it now follows the content.
    EXPECT_EQ(texts, (std::vector<std::string>{"Met at the docks", "Character: Mira\n\nAllies: Tom and Ann\n\n"}));
}

// The note carries the character's name, so a rename rebuilds it; other nodes' rows stay as they are.
TEST_F(CharacterCommands, RenamingACharacterRenamesItsNote) {
    auto book = new_book();
    auto mira = ok("create_character", {{"bookId", book}, {"title", "Mira"}}).get<std::string>();
    ok("update_node_content", {{"nodeId", mira}, {"content", "<p>Met at the docks</p>"}});
    ok("update_character_profile", {{"nodeId", mira}, {"goals", "Find the crown"}});
    auto chapter = new_node(book, "chapter", "One");
    ok("update_node_content", {{"nodeId", chapter}, {"content", "<p>Mira sails.</p>"}});
    // Taken after the setup, so the difference further down counts only what the renames cause.
    auto requests = embedder->requests();
    // Whether the next start would still rebuild the character's rows.
    auto unsettled = [&] {
        // A node counts as unsettled when it has a pending mark that this session has not settled.
        // The settled table is temporary and so visible only to the connection that made it, which
        // is why the query goes through the services' own connection. The count is cast because
        // column_text reads text.
        return column_text("SELECT CAST(COUNT(*) AS TEXT) FROM index_pending WHERE node_id = ?1 AND node_id NOT IN "
                           "(SELECT node_id FROM temp.index_settled)",
                           mira);
    };

    // The spaces around the new title do not reach the note, which expects "Mira Vale".
    ok("update_node_title", {{"nodeId", mira}, {"title", " Mira Vale "}});
    ok("update_node_title", {{"nodeId", chapter}, {"title", "The First"}});
    // The rebuild can still be running in the pool after the command has answered, so the rows are
    // read only once the pool is idle.
    pool->wait_idle();
    std::vector<std::string> texts;
    for (const auto& row : rows_of(mira))
        texts.push_back(row.text);
    EXPECT_EQ(texts,
              (std::vector<std::string>{"Met at the docks", "Character: Mira Vale\n\nGoals: Find the crown\n\n"}));
    // Two renames cost one embedding request, the one for the note. The character's content row
    // and the renamed chapter do not contain the title and are not embedded again.
    EXPECT_EQ(embedder->requests(), requests + 1);
    EXPECT_EQ(rows_of(chapter).size(), 1u);
    EXPECT_EQ(unsettled(), "0");

    // The model down: the title is stored and the mark left for the next start.
    embedder->set_failure("model broke");
    // The rename still succeeds, since rebuilding the note is not part of its answer.
    ok("update_node_title", {{"nodeId", mira}, {"title", "Mira"}});
    pool->wait_idle();
    EXPECT_EQ(ok("get_node", {{"nodeId", mira}})["title"], "Mira");
    // The failed rebuild did not settle the node, so its pending mark still counts.
    EXPECT_EQ(unsettled(), "1");
}

TEST_F(CharacterCommands, ProfileFailures) {
    auto book = new_book();
    EXPECT_EQ(error("update_character_profile", {{"nodeId", new_uuid_v4()}, {"goals", "g"}}),
              "FOREIGN KEY constraint failed");
    // The failed save left nothing in the vector table either.
    EXPECT_TRUE(vector_rows().empty());

    // Only characters carry a profile: a chapter keeps its own rows and gets none.
    auto chapter = new_node(book, "chapter", "C");
    ok("update_node_content", {{"nodeId", chapter}, {"content", "<p>chapter text</p>"}});
    EXPECT_EQ(error("update_character_profile", {{"nodeId", chapter}, {"goals", "g"}}),
              "Validation Error: the node is not a character");
    EXPECT_EQ(error("upload_character_image", {{"nodeId", chapter}, {"imageData", {1, 2}}}),
              "Validation Error: the node is not a character");
    EXPECT_TRUE(ok("get_character_profile", {{"nodeId", chapter}}).is_null());
    ASSERT_EQ(rows_of(chapter).size(), 1u);
    // The refused calls did not touch the row made from the chapter's text.
    EXPECT_EQ(rows_of(chapter)[0].text, "chapter text");

    auto mira = ok("create_character", {{"bookId", book}, {"title", "Mira"}}).get<std::string>();
    embedder->set_failure("model broke");
    // Unlike a rename, a profile save reports the failure of the embedder. The profile is stored
    // before the note is built, so the new goals are there even though the command failed.
    EXPECT_EQ(error("update_character_profile", {{"nodeId", mira}, {"goals", "g"}}), "model broke");
    EXPECT_EQ(ok("get_character_profile", {{"nodeId", mira}})["goals"], "g");
}

TEST_F(CharacterCommands, PortraitUploadLimitKeepsTextsAndMetadata) {
    auto book = new_book();
    auto mira = ok("create_character", {{"bookId", book}, {"title", "Mira"}}).get<std::string>();
    ok("update_character_profile", {{"nodeId", mira}, {"goals", "g"}, {"imageData", {9}}});
    // Values set directly, so the test can tell that the upload keeps the metadata but renews the
    // timestamp.
    exec("UPDATE character_profiles SET image_metadata = 'm', updated_at = '2000-01-01' WHERE node_id = ?1", mira);
    // Again the limit itself passes: 5 * 1024 * 1024 = 5,242,880 bytes, with one more refused.
    std::vector<int> image(5'242'880, 1);
    ok("upload_character_image", {{"nodeId", mira}, {"imageData", image}});
    image.push_back(1);
    EXPECT_EQ(error("upload_character_image", {{"nodeId", mira}, {"imageData", image}}),
              "Image too large. Max size is 5MB.");
    auto profile = ok("get_character_profile", {{"nodeId", mira}});
    // Still the size of the accepted image, so the refused one replaced nothing.
    EXPECT_EQ(profile["image_data"].size(), 5'242'880u);
    EXPECT_EQ(profile["goals"], "g");
    EXPECT_EQ(profile["image_metadata"], "m");
    EXPECT_NE(column_text("SELECT updated_at FROM character_profiles WHERE node_id = ?1", mira), "2000-01-01");
    EXPECT_EQ(error("upload_character_image", {{"nodeId", mira}}),
              "invalid args `imageData` for command `upload_character_image`: command upload_character_image missing "
              "required key imageData");
}

TEST_F(CharacterCommands, SettingProfilesAndTheirTags) {
    auto book = new_book();
    auto a = ok("create_setting", {{"bookId", book}, {"title", "A"}, {"settingType", "City"}}).get<std::string>();
    auto b = ok("create_setting", {{"bookId", book}, {"title", "B"}, {"settingType", "City"}}).get<std::string>();
    auto c = ok("create_setting", {{"bookId", book}, {"title", "C"}, {"settingType", "Weapon"}}).get<std::string>();
    // Differs from the first two only in case, to show whether types are matched exactly.
    auto d = ok("create_setting", {{"bookId", book}, {"title", "D"}, {"settingType", "city"}}).get<std::string>();
    // This tag exists before the migration, which has to link it and not create a second one of
    // the same name.
    auto city = ok("create_tag", {{"bookId", book}, {"name", "City"}}).get<std::string>();

    // The second run must add neither tags nor links.
    for (int run = 0; run < 2; ++run)
        ok("migrate_setting_types_to_tags", {{"bookId", book}});
    auto tags = ok("get_tags", {{"bookId", book}});
    // Four settings give three tags: the existing City shared by two, and new ones for Weapon and
    // city. Capitals sort before small letters, so city comes last.
    ASSERT_EQ(tags.size(), 3u);
    EXPECT_EQ(tags[0]["id"], city);
    EXPECT_EQ(tags[1]["name"], "Weapon");
    EXPECT_TRUE(tags[1]["color"].is_null());
    EXPECT_EQ(tags[2]["name"], "city");
    for (const auto& [node, name] :
         std::vector<std::pair<std::string, std::string>>{{a, "City"}, {b, "City"}, {c, "Weapon"}, {d, "city"}}) {
        auto linked = ok("get_tags_for_node", {{"nodeId", node}});
        // Exactly one link per setting, even after two runs.
        ASSERT_EQ(linked.size(), 1u);
        EXPECT_EQ(linked[0]["name"], name);
    }

    ok("update_setting_profile", {{"nodeId", a}, {"details", "walls"}});
    // Only details were sent and the type became null: this update clears what is missing, whereas
    // the character profile update keeps it.
    EXPECT_EQ(ok("get_setting_profile", {{"nodeId", a}}).dump(),
              R"({"node_id":")" + a + R"(","setting_type":null,"details":"walls"})");
    // A node without a setting profile gets none.
    auto chapter = new_node(book, "chapter", "Ch");
    // The call succeeds without creating a row, where the character command refuses a node of the
    // wrong type.
    ok("update_setting_profile", {{"nodeId", chapter}, {"settingType", "x"}});
    EXPECT_TRUE(ok("get_setting_profile", {{"nodeId", chapter}}).is_null());
}

} // namespace
