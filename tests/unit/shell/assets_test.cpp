/*
 * Tests how a request path is matched against a table of embedded files, which content type
 * follows a path's extension, and that the built UI's page shell is embedded. resolve_asset is
 * given a fixed four-entry table, so each case shows which file a request falls back to.
 */
#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include <array>

namespace quelmo::shell {
namespace {

// One byte shared by every entry: only the paths matter to the lookups.
const unsigned char kBytes[] = {'x'};
const std::array<EmbeddedFile, 4> kFiles{{
    {"/index.html", kBytes},
    {"/main-abc.js", kBytes},
    {"/about.html", kBytes},
    {"/docs/index.html", kBytes},
}};

// Traced against kFiles: "/about" has no exact entry and finds "/about.html"; "/docs" finds
// "/docs/index.html"; "/settings", "/", "" and "/missing.js" match neither and fall to
// "/index.html".
TEST(ResolveAsset, FallsBackInOrderToThePageShell) {
    struct Case {
        std::string_view request;
        std::string_view served;
    } cases[] = {
        {"/main-abc.js", "/main-abc.js"}, {"/about", "/about.html"}, {"/docs", "/docs/index.html"},
        {"/settings", "/index.html"},     {"/", "/index.html"},      {"", "/index.html"},
        {"/missing.js", "/index.html"},
    };
    for (const auto& c : cases) {
        auto asset = resolve_asset(c.request, kFiles);
        ASSERT_TRUE(asset) << c.request;
        EXPECT_EQ(asset->file->path, c.served) << c.request;
    }
}

TEST(ResolveAsset, NothingWithoutAPageShell) {
    const std::array<EmbeddedFile, 1> files{{{"/main.js", kBytes}}};
    // With no "/index.html" in the table the last fallback has nothing to serve, so the result is
    // empty.
    EXPECT_FALSE(resolve_asset("/settings", files));
}

TEST(ContentType, FollowsTheExtension) {
    EXPECT_EQ(content_type_for("/index.html"), "text/html");
    EXPECT_EQ(content_type_for("/main-abc.js"), "text/javascript");
    EXPECT_EQ(content_type_for("/styles-x.css"), "text/css");
    EXPECT_EQ(content_type_for("/media/icons-x.woff2"), "font/woff2");
    EXPECT_EQ(content_type_for("/assets/fonts/segment7/license.txt"), "text/plain");
    EXPECT_EQ(content_type_for("/assets/icon.png"), "image/png");
    // The dot in the folder name "a.dir" is not taken as an extension.
    EXPECT_EQ(content_type_for("/a.dir/noextension"), "application/octet-stream");
}

TEST(EmbeddedFiles, CarryTheBuiltUi) {
    auto index = resolve_asset("/", embedded_files());
    ASSERT_TRUE(index);
    const std::string_view html(reinterpret_cast<const char*>(index->file->bytes.data()), index->file->bytes.size());
    EXPECT_NE(html.find("<app-root></app-root>"), std::string_view::npos);
    EXPECT_NE(html.find("media=\"print\""), std::string_view::npos);
}

}  // namespace
}  // namespace quelmo::shell
