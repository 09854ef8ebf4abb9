#include "core/app.h"

#include <set>

#include "core/catalogue.h"
#include "core/latency.h"
#include "core/packet_loss.h"

namespace talverin {

namespace {

// Operations whose work lands with a later part of the program answer with this,
// never with a made-up result.
Error notYetAvailable(std::string_view operation) {
    return Error{std::string(operation) + " 尚未实现"};
}

}  // namespace

ServerList ServerCache::get() const {
    std::lock_guard lock(mutex_);
    return servers_;
}

void ServerCache::set(ServerList servers) {
    std::lock_guard lock(mutex_);
    servers_ = std::move(servers);
}

std::size_t ServerCache::size() const {
    std::lock_guard lock(mutex_);
    return servers_.size();
}

App::App(AppConfig config, Platform platform)
    : config_(std::move(config)),
      platform_(std::move(platform)),
      firewallMode_(platform_.firewallBackends),
      network_(platform_.makeNetwork ? platform_.makeNetwork() : nullptr),
      regionLock_(firewallMode_, platform_.ensureFirewallServices) {}

void App::startup(void* context) {
    {
        std::lock_guard lock(contextMutex_);
        ctx_ = context;
    }
    firewallMode_.initFirewallMode();
}

AppInfo App::GetAppInfo() {
    AppInfo info;
    info.hostname = platform_.hostName();
    info.isAdmin = platform_.isAdmin();
    info.firewallMode = firewallMode_.currentOrSelect();
    info.serverCount = static_cast<std::int64_t>(serverCache_.size());
    return info;
}

bool App::CheckAdmin() { return platform_.isAdmin(); }

std::string App::GetDota2Command(const std::string& code) {
    return "net_option SDRClient_ForceRelayCluster " + code;
}

Result<ServerList> App::FetchServerData() {
    std::shared_ptr<HttpClient> client = platform_.makeHttpClient(config_.http);
    return fetchServerData(std::move(client), config_.catalogueUrl);
}

Result<ServerList> App::GetServerList() {
    auto servers = FetchServerData();
    if (!servers) return Error::wrap("获取服务器数据失败", servers.error());
    serverCache_.set(servers.value());
    return servers;
}

Result<ServerList> App::cachedOrDownloaded() {
    ServerList servers = serverCache_.get();
    if (!servers.empty()) return servers;
    return GetServerList();
}

Result<ServerList> App::TestAllLatency() {
    auto servers = cachedOrDownloaded();
    if (!servers) return servers.error();
    auto measured = TestLatency(servers.value());
    if (!measured) return measured.error();
    sortByLatency(measured.value());
    serverCache_.set(measured.value());
    return measured;
}

Result<ServerList> App::TestLatency(const ServerList& servers) {
    if (!network_) return notYetAvailable("TestLatency");
    return measureLatency(*network_, servers);
}

Result<std::int64_t> App::TestSingleLatency(const std::string& address) {
    if (!network_) return notYetAvailable("TestSingleLatency");
    return singleLatency(*network_, address);
}

Result<ServerList> App::TestPacketLoss(const std::vector<std::string>& codes) {
    if (!network_) return notYetAvailable("TestPacketLoss");
    ServerList servers = serverCache_.get();
    if (servers.empty() || codes.empty()) return servers;
    measurePacketLoss(*network_, servers, std::set<std::string>(codes.begin(), codes.end()));
    serverCache_.set(servers);
    return servers;
}

Result<ServerList> App::TestSelectedPacketLoss(const std::vector<std::string>& codes) {
    auto servers = cachedOrDownloaded();
    if (!servers) return servers.error();
    auto measured = TestPacketLoss(codes);
    if (!measured) return measured.error();
    ServerList sorted = SortServersByPacketLoss(measured.value());
    serverCache_.set(sorted);
    return sorted;
}

std::string App::GetFirewallMode() { return firewallMode_.currentOrSelect(); }

// The list is taken from the cache once; a download or measurement that replaces the
// cache meanwhile does not change a lock in progress.
Status App::LockServers(const std::vector<std::string>& codes) {
    const ServerList servers = serverCache_.get();
    if (servers.empty()) return Error{"请先加载服务器列表"};
    const auto blocked = blockList(servers, codes);
    if (blocked.empty()) return Error{"没有需要锁定的服务器"};
    return regionLock_.addRules(blocked, LockRecord{codes, std::nullopt});
}

Status App::ClearLock() { return RemoveFirewallRules(); }

Status App::AddFirewallRules(const std::vector<std::string>& addresses) {
    return regionLock_.addRules(addresses);
}

Status App::RemoveFirewallRules() { return regionLock_.removeRules(); }

}  // namespace talverin
