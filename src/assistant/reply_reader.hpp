// The strict reader of model replies: one pass over the text with json::Reader, no tree, no recursion on
// the input (records nest only as deep as their types; skipped values are walked iteratively and stop at
// json::max_depth). All or nothing: a list with one bad element gives only the error.
//
// A record is read from an object (keys compared after unescaping, case included; unknown keys skipped
// with their well-formed value; a repeated key fails before its value; the first missing required key in
// field order fails at the closing brace) or from an array of its values in field order (too few: "invalid
// length N, expected struct X with M elements" at the closing bracket; too many: "trailing characters").
// Every error text ends " at line L column C", the line from 1 and the column the 1-based byte of the line
// at which reading stopped: a value's first byte, the colon after a repeated key, a closing bracket or brace.
#pragma once

#include "assistant/reply_records.hpp"
#include "common/result.hpp"

#include <string_view>
#include <vector>

namespace velmora::assistant {

// The whole text is one JSON array of records, white space around it allowed.
template<class R>
Result<std::vector<R>> read_reply_list(std::string_view text);

// The whole text is one record.
template<class R>
Result<R> read_reply_record(std::string_view text);

} // namespace velmora::assistant
