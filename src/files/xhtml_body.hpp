// Chapter HTML rewritten as the content of an XHTML 1.1 <body>, for the EPUB export. The editor's
// HTML is parsed as a browser would (broken markup repaired) and written back as XML that a strict
// EPUB reader validates: every element closed, entities written as characters, and the tree fitted to
// the XHTML 1.1 content models, which are stricter than HTML's:
//  - elements outside XHTML 1.1 become their nearest kin (sections and figures a div, <mark> or <time>
//    a span, <u> an underlined span, <s> and <strike> a <del>); unknown elements leave only their
//    content; script and style go with their content; comments go;
//  - text and inline elements standing where only blocks may (the top level, a blockquote) are
//    wrapped in a div; a block inside an inline element becomes a span; list, definition-list and
//    table children that are not items, rows or cells are wrapped in one;
//  - lists, tables and quotes left without any item, row or block are left out, since XHTML 1.1
//    requires at least one;
//  - images become their alternative text (an EPUB may not load outside resources); links keep
//    their address only when it is http, https or mailto; titles, and cell spans, are the only other
//    attributes kept.
#pragma once

#include <string>
#include <string_view>

namespace velmora::files {

std::string html_to_xhtml_body(std::string_view html);

} // namespace velmora::files
