#include "platform/linux/nftables_backend.h"

#include <linux/capability.h>
#include <nftables/libnftables.h>

#include <map>
#include <mutex>

#include "core/ipv4.h"
#include "core/lock_record_text.h"
#include "platform/linux/nft_ruleset.h"
#include "platform/linux/system_info.h"

namespace talverin::linux_platform {

namespace {

// libnftables keeps process-wide state of its own (its parser's and number library's
// set-up), so one context is used at a time.
std::mutex& nftMutex() {
    static std::mutex mutex;
    return mutex;
}

struct ContextDeleter {
    void operator()(nft_ctx* context) const { nft_ctx_free(context); }
};

std::string firstLine(const char* text) {
    std::string_view rest = text ? text : "";
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (!line.empty()) return std::string(line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return {};
}

constexpr std::string_view kAddFailure = "添加nftables规则失败";

class NftablesBackend final : public FirewallBackend {
public:
    NftablesBackend(NftRunner run, NftLister list) : run_(std::move(run)), list_(std::move(list)) {}

    std::string_view mode() const override { return kNftablesMode; }

    // Listing the tables needs what every change needs: nf_tables in the kernel and
    // CAP_NET_ADMIN in this network namespace. Without the capability libnftables is
    // not asked at all, since it reports that refusal on the process's error stream.
    bool probe() override { return hasEffectiveCapability(CAP_NET_ADMIN) && run_("list tables").ok(); }

    std::string_view addFailurePrefix() const override { return kAddFailure; }

    Status addRules(const std::vector<Ipv4Address>& blocked, const std::optional<LockRecord>& record) override {
        std::lock_guard watch(watchMutex_);
        const auto before = countsBeforeRewrite();
        auto written = run_(nftLockCommands(blocked, record, watched_));
        if (!written) return Error::wrap(kAddFailure, written.error());
        carry(before);
        return {};
    }

    Status removeRules() override {
        std::lock_guard watch(watchMutex_);
        const auto before = countsBeforeRewrite();
        auto removed = run_(nftClearCommands(watched_));
        if (!removed) return Error::wrap("删除nftables规则失败", removed.error());
        carry(before);
        return {};
    }

    Status startTrafficWatch(const std::vector<Ipv4Address>& watched) override {
        std::lock_guard watch(watchMutex_);
        if (auto added = run_(nftWatchCommands(watched)); !added) return Error::wrap(kWatchFailure, added.error());
        watched_ = watched;
        carried_.clear();
        return {};
    }

    // The table goes with the watch only when the watch is all it holds, so a lock
    // written before or during the watch stays exactly as it was written.
    Status stopTrafficWatch() override {
        std::lock_guard watch(watchMutex_);
        auto table = list_(nftListTableCommand(), NftOutput::Json);
        if (!table) {  // no table: nothing of the watch is left
            watched_.reset();
            carried_.clear();
            return {};
        }
        if (!readNftTraffic(table.value())) {  // the table holds no watch
            watched_.reset();
            carried_.clear();
            return {};
        }
        auto more = nftTableHoldsMoreThanWatch(table.value());
        if (!more) return Error::wrap(kUnwatchFailure, more.error());
        auto removed = run_(nftUnwatchCommands(!more.value()));
        if (!removed) return Error::wrap(kUnwatchFailure, removed.error());
        watched_.reset();
        carried_.clear();
        return {};
    }

    Result<std::vector<AddressTraffic>> readTraffic() override {
        std::lock_guard watch(watchMutex_);
        if (!watched_) return Error{std::string(kTrafficWatchOff)};
        auto counts = countsInForce();
        if (!counts) return counts.error();
        for (auto& entry : counts.value()) addCarried(entry);
        return counts;
    }

    // The rules come from the JSON listing; the table's comment, which this nftables
    // leaves out of it, from the text listing of the same table. A table replaced
    // between the two listings shows another handle, and is read again.
    Result<RulesInForce> readRules() override {
        Error changing{"程序的表在读取时不断变化"};
        for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
            auto tables = list_(std::string(kNftListTables), NftOutput::Json);
            if (!tables) return Error::wrap(kReadFailure, tables.error());
            auto listed = nftTableListed(tables.value());
            if (!listed) return listed.error();
            if (!listed.value()) return RulesInForce{};

            auto json = list_(nftListTableCommand(), NftOutput::Json);
            if (!json) {  // deleted since the first listing, most likely
                changing = json.error();
                continue;
            }
            auto table = readNftTableListing(json.value());
            if (!table) return table.error();
            std::optional<std::string> comment = table.value().comment;
            if (!comment) {
                auto text = list_(nftListTableCommand(), NftOutput::TextWithHandles);
                if (!text) {
                    changing = text.error();
                    continue;
                }
                const auto head = readNftTableHead(text.value());
                if (!head || head->handle != table.value().handle) continue;
                comment = head->comment;
            }
            RulesInForce rules = std::move(table.value().rules);
            if (comment) rules.record = decodeLockRecord(*comment);
            return rules;
        }
        return Error::wrap(kReadFailure, changing);
    }

private:
    Result<std::vector<AddressTraffic>> countsInForce() {
        auto table = list_(nftListTableCommand(), NftOutput::Json);
        if (!table) return Error::wrap(kTrafficFailure, table.error());
        return readNftTraffic(table.value());
    }

    // Rewriting the table starts its counters again; what they held is carried over so
    // the watch keeps counting from its own start.
    std::vector<AddressTraffic> countsBeforeRewrite() {
        if (!watched_) return {};
        auto counts = countsInForce();
        return counts ? std::move(counts).value() : std::vector<AddressTraffic>{};
    }

    void carry(const std::vector<AddressTraffic>& counts) {
        for (const auto& entry : counts) {
            AddressTraffic& carried = carried_[entry.address];
            carried.packets += entry.packets;
            carried.bytes += entry.bytes;
            carried.dropped = carried.dropped.value_or(0) + entry.dropped.value_or(0);
        }
    }

    void addCarried(AddressTraffic& entry) const {
        const auto carried = carried_.find(entry.address);
        if (carried == carried_.end()) return;
        entry.packets += carried->second.packets;
        entry.bytes += carried->second.bytes;
        entry.dropped = entry.dropped.value_or(0) + carried->second.dropped.value_or(0);
    }

    static constexpr std::string_view kWatchFailure = "开启实时流量失败";
    static constexpr std::string_view kUnwatchFailure = "关闭实时流量失败";
    static constexpr std::string_view kTrafficFailure = "读取实时流量失败";
    static constexpr int kReadAttempts = 3;
    static constexpr std::string_view kReadFailure = "读取nftables规则失败";

    NftRunner run_;
    NftLister list_;
    // The watch this back end runs, and the counts of the tables it replaced since.
    std::mutex watchMutex_;
    std::optional<std::vector<Ipv4Address>> watched_;
    std::map<Ipv4Address, AddressTraffic> carried_;
};

using ContextPointer = std::unique_ptr<nft_ctx, ContextDeleter>;

// A context whose output and complaints are buffered, so nothing reaches the process's
// own output streams.
ContextPointer bufferedContext() {
    ContextPointer context(nft_ctx_new(NFT_CTX_DEFAULT));
    if (context && (nft_ctx_buffer_output(context.get()) != 0 || nft_ctx_buffer_error(context.get()) != 0)) {
        context.reset();
    }
    return context;
}

Status runIn(nft_ctx* context, const std::string& commands) {
    if (nft_run_cmd_from_buffer(context, commands.c_str()) != 0) {
        std::string reason = firstLine(nft_ctx_get_error_buffer(context));
        return Error{reason.empty() ? "nftables拒绝了命令，未给出原因" : std::move(reason)};
    }
    return {};
}

}  // namespace

Status runNftCommands(const std::string& commands) {
    std::lock_guard lock(nftMutex());
    const ContextPointer context = bufferedContext();
    if (!context) return Error{"无法创建nftables上下文"};
    return runIn(context.get(), commands);
}

Result<std::string> listNft(const std::string& command, NftOutput output) {
    std::lock_guard lock(nftMutex());
    const ContextPointer context = bufferedContext();
    if (!context) return Error{"无法创建nftables上下文"};
    nft_ctx_output_set_flags(context.get(), output == NftOutput::Json ? NFT_CTX_OUTPUT_JSON : NFT_CTX_OUTPUT_HANDLE);
    if (auto ran = runIn(context.get(), command); !ran) return ran.error();
    const char* printed = nft_ctx_get_output_buffer(context.get());
    return std::string(printed ? printed : "");
}

std::shared_ptr<FirewallBackend> makeNftablesBackend(NftRunner run, NftLister list) {
    return std::make_shared<NftablesBackend>(std::move(run), std::move(list));
}

}  // namespace talverin::linux_platform
