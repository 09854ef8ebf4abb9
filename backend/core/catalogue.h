// Downloading the catalogue and merging its two documents into the server list.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/catalogue_reader.h"
#include "core/result.h"
#include "core/server_info.h"
#include "platform/http_client.h"

namespace talverin {

inline constexpr std::string_view kUserAgent = "TALVERIN/9.1";
inline constexpr std::string_view kRelayCataloguePath = "/Brenmoor/quenmoor_source.php";
inline constexpr std::string_view kLocalizedNamesPath = "/Brenmoor/quenmoor.php";
// The most one body may grow to once decompressed (the client caps what arrives): the
// real documents are tens of kilobytes.
inline constexpr std::size_t kMaxDocumentBytes = 1u << 20;

// One GET of `url`: the body, decompressed when "Content-Encoding" is exactly "gzip".
// The status code is not looked at.
Result<std::string> fetchURL(HttpClient& client, const std::string& url);

// The qualifying points of presence of the relay catalogue as servers, named from
// the localized-name document where it names them.
ServerList mergeCatalogue(const ServerListResponse& catalogue, const NameMap& names);

// The server list of one download, with the relay catalogue's revision (0 when the
// catalogue gives none), which a lock keeps to be judged against later catalogues.
struct Catalogue {
    ServerList servers;
    std::int64_t revision = 0;
};

// Reads both documents and merges them; fails only when the relay catalogue is
// unreadable.
Result<Catalogue> buildCatalogue(std::string_view relayCatalogue, std::string_view localizedNames);
Result<ServerList> buildServerList(std::string_view relayCatalogue, std::string_view localizedNames);

// Fetches both documents from the service at `baseUrl` at the same time and merges
// them. The first failure ends the download with its text unchanged.
Result<Catalogue> fetchCatalogue(std::shared_ptr<HttpClient> client, const std::string& baseUrl);
Result<ServerList> fetchServerData(std::shared_ptr<HttpClient> client, const std::string& baseUrl);

}  // namespace talverin
