/*
 * Feeds HTML fragments to sanitize_html and compares the returned string with the exact markup
 * expected. One table of named inputs runs as a parameterised suite, one test per row; the other
 * tests loop over local tables, so they print the input or address with a failure to tell the rows
 * apart. The checks cover dropped elements and attributes, repair of broken markup, URL schemes,
 * stability when output is fed back in, and nesting far beyond the parser's bound on a thread with
 * a small stack. No state passes from one test to the next.
 */
#include "common/html.hpp"
#include "manuscript/html_sanitizer.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

using velmora::manuscript::sanitize_html;

namespace {

// The name becomes part of the test's name through the generator at the end of the suite, so it
// must be unique and hold only letters, digits and underscores.
struct Case {
    const char* name;
    const char* input;
    const char* expected;
};

class SanitizeAttack : public ::testing::TestWithParam<Case> {};

// The whole string is compared, so a harmless change such as reordered attributes or different
// escaping fails here too, not just a surviving script.
TEST_P(SanitizeAttack, LeavesNothingThatCanAct) {
    EXPECT_EQ(sanitize_html(GetParam().input), GetParam().expected);
}

// A refused address removes only its attribute: the link stays and still gains its rel. Two rows
// are worth tracing. In doubled_brackets the first < is plain text because no tag name follows it,
// the script element swallows everything up to its end tag, and the remaining /script> is text,
// which gives &lt;/script&gt;. In nested_script_split the tag name runs on to the first >, so an
// unknown element is dropped, ipt>alert(1) is left as text and the stray end tag vanishes.
INSTANTIATE_TEST_SUITE_P(
    Vectors, SanitizeAttack,
    ::testing::Values(
        Case{"script", "<p>a<script>alert(1)</script>b</p>", "<p>ab</p>"},
        Case{"style", "<style>p{color:red}</style><p>x</p>", "<p>x</p>"},
        Case{"event_handlers", "<p onclick=\"x()\" onmouseover='y'>t</p><img src=x onerror=alert(1)>",
             "<p>t</p><img src=\"x\">"},
        Case{"javascript_href", "<a href=\"javascript:alert(1)\">l</a>", "<a rel=\"noopener noreferrer\">l</a>"},
        Case{"scheme_case_and_space", "<a href=\"  JaVaScRiPt:alert(1)\">l</a>",
             "<a rel=\"noopener noreferrer\">l</a>"},
        Case{"tab_inside_scheme", "<a href=\"java&#x09;script:alert(1)\">l</a>",
             "<a rel=\"noopener noreferrer\">l</a>"},
        Case{"newline_inside_scheme", "<a href=\"java\nscript:alert(1)\">l</a>",
             "<a rel=\"noopener noreferrer\">l</a>"},
        Case{"entity_colon", "<a href=\"javascript&colon;alert(1)\">l</a>", "<a rel=\"noopener noreferrer\">l</a>"},
        Case{"numeric_reference_scheme", "<a href=\"&#106;avascript:alert(1)\">l</a>",
             "<a rel=\"noopener noreferrer\">l</a>"},
        Case{"srcset_and_encoded_src", "<img src=\"&#x6A;avascript:x\" srcset=\"javascript:y\">", "<img>"},
        Case{"doubled_brackets", "<<script>script>alert(1)<</script>/script>", "&lt;/script&gt;"},
        Case{"vbscript", "<a href=\"vbscript:msgbox\">l</a>", "<a rel=\"noopener noreferrer\">l</a>"},
        Case{"data_image", "<img src=\"data:image/png;base64,AAAA\" alt=\"a\">", "<img alt=\"a\">"},
        Case{"blockquote_cite", "<blockquote cite=\"javascript:x\">q</blockquote>", "<blockquote>q</blockquote>"},
        Case{"iframe_object_embed", "<iframe src=\"http://e\"></iframe><object data=\"x\"></object><embed src=x>", ""},
        Case{"form_controls_keep_text",
             "<form action=\"http://e\"><button formaction=\"javascript:x\">Go</button></form>", "Go"},
        Case{"svg_payload", "<svg onload=alert(1)><a href=\"javascript:x\">s</a><style>q</style></svg>", "s"},
        Case{"math_breakout", "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>", "<table></table>"},
        Case{"raw_text_stays_text", "<xmp><img src=x onerror=alert(1)></xmp>", "&lt;img src=x onerror=alert(1)&gt;"},
        Case{"attribute_cannot_close", "<p title=\"&quot;><script>alert(1)</script>\">x</p>",
             "<p title=\"&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\">x</p>"},
        Case{"nested_script_split", "<scr<script>ipt>alert(1)</script>", "ipt&gt;alert(1)"},
        Case{"comment_trick", "<!--<script>alert(1)</script>-->x<!-- --!>y", "xy"},
        Case{"meta_link_base", "<meta http-equiv=refresh content=0><link rel=stylesheet href=x><base href=x>t", "t"},
        Case{"style_class_id_data",
             "<span style=\"x\" class=\"c\" id=\"i\" data-x=\"1\" lang=\"en\" title=\"t\">s</span>",
             "<span lang=\"en\" title=\"t\">s</span>"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Sound markup must come back unchanged, broken markup as the parser's tree reads. In the
// misnested row, b is still open when p closes, so it is closed inside the paragraph and opened
// again around c. The pre row starts with two line feeds because HTML parsing drops the first one
// after the tag; the writer has to put one back, or each pass would lose a line.
TEST(Sanitize, KeepsTheEditorsMarkupAndRepairsIt) {
    struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"<h1>T</h1><p><strong>b</strong> <em>i</em> <u>u</u> <s>s</s> <code>c</code></p>",
         "<h1>T</h1><p><strong>b</strong> <em>i</em> <u>u</u> <s>s</s> <code>c</code></p>"},
        {"<ul><li>a</li></ul><ol start=\"3\"><li>b</li></ol><hr><br>",
         "<ul><li>a</li></ul><ol start=\"3\"><li>b</li></ol><hr><br>"},
        // Unclosed and misnested tags are repaired as a browser repairs them.
        {"<p>a<b>b</p>c", "<p>a<b>b</b></p><b>c</b>"},
        {"<table><td colspan=2 bgcolor=red>c", "<table><tbody><tr><td colspan=\"2\">c</td></tr></tbody></table>"},
        // Unknown elements go, their text stays.
        {"<custom-tag>x</custom-tag><font color=red>y</font>", "xy"},
        // Character references are written back in their escaped form.
        {"<p>a&nbsp;b &amp; &lt;c&gt; \"q\"</p>", "<p>a&nbsp;b &amp; &lt;c&gt; \"q\"</p>"},
        // A leading line feed of <pre> survives a round trip.
        {"<pre>\n\nx</pre>", "<pre>\n\nx</pre>"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitize_html(c.input), c.expected) << c.input;
}

// The scheme alone decides whether an address stays. Addresses without one, such as
// /relative/path, //host/path and #anchor, are kept, while c:/x is dropped because c reads as a
// scheme that is not allowed. Whatever the outcome, the given rel is replaced and target is
// removed.
TEST(Sanitize, ChecksUrlSchemesAndAddsRelToEveryLink) {
    struct {
        const char* href;
        bool kept;
    } cases[] = {
        {"https://example.com/a?b=1", true},
        {"HTTP://example.com", true},
        {"mailto:a@b.c", true},
        {"tel:+123", true},
        {"magnet:?xt=1", true},
        {"/relative/path", true},
        {"chapter-2.html#x", true},
        {"//host/path", true},
        {"#anchor", true},
        {"file:///etc/passwd", false},
        {"data:text/html,x", false},
        {"blob:http://x", false},
        {"about:blank", false},
        {"c:/x", false},
    };
    for (const auto& c : cases) {
        std::string out =
            sanitize_html(std::string("<a href=\"") + c.href + "\" rel=\"opener\" target=\"_blank\">l</a>");
        std::string kept = std::string("<a href=\"") + c.href + "\" rel=\"noopener noreferrer\">l</a>";
        EXPECT_EQ(out, c.kept ? kept : "<a rel=\"noopener noreferrer\">l</a>") << c.href;
    }
    // Attributes are kept per element: hreflang on a link, but href on an area is not allowed.
    EXPECT_EQ(sanitize_html("<a hreflang=\"en\">x</a><map><area href=\"http://x\" title=\"t\"></map>"),
              "<a hreflang=\"en\" rel=\"noopener noreferrer\">x</a><map><area title=\"t\"></map>");
}

// The inputs are ones whose repair moves or closes elements, where writing the tree and parsing it
// again could give another tree. A paragraph directly inside a table, for example, is moved in
// front of the table, and a second a tag closes the first. Only the second pass is compared with
// the first here, not with a fixed text.
TEST(Sanitize, OutputIsStableWhenSanitisedAgain) {
    const char* inputs[] = {
        "<p>a<b>b</p>c",
        "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>",
        "<a href=\"x\"><a href=\"y\">z</a></a>",
        "<table><p>t</p><tr><td>c</td></tr></table>",
    };
    for (const char* input : inputs) {
        std::string once = sanitize_html(input);
        EXPECT_EQ(sanitize_html(once), once) << input;
    }
}

// Deeply nested input is walked without deep recursion: on a thread with a small stack, as tasks of
// a busy pool may have, it still comes out whole, flattened past the parser's nesting bound.
TEST(Sanitize, DeepNestingDoesNotExhaustTheStack) {
    // Must stay above velmora::html::max_nesting, since the expected text below holds exactly that
    // many spans. With a smaller depth the comparison would fail and the bound would not be
    // reached.
    constexpr int depth = 5000;
    struct Job {
        std::string input, output;
    } job;
    // The spans are never closed in the input; the end tags in the expected text come from the
    // parser closing open elements at the end.
    for (int i = 0; i < depth; ++i)
        job.input += "<span>";
    job.input += "x";
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // std::thread offers no way to choose a stack size, hence pthreads. At 256 KiB, a walk that
    // recursed once per level would risk running out of stack.
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* arg) -> void* {
                      // The lambda captures nothing, as it must convert to the plain function
                      // pointer that pthread_create takes, so input and output travel through the
                      // argument. The job lives on the test's own stack and has to outlast the
                      // thread.
                      auto* j = static_cast<Job*>(arg);
                      j->output = sanitize_html(j->input);
                      return nullptr;
                  },
                  &job),
              0);
    // Joining comes before job.output is read; without it the comparison would race with the
    // thread's write.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    // Spans beyond the bound leave no trace in the output, but the text inside them does:
    // max_nesting start tags, the x, then as many end tags.
    std::string expected;
    for (std::size_t i = 0; i < velmora::html::max_nesting; ++i)
        expected += "<span>";
    expected += "x";
    for (std::size_t i = 0; i < velmora::html::max_nesting; ++i)
        expected += "</span>";
    EXPECT_EQ(job.output, expected);
}

} // namespace
