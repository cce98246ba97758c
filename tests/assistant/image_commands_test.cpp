/*
 * Checks how portraits and book covers are prompted, generated, downloaded and stored, first on
 * the plain prompt builders and then through the commands. The command tests share a fixture whose
 * fake cloud is both image service and image host: a command sends its joined prompt to /ai/image,
 * downloads the address in the reply and stores the bytes with their metadata. Results are read
 * back through the get commands or from the requests the fakes recorded. The two helpers that ask
 * a language model go to the Ollama fake or the cloud fake, depending on the configured provider.
 */
#include "command_fixture.hpp"
#include "golden.hpp"

#include "assistant/image_download.hpp"
#include "assistant/image_prompts.hpp"
#include "assistant/prompts.hpp"
#include "cloud/api_client.hpp"

#include <chrono>
#include <future>

namespace velmora::testing {
namespace {

using assistant::book_description;
using assistant::cover_image_prompt;
using assistant::cover_metadata;
using assistant::expect_golden;
using assistant::image_metadata_json;
using assistant::portrait_description;
using assistant::portrait_image_prompt;

TEST(ImagePrompts, PortraitAndCoverPromptsJoinThePiecesAsTheyAre) {
    // Without a profile the description is empty, but the space that joins it to the prompt
    // remains, hence "A sailor ." with a gap before the full stop.
    EXPECT_EQ(portrait_image_prompt("A sailor", portrait_description(std::nullopt), "Ink"),
              "A sailor . Style: Ink. High quality, detailed character portrait, centered, neutral background.");
    // Once a profile exists both labels are written, so a missing personality leaves "Personality:
    // ." instead of dropping the sentence.
    database::CharacterProfile appearance_only{.node_id = "n", .appearance = "Tall, grey-eyed"};
    EXPECT_EQ(portrait_description(appearance_only), "Character Appearance: Tall, grey-eyed. Personality: .");
    database::CharacterProfile both{.node_id = "n", .personality = "Wry", .appearance = "Short"};
    EXPECT_EQ(portrait_description(both), "Character Appearance: Short. Personality: Wry.");

    // 199 ASCII characters, then a two-byte character as the 200th, then 50 more: the cut keeps it whole.
    database::Book book{.id = "b", .title = "Salt"};
    // In UTF-8 this is 199 + 2 + 50 = 251 bytes but 250 characters, so a limit counted in bytes
    // and one counted in characters give different results.
    book.description = std::string(199, 'd') + "é" + std::string(50, 'z');
    // The limit is 200 characters: the 199 d's and the whole é stay, which is 201 bytes, and the
    // 50 z's are dropped. The full stop after é comes from the description's own template.
    EXPECT_EQ(book_description(book), "Title: Salt. Genre: . Theme: . Description: " + std::string(199, 'd') + "é.");
    EXPECT_EQ(cover_image_prompt("Waves", book_description(book), ""),
              "Waves " + book_description(book) +
                  ". Style: . High quality, professional book cover design, typography text.");

    // The cover prompt's metadata keeps the whole description; absent fields leave their labels bare.
    EXPECT_EQ(cover_metadata(database::Book{.id = "b", .title = "Salt"}),
              "Title: Salt\nGenre: \nTheme: \nDescription: ");
    // The 251 added bytes are the uncut description, 199 + 2 + 50, in contrast to the shortened
    // one in the image prompt.
    EXPECT_EQ(cover_metadata(book).size(), std::string("Title: Salt\nGenre: \nTheme: \nDescription: ").size() + 251);

    // Quotes inside the prompt are escaped, and an empty style is still written as an empty
    // string, so both keys are present.
    EXPECT_EQ(image_metadata_json("a \"storm\"", ""), R"({"prompt":"a \"storm\"","style_preset":""})");
    // Pins the length of the fixed instruction in bytes, so an edit that changes its length must
    // also change this number.
    EXPECT_EQ(assistant::prompts::style_instruction.size(), 151u);
}

// Gives each test a fresh book with one character, a signed-in session and a fake cloud; the model
// provider starts as Ollama.
class ImageCommands : public AssistantTest {
protected:
    // The base set-up runs first because the lines after it change the services. The same token
    // goes to the session and to the fake, since image requests are refused without it, and the
    // book is created before the character that belongs to it.
    void SetUp() override {
        AssistantTest::SetUp();
        services.endpoints().cloud = cloud.base();
        services->api = cloud::APIClient(cloud.base());
        services->allow_loopback_fetch = true; // the image host is the cloud's loopback fake
        services->auth->set_jwt("session-1");
        cloud.accept_token("session-1");
        book = new_book("The Harbour");
        character = new_node(book, "character", "Mara");
        use_ollama();
    }

