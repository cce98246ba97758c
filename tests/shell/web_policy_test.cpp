/*
 * Checks which addresses the main view may open itself, hand to the desktop or refuse, and what
 * the table of embedded assets returns for a path.
 */
#include "shell/asset_table.hpp"
#include "shell/web_policy.hpp"

#include <gtest/gtest.h>

using namespace velmora::shell;

TEST(WebPolicy, MainViewStaysOnItsOriginAndSendsLinksToTheDesktop) {
    // The host must match whole: "localhost.evil.example" merely begins with the allowed name, and
    // a port makes it another origin. Schemes are compared without regard to case, as the HTTP row
    // shows.
    const std::pair<const char*, Navigation> cases[] = {
        {"velmora://localhost/index.html", Navigation::Allow},
        {"velmora://localhost/assets/index-3f2a.js?x=1", Navigation::Allow},
        {"velmora://localhost", Navigation::Allow},
        {"velmora://localhost.evil.example/index.html", Navigation::Refuse},
        {"velmora://localhost:8080/index.html", Navigation::Refuse},
        {"velmora://other/index.html", Navigation::Refuse},
        {"https://example.org/page", Navigation::OpenExternally},
        {"HTTP://example.org/", Navigation::OpenExternally},
        {"mailto:help@velmora.app?subject=x", Navigation::OpenExternally},
        {"file:///etc/passwd", Navigation::Refuse},
        {"javascript:alert(1)", Navigation::Refuse},
        {"tel:+123", Navigation::Refuse},
        {"data:text/html,<b>x</b>", Navigation::Refuse},
        {"about:blank", Navigation::Refuse},
        {"not an address", Navigation::Refuse},
    };
    for (auto [url, expected] : cases)
        EXPECT_EQ(decide_navigation(url), expected) << url;
}

TEST(AssetTable, ServesEmbeddedFilesDecompressedWithTheirType) {
    AssetTable assets(embedded_assets());
    auto index = assets.find("/index.html");
    // The outer result is false when an asset cannot be unpacked; the inner one is empty when the
    // path is not in the table.
    ASSERT_TRUE(index);
    ASSERT_TRUE(*index);
    EXPECT_EQ((*index)->content_type, "text/html");
    EXPECT_NE((*index)->body.find("<div id=\"root\">"), std::string::npos);
    EXPECT_NE((*index)->body.find("/logo.svg"), std::string::npos);
    // Paths must match exactly: "/" does not stand for the index page, and the leading slash is
    // required.
    for (const char* missing : {"/", "/missing.js", "index.html", "/index.html/"}) {
        auto none = assets.find(missing);
        ASSERT_TRUE(none) << missing;
        EXPECT_FALSE(*none) << missing;
    }
    // The bytes are no valid compressed data, so a path that is in the table gives an error
    // instead of counting as missing.
    const unsigned char garbage[] = {1, 2, 3, 4};
    const EmbeddedAsset damaged[] = {{"/broken.js", garbage, sizeof garbage, 10}};
    EXPECT_FALSE(AssetTable(damaged).find("/broken.js"));

    // WOFF2 shows that case is ignored in the extension. In "/a.b/file" the dot belongs to the
    // directory, so the file counts as having no extension and gets the general binary type.
    const std::pair<const char*, const char*> types[] = {
        {"/assets/index-abc.js", "text/javascript"},
        {"/assets/index-abc.css", "text/css"},
        {"/logo.svg", "image/svg+xml"},
        {"/fonts/inter.WOFF2", "font/woff2"},
        {"/pdf.worker.mjs", "text/javascript"},
        {"/LICENSE", "application/octet-stream"},
        {"/a.b/file", "application/octet-stream"},
    };
    for (auto [path, type] : types)
        EXPECT_EQ(content_type_for(path), type) << path;
}
