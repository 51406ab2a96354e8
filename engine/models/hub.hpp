// Files of a public model hub's repositories, fetched over HTTPS into the store's cache, only when
// the user has opted in through VONEL_ALLOW_NETWORK.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vonel::models {

// A parsed "hf://{org}/{name}/{file}[@{rev}]" id: the revision is everything after the last '@'
// ("main" without one); the rest splits at its first two '/' (the file keeps further '/').
struct HubId {
  std::string org;
  std::string name;
  std::string file;
  std::string revision;
};

// The parts of the text after "hf://"; none unless all three are present and non-empty.
std::optional<HubId> parse_hub_id(std::string_view rest);

// The hub's HTTPS base address: VONEL_HF_ENDPOINT when set and not empty (without a trailing
// '/'), else the public hub.
std::string hub_endpoint();
// {endpoint}/{org}/{name}/resolve/{rev}/{file}, each part percent-encoded as a path segment ('/'
// kept between the file's own directories, encoded inside the revision).
std::string hub_file_url(const std::string& endpoint, const HubId& id);

// Whether VONEL_ALLOW_NETWORK opts in: set to valid text that, trimmed and lower-cased, is none
// of "", "0", "no", "off", "false".
bool network_allowed();

// Downloads the hub file to `destination` (its directory is created): refused with the
// "network access is disabled" message without the opt-in; one GET, with HF_TOKEN as a bearer
// token when set and not empty (sent to the hub's host only, over HTTPS only); redirects followed
// (HTTPS only, at most 10). The body streams into a fresh temporary file beside the destination,
// which is renamed into place when complete, so concurrent downloads never share a file and the
// destination is never seen half written.
void download_hub_file(const HubId& id, const std::filesystem::path& destination);

}  // namespace vonel::models