    json::ordered portrait_args(const std::string& prompt = "A sailor", const std::string& style = "Ink") {
        return {{"nodeId", character}, {"prompt", prompt}, {"style", style}};
    }
    json::ordered cover_args(const std::string& prompt = "Waves", const std::string& style = "Oil") {
        return {{"bookId", book}, {"prompt", prompt}, {"style", style}};
    }
    // Builds the form in which the get commands return image data: an array of numbers. Reading
    // through unsigned char keeps each value in 0 to 255; byte 0x89 becomes 137, where a signed
    // char would give -119.
    static json::ordered bytes_json(const std::string& bytes) {
        json::ordered out = json::ordered::array();
        for (unsigned char byte : bytes)
            out.push_back(int(byte));
        return out;
    }
    // Takes the prompt from the newest image request, so a test that draws twice sees the second
    // prompt. With no request yet it returns an empty string.
    std::string last_image_prompt() {
        auto sent = cloud.requests_to("/ai/image");
        return sent.empty() ? "" : json::parse(sent.back().body)->at("prompt").get<std::string>();
    }

    // Serves /ai/image as well as the files under /files/, so its request log shows which headers
    // went to the service and which to the image host.
    FakeCloud cloud;
    std::string book, character;
};

TEST_F(ImageCommands, PortraitIsDrawnDownloadedAndStoredWithItsMetadata) {
    auto url = ok("generate_character_image", portrait_args("A sailor", ""));
    EXPECT_EQ(url, cloud.base() + "/files/a.png");
    EXPECT_EQ(last_image_prompt(),
              "A sailor . Style: . High quality, detailed character portrait, centered, neutral background.");
    EXPECT_EQ(cloud.requests_to("/ai/image").back().header("authorization"), "Bearer session-1");
    // The image host is not our API: the session token stays at home.
    EXPECT_EQ(cloud.requests_to("/files/a.png").back().header("authorization"), "");

    // The store created the profile with only the image and its metadata.
    auto profile = ok("get_character_profile", {{"nodeId", character}});
    EXPECT_EQ(profile["image_data"], bytes_json(FakeCloud::image_bytes()));
    // The stored prompt is the text the user gave, not the longer joined prompt that was sent to
    // the service.
    EXPECT_EQ(profile["image_metadata"], R"({"prompt":"A sailor","style_preset":""})");
    EXPECT_TRUE(profile["personality"].is_null());

    // A later portrait replaces the image; the profile's texts stay and reach the prompt.
    ok("update_character_profile", {{"nodeId", character}, {"personality", "Wry"}, {"appearance", "Short"}});
    cloud.image_reply(FakeCloud::ImageReply::Url, "moved.png"); // a redirect within http is followed
    // The command returns the address the service gave, not the one the redirect led to.
    EXPECT_EQ(ok("generate_character_image", portrait_args("Again", "Ink")), cloud.base() + "/files/moved.png");
    // The double full stop after "Wry" is expected: one ends the profile description, the other
    // starts the template's ". Style:" part.
    EXPECT_EQ(last_image_prompt(), "Again Character Appearance: Short. Personality: Wry.. Style: Ink. High quality, "
                                   "detailed character portrait, centered, neutral background.");
    profile = ok("get_character_profile", {{"nodeId", character}});
    EXPECT_EQ(profile["personality"], "Wry");
    EXPECT_EQ(profile["image_metadata"], R"({"prompt":"Again","style_preset":"Ink"})");
}

TEST_F(ImageCommands, CoverIsDrawnFromTheBookAndStored) {
    ok("update_book_metadata",
       {{"bookId", book}, {"title", "The Harbour"}, {"genre", "Noir"}, {"theme", "Tides"}, {"description", "Fog."}});
    EXPECT_EQ(ok("generate_book_cover", cover_args()), cloud.base() + "/files/a.png");
    // Three full stops follow "Fog": one from the description text itself, one that closes the
    // book description and one from the ". Style:" part.
    EXPECT_EQ(last_image_prompt(), "Waves Title: The Harbour. Genre: Noir. Theme: Tides. Description: Fog... Style: "
                                   "Oil. High quality, professional book cover design, typography text.");
    auto cover = ok("get_book_cover", {{"bookId", book}});
    EXPECT_EQ(cover["image_data"], bytes_json(FakeCloud::image_bytes()));
    EXPECT_EQ(cover["image_metadata"], R"({"prompt":"Waves","style_preset":"Oil"})");

    EXPECT_EQ(error("generate_book_cover", {{"bookId", new_uuid_v4()}, {"prompt", "p"}, {"style", "s"}}),
              "Query returned no rows");
    // This comes last because from here on both drawing commands fail with the lock error.
    poison_lock();
    EXPECT_EQ(error("generate_book_cover", cover_args()), "poisoned lock: another task failed inside");
    EXPECT_EQ(error("generate_character_image", portrait_args()), "poisoned lock: another task failed inside");
}

// Every failure of the image service or the download keeps the earlier portrait and cover.
TEST_F(ImageCommands, FailuresStoreNothingAndKeepTheEarlierImages) {
    ok("generate_character_image", portrait_args("First", "Ink"));
    ok("generate_book_cover", cover_args("First", "Oil"));
    // Whole replies are kept, so the comparison at the end covers the image, its metadata and the
    // profile's other fields together.
    const auto portrait = ok("get_character_profile", {{"nodeId", character}});
    const auto cover = ok("get_book_cover", {{"bookId", book}});

    // The limit is 10 * 1024 * 1024 = 10485760 bytes.
    const std::string too_large = "Failed to download generated image: the image is larger than 10485760 bytes";
    const std::string not_web = "Failed to download generated image: only http and https addresses can be downloaded";
    auto unreachable = [](const std::string& address) {
        return "Failed to download generated image: error sending request: " + address +
               " is an address of this machine or of a private network, which outside content may not reach";
    };
    struct Case {
        FakeCloud::ImageReply reply;
        std::string file;
        std::string expected; // the whole message, or its start when it ends in "…"
    };
    // The first rows fail at the image service and name no file; the Url rows get a usable reply
    // and fail while the file is fetched. The last three lead to a private, a link-local and an
    // IPv4-mapped private address, which must be refused in the mapped spelling too.
    const Case cases[] = {
        {FakeCloud::ImageReply::EmptyList, "", "No image returned from generation service."},
        {FakeCloud::ImageReply::EmptyUrl, "", "Failed to allow image generation"},
        {FakeCloud::ImageReply::Busy, "", "Generation failed: busy"},
        {FakeCloud::ImageReply::NotJson, "", "Invalid response: …"},
        {FakeCloud::ImageReply::Url, "missing.png", "Failed to download generated image: HTTP 404 Not Found"},
        {FakeCloud::ImageReply::Url, "huge.png", too_large},
        {FakeCloud::ImageReply::Url, "huge-chunked.png", too_large},
        {FakeCloud::ImageReply::Url, "broken.png", "Failed to read image bytes: …"},
        {FakeCloud::ImageReply::Url, "to-file.png", not_web},
        {FakeCloud::ImageReply::Url, "to-ftp.png", not_web},
        {FakeCloud::ImageReply::Url, "loop.png", "Failed to download generated image: more than 10 redirects"},
        {FakeCloud::ImageReply::Url, "page.png",
         "Failed to download generated image: the file is not a PNG, JPEG, GIF or WebP image"},
        {FakeCloud::ImageReply::Url, "to-private.png", unreachable("10.0.0.7")},
        {FakeCloud::ImageReply::Url, "to-link-local.png", unreachable("169.254.169.254")},
        {FakeCloud::ImageReply::Url, "to-mapped.png", unreachable("::ffff:192.168.1.1")},
    };
    // The ellipsis takes several bytes in UTF-8, so its own size is subtracted rather than 1:
    // "Invalid response: …" is compared as the 18-character start "Invalid response: ".
    auto matches = [](const std::string& message, const std::string& expected) {
        if (expected.ends_with("…"))
            return message.starts_with(expected.substr(0, expected.size() - std::string("…").size()));
        return message == expected;
    };
    for (const auto& [reply, file, expected] : cases) {
        // The reply stays set for both commands of a row, so portrait and cover must report the
        // same failure. Rows without a file fall back to a.png.
        cloud.image_reply(reply, file.empty() ? "a.png" : file);
        auto portrait_error = error("generate_character_image", portrait_args("Second", "Ink"));
        EXPECT_TRUE(matches(portrait_error, expected)) << file << ": " << portrait_error;
        auto cover_error = error("generate_book_cover", cover_args("Second", "Oil"));
        EXPECT_TRUE(matches(cover_error, expected)) << file << ": " << cover_error;
    }
    // The loop was followed ten times after the first request, then given up.
    cloud.clear_requests();
    cloud.image_reply(FakeCloud::ImageReply::Url, "loop.png");
    error("generate_book_cover", cover_args());
    // The count holds only because the log was cleared before this call: the table above had
    // already run loop.png once for the portrait and once for the cover.
    EXPECT_EQ(cloud.requests_to("/files/loop.png").size(), 11u);

    // An address the service itself answers with another scheme is never opened.
    for (const std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/files/a.png", "FILE:/x"}) {
        // The scripted reply hands out the address directly, so here the first address is checked
        // and not a redirect target. "FILE:/x" shows that upper case and missing slashes do not
        // get a scheme past the check.
        cloud.script("POST", "/ai/image", {Reply::json(json::ordered{{"images", {{{"url", url}}}}}.dump())});
        EXPECT_EQ(error("generate_book_cover", cover_args()), not_web) << url;
    }

    // Without the tests' allowance, the image host on this machine is refused too.
    services->allow_loopback_fetch = false;
    cloud.script("POST", "/ai/image", {});
    cloud.image_reply(FakeCloud::ImageReply::Url, "a.png");
    // The same host delivered the first images of this test; only the changed setting makes it
    // refused.
    EXPECT_EQ(error("generate_book_cover", cover_args()), unreachable("127.0.0.1"));

    EXPECT_EQ(ok("get_character_profile", {{"nodeId", character}}), portrait);
    EXPECT_EQ(ok("get_book_cover", {{"bookId", book}}), cover);
}

// The request is still sent after logout, just without the header. The fake's refusal body becomes
// the error message, and no download follows.
TEST_F(ImageCommands, WithoutASessionTheImageRequestCarriesNoAuthorization) {
    services->auth->logout();
    EXPECT_EQ(error("generate_book_cover", cover_args()), R"(Generation failed: {"error":"unauthorized"})");
    EXPECT_EQ(cloud.requests_to("/ai/image").back().header("authorization"), "");
    EXPECT_TRUE(cloud.requests_to("/files/a.png").empty());
}

// The lock is free while the image downloads: another command can read the database meanwhile.
TEST_F(ImageCommands, TheDownloadDoesNotHoldTheDatabaseLock) {
    // The file reply is held at this gate, which keeps the drawing command in the middle of its
    // download until the test opens it.
    auto gate = std::make_shared<Gate>();
    Reply held = Reply::stream({FakeCloud::image_bytes()}, "image/png");
    held.gate = gate;
    cloud.script("GET", "/files/a.png", {held});
    auto pending = std::async(std::launch::async, [&] { return call("generate_book_cover", cover_args()); });
    // Seeing the file request proves that the command has reached the download; reading earlier
    // could succeed before the phase under test.
    while (cloud.requests_to("/files/a.png").empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto read = std::async(std::launch::async, [&] { return call("get_book_cover", {{"bookId", book}}); });
    // If the lock were held, the read could not finish while the gate is shut and this wait would
    // time out. EXPECT carries on after a failure, so the gate still opens; leaving early would
    // block in the destructors of the futures, which wait for their threads.
    EXPECT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    gate->open();
    EXPECT_TRUE(pending.get().ok);
}

TEST_F(ImageCommands, CoverPromptAsksTheModelWithTheBooksMetadataAndLanguage) {
    // The "{}" in the description has to reach the prompt as plain text and not act as a format
    // placeholder; the golden file shows the result.
    ok("update_book_metadata", {{"bookId", book},
                                {"title", "The Harbour"},
                                {"genre", "Noir"},
                                {"description", "A fog-bound port town and the \"{}\" it keeps."},
                                {"language", "German"}});
    // Only the surrounding whitespace goes. The quotes stay because they enclose just the first
    // part of the reply.
    ollama.reply_with({"\n\n  \"Misty harbour at dusk\", oil on canvas  \n"});
    EXPECT_EQ(ok("ai_suggest_cover_prompt", {{"bookId", book}}), "\"Misty harbour at dusk\", oil on canvas");
    expect_golden("cover_prompt", last_prompt());

    EXPECT_EQ(error("ai_suggest_cover_prompt", {{"bookId", new_uuid_v4()}}), "Query returned no rows");
    // The cloud service is asked on its knowledge path.
    use_provider({{"type", "Cloud"}, {"model", "velmora-pro"}});
    cloud.reply_with({"A prompt."});
    EXPECT_EQ(ok("ai_suggest_cover_prompt", {{"bookId", book}}), "A prompt.");
    EXPECT_EQ(cloud.requests().back().path, "/ai/knowledge");
}

TEST_F(ImageCommands, StyleGuessSendsTheImageWithTheFixedInstruction) {
    ollama.reply_with({"  Watercolour with soft rim light.\n"});
    EXPECT_EQ(ok("ai_guess_style_from_image", {{"bookId", book}, {"imageData", "aGVsbG8="}}),
              "Watercolour with soft rim light.");
    expect_golden("style_guess", last_prompt());
    // The image travels in the request's images array, apart from the prompt text that the golden
    // file covers.
    EXPECT_EQ(json::parse(ollama.requests().back().body)->at("images"), json::ordered::array({"aGVsbG8="}));

    const std::string no_image = "No image data provided for style guessing";
    // A missing image and an empty one give the same error.
    EXPECT_EQ(error("ai_guess_style_from_image", {{"bookId", book}}), no_image);
    EXPECT_EQ(error("ai_guess_style_from_image", {{"bookId", book}, {"imageData", ""}}), no_image);

    use_provider({{"type", "Cloud"}, {"model", "velmora-pro"}});
    cloud.reply_with({"Ink."});
    EXPECT_EQ(ok("ai_guess_style_from_image", {{"bookId", book}, {"imageData", "aGVsbG8="}}), "Ink.");
    // The style guess uses the chat path, unlike the cover prompt, which goes to /ai/knowledge.
    EXPECT_EQ(cloud.requests().back().path, "/ai/chat");
}

TEST_F(ImageCommands, ModelHelpersCheckTheProviderFirst) {
    // An unknown provider type must be reported although the style call below also lacks its
    // image, which fixes the order of the two checks.
    exec("UPDATE llm_settings SET config = ?1 WHERE id = 1", "{\"type\":\"Nope\"}");
    const std::string bad = "Invalid provider config: unknown variant `Nope`";
    EXPECT_TRUE(error("ai_guess_style_from_image", {{"bookId", book}}).starts_with(bad));
    EXPECT_TRUE(error("ai_suggest_cover_prompt", {{"bookId", book}}).starts_with(bad));
    // With the settings row gone the error changes from an invalid provider to none configured.
    exec("DELETE FROM llm_settings");
    // Without a provider the image's absence is not even looked at.
    const std::string none = "No LLM provider configured. Please configure in settings.";
    EXPECT_EQ(error("ai_guess_style_from_image", {{"bookId", book}}), none);
    EXPECT_EQ(error("ai_suggest_cover_prompt", {{"bookId", book}}), none);
    EXPECT_TRUE(ollama.requests().empty());
}

} // namespace
} // namespace velmora::testing
