// App: the one back-end object the page calls. It owns the server cache and the
// firewall mode; every operation the page can reach is a public member here and is
// bound to its name in the operation table (core/operations.h).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/firewall_mode.h"
#include "core/lock_status.h"
#include "core/lock_verify.h"
#include "core/region_lock.h"
#include "core/relay_traffic.h"
#include "core/result.h"
#include "core/server_info.h"
#include "platform/platform.h"

namespace talverin {

struct AppConfig {
    std::string catalogueUrl;        // scheme, host and port of the catalogue service
    HttpClientOptions http;          // the download's client; its time limit is 10 s
};

struct AppInfo {
    std::string firewallMode;
    std::string hostname;
    bool isAdmin = false;
    std::int64_t serverCount = 0;
};

// The server list with the revision of the catalogue it came from (none when it did
// not come from a download).
struct CachedCatalogue {
    ServerList servers;
    std::optional<std::int64_t> revision;
};

// The server list as the last download and the measurements left it, kept with the
// catalogue's revision. The lock is held only to read or replace them, never across a
// download or a measurement.
class ServerCache {
public:
    ServerList get() const;
    CachedCatalogue catalogue() const;
    void set(ServerList servers, std::optional<std::int64_t> revision = std::nullopt);
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    CachedCatalogue catalogue_;
};

class App {
public:
    App(AppConfig config, Platform platform);

    // The start-up hook: stores the shell's context and selects the firewall back end.
    void startup(void* context);

    AppInfo GetAppInfo();
    bool CheckAdmin();
    std::string GetDota2Command(const std::string& code);

    Result<ServerList> GetServerList();
    Result<ServerList> FetchServerData();

    Result<ServerList> TestAllLatency();
    Result<ServerList> TestLatency(const ServerList& servers);
    Result<std::int64_t> TestSingleLatency(const std::string& address);
    Result<ServerList> TestPacketLoss(const std::vector<std::string>& codes);
    Result<ServerList> TestSelectedPacketLoss(const std::vector<std::string>& codes);

    std::string GetFirewallMode();
    Status LockServers(const std::vector<std::string>& codes);
    Status ClearLock();
    Status AddFirewallRules(const std::vector<std::string>& addresses);
    Status RemoveFirewallRules();

    // The lock as the firewall holds it, judged against the server cache; never fails.
    LockStatus GetLockStatus();
    // Probes the relays of the servers the lock blocks and keeps; fails only when no
    // lock is in force.
    Result<LockVerification> VerifyLock();

    // The live traffic watch over every relay of the catalogue (downloaded first when
    // the cache is empty), and its counts per server.
    Status StartTrafficWatch();
    Status StopTrafficWatch();
    Result<std::vector<RelayTraffic>> GetRelayTraffic();

    ServerCache& serverCache() { return serverCache_; }

private:
    // The cache as it stands, downloaded first when it is empty.
    Result<CachedCatalogue> cachedOrDownloaded();

    const AppConfig config_;
    Platform platform_;
    std::mutex contextMutex_;
    void* ctx_ = nullptr;  // the shell's handle; no operation reads it
    ServerCache serverCache_;
    FirewallMode firewallMode_;
    std::shared_ptr<Network> network_;  // null only where a platform offers no network
    RegionLock regionLock_;
};

}  // namespace talverin
