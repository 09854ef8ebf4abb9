/*
 * Implements the page's operations by forwarding to the platform, the catalogue download, the
 * measurement helpers and the region lock, with ServerCache holding the last server list and its
 * revision between calls. Operations that need servers go through cachedOrDownloaded, which
 * downloads only when the cache is empty. Measurements copy the list out, work on the copy with no
 * lock held, and write the result back with the revision they started from. Operations that need
 * the network answer with an error when the platform gave none.
 */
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
    // Returned wherever network_ is null; the operation's name leads the message.
    return Error{std::string(operation) + " 尚未实现"};
}

}  // namespace

// The list is copied under the lock, so callers work on their own copy.
ServerList ServerCache::get() const {
    std::lock_guard lock(mutex_);
    return catalogue_.servers;
}

CachedCatalogue ServerCache::catalogue() const {
    std::lock_guard lock(mutex_);
    return catalogue_;
}

void ServerCache::set(ServerList servers, std::optional<std::int64_t> revision) {
    std::lock_guard lock(mutex_);
    // List and revision are replaced together, so the revision always belongs to the list beside
    // it.
    catalogue_ = {std::move(servers), revision};
}

std::size_t ServerCache::size() const {
    std::lock_guard lock(mutex_);
    return catalogue_.servers.size();
}

// Members initialise in their declaration order in app.h. platform_ comes first, so firewallMode_
// reads the moved-in member, and regionLock_ comes after firewallMode_, which it is built on.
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

// serverCount is 0 until a download or a set fills the cache.
AppInfo App::GetAppInfo() {
    AppInfo info;
    info.hostname = platform_.hostName();
    info.isAdmin = platform_.isAdmin();
    info.firewallMode = firewallMode_.currentOrSelect();
    info.serverCount = static_cast<std::int64_t>(serverCache_.size());
    return info;
}

bool App::CheckAdmin() { return platform_.isAdmin(); }

// The code is appended as given, with no check.
std::string App::GetDota2Command(const std::string& code) {
    return "net_option SDRClient_ForceRelayCluster " + code;
}

// Downloads without touching the cache, unlike GetServerList.
Result<ServerList> App::FetchServerData() {
    std::shared_ptr<HttpClient> client = platform_.makeHttpClient(config_.http);
    return fetchServerData(std::move(client), config_.catalogueUrl);
}

Result<ServerList> App::GetServerList() {
    auto catalogue = fetchCatalogue(platform_.makeHttpClient(config_.http), config_.catalogueUrl);
    // On failure the cache keeps what it held.
    if (!catalogue) return Error::wrap("获取服务器数据失败", catalogue.error());
    // The cache gets a copy, and the original is moved out to the caller.
    serverCache_.set(catalogue.value().servers, catalogue.value().revision);
    return std::move(catalogue.value().servers);
}

Result<CachedCatalogue> App::cachedOrDownloaded() {
    CachedCatalogue cached = serverCache_.catalogue();
    if (!cached.servers.empty()) return cached;
    auto servers = GetServerList();
    if (!servers) return servers.error();
    // Read back from the cache rather than from the returned list, so the revision comes with it.
    return serverCache_.catalogue();
}

Result<ServerList> App::TestAllLatency() {
    auto cached = cachedOrDownloaded();
    if (!cached) return cached.error();
    auto measured = TestLatency(cached.value().servers);
    if (!measured) return measured.error();
    sortByLatency(measured.value());
    // The sorted list is stored with the revision of the catalogue the measurement started from.
    serverCache_.set(measured.value(), cached.value().revision);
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
    CachedCatalogue cached = serverCache_.catalogue();
    // With an empty cache or no codes, the cached list comes back unmeasured (possibly empty),
    // without a download. Duplicate codes collapse in the set.
    if (cached.servers.empty() || codes.empty()) return cached.servers;
    measurePacketLoss(*network_, cached.servers, std::set<std::string>(codes.begin(), codes.end()));
    serverCache_.set(cached.servers, cached.revision);
    return cached.servers;
}

Result<ServerList> App::TestSelectedPacketLoss(const std::vector<std::string>& codes) {
    auto cached = cachedOrDownloaded();
    if (!cached) return cached.error();
    // TestPacketLoss reads the cache itself, which cachedOrDownloaded has just filled when it was
    // empty.
    auto measured = TestPacketLoss(codes);
    if (!measured) return measured.error();
    ServerList sorted = SortServersByPacketLoss(measured.value());
    serverCache_.set(sorted, cached.value().revision);
    return sorted;
}

std::string App::GetFirewallMode() { return firewallMode_.currentOrSelect(); }

// The list is taken from the cache once; a download or measurement that replaces the
// cache meanwhile does not change a lock in progress.
Status App::LockServers(const std::vector<std::string>& codes) {
    const CachedCatalogue cached = serverCache_.catalogue();
    if (cached.servers.empty()) return Error{"请先加载服务器列表"};
    const auto blocked = blockList(cached.servers, codes);
    // An empty block list is an error, not a request for rules that block nothing.
    if (blocked.empty()) return Error{"没有需要锁定的服务器"};
    // The record keeps the codes as requested and the revision of the list they were judged
    // against.
    return regionLock_.addRules(blocked, LockRecord{codes, cached.revision});
}

Status App::ClearLock() { return RemoveFirewallRules(); }

Status App::AddFirewallRules(const std::vector<std::string>& addresses) {
    return regionLock_.addRules(addresses);
}

Status App::RemoveFirewallRules() { return regionLock_.removeRules(); }

// A firewall that cannot be read gives a status that says so (known false), never one
// that passes for "not locked". Without a catalogue the comparisons stay 0 and [].
LockStatus App::GetLockStatus() {
    const auto rules = regionLock_.readRules();
    if (!rules) {
        LockStatus unknown;
        unknown.known = false;
        return unknown;
    }
    // With either rule missing, the lock is judged without servers and nothing is downloaded.
    if (!rules.value().udpRule || !rules.value().icmpRule) return judgeLock(rules.value(), nullptr);
    const auto cached = cachedOrDownloaded();
    // A failed download still gives a status, judged with no servers.
    return judgeLock(rules.value(), cached ? &cached.value().servers : nullptr);
}

Result<LockVerification> App::VerifyLock() {
    const auto rules = regionLock_.readRules();
    if (!rules) return Error::wrap("读取锁定规则失败", rules.error());
    if (!rules.value().udpRule || !rules.value().icmpRule) return Error{"当前没有生效的锁定规则"};
    if (!network_) return notYetAvailable("VerifyLock");
    const auto cached = cachedOrDownloaded();
    // Failures are checked in this order: unreadable rules, no lock in force, no network, then a
    // failed download, which gives an empty verification.
    if (!cached) return LockVerification{};  // no servers, nothing to probe
    const ServerList& servers = cached.value().servers;
    return verifyLock(*network_, servers, lockSides(servers, rules.value()));
}

Status App::StartTrafficWatch() {
    const auto cached = cachedOrDownloaded();
    if (!cached) return Error::wrap("开启实时流量失败", cached.error());
    const auto watched = watchedAddresses(cached.value().servers);
    if (watched.empty()) return Error{"开启实时流量失败: 服务器列表中没有中继地址"};
    return regionLock_.startTrafficWatch(watched);
}

Status App::StopTrafficWatch() { return regionLock_.stopTrafficWatch(); }

Result<std::vector<RelayTraffic>> App::GetRelayTraffic() {
    auto counts = regionLock_.readTraffic();
    if (!counts) return counts.error();
    // Uses the cache as it stands, with no download.
    return relayTraffic(serverCache_.get(), counts.value());
}

}  // namespace talverin
