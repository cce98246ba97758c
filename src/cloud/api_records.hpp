// The reply records of the cloud API that the image, research and knowledge callers rely on. Each
// listed key is required, other keys are ignored, and a record may also arrive as a JSON array of its
// field values in field order. A reply that does not fit fails with the decoding error text.
#pragma once

#include "common/result.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace velmora::cloud {

// {"images": [{"url"}, ...]}: the image addresses, first one first.
Result<std::vector<std::string>> read_fal_response(std::string_view body);
// {"choices": [{"message": {"content"}}, ...]}: the answer texts.
Result<std::vector<std::string>> read_chat_response(std::string_view body);
// {"upload_url", "file_key"}: where the library archive goes, and the stored object's name.
struct PresignedUrlResponse {
    std::string upload_url;
    std::string file_key;
};
Result<PresignedUrlResponse> read_presigned_url_response(std::string_view body);
// {"results": [{"url"}, ...]}: the addresses of the web-search hits.
Result<std::vector<std::string>> read_tavily_response(std::string_view body);

} // namespace velmora::cloud
