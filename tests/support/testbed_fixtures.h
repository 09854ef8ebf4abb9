// Fixtures of the testbed tests that run commands against the fake relays: a catalogue
// served at a fixed address, so that a new revision can take over the address the
// program was given, and nftables commands applied to the namespace's ruleset.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/catalogue_service.h"
#include "support/process.h"

namespace talverin::test {

class RevisedCatalogue {
public:
    explicit RevisedCatalogue(std::string address) : address_(std::move(address)) {}

    void serve(int revision, const nlohmann::json& regions) {
        service_.reset();  // the new one takes over the address
        const std::string file = writeTempFile(
            "catalogue-" + std::to_string(revision) + ".json",
            nlohmann::json{{"revision", revision}, {"success", true}, {"pops", regions}}.dump());
        service_.emplace(std::vector<std::string>{"--listen", address_, "--catalogue", file});
    }
    std::string url() const { return "http://" + address_; }

private:
    std::string address_;
    std::optional<CatalogueService> service_;
};

// Declared first, so that the delete succeeds whether or not the table was there.
inline constexpr const char* kNoLock = "table inet talverin\ndelete table inet talverin\n";

// Applies nftables commands with the nft program; throws when it refuses them.
inline void applyNft(const std::string& commands) {
    const Completed done = run({"/usr/sbin/nft", "-f", "-"}, commands);
    if (done.status != 0) throw std::runtime_error("nft refused: " + done.err);
}

}  // namespace talverin::test
