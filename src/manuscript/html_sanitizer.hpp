// Cleans a node's HTML before it is stored: the editor's markup survives, anything that could run
// script, load outside content silently or restyle the application does not.
#pragma once

#include <string>
#include <string_view>

namespace velmora::manuscript {

// Parses the HTML as the content of a <body> (repairing malformed markup as a browser would) and
// serialises it back keeping only allowed elements, attributes and URL schemes:
//  - elements off the allow-list are dropped but their content stays, except script and style,
//    which go with their content; comments go;
//  - attributes off the allow-list of their element (style, class, id, event handlers ...) go;
//  - a URL attribute whose value is absolute with a scheme off the list goes; relative URLs stay;
//  - every <a> gets rel="noopener noreferrer".
std::string sanitize_html(std::string_view html);

} // namespace velmora::manuscript
