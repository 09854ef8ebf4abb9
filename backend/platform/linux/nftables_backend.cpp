#include "platform/linux/nftables_backend.h"

#include <linux/capability.h>
#include <nftables/libnftables.h>

#include <mutex>

#include "core/ipv4.h"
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
    explicit NftablesBackend(NftRunner run) : run_(std::move(run)) {}

    std::string_view mode() const override { return kNftablesMode; }

    // Listing the tables needs what every change needs: nf_tables in the kernel and
    // CAP_NET_ADMIN in this network namespace. Without the capability libnftables is
    // not asked at all, since it reports that refusal on the process's error stream.
    bool probe() override { return hasEffectiveCapability(CAP_NET_ADMIN) && run_("list tables").ok(); }

    std::string_view addFailurePrefix() const override { return kAddFailure; }

    Status addRules(const std::vector<Ipv4Address>& blocked, const std::optional<LockRecord>&) override {
        auto written = run_(nftLockCommands(blocked));
        if (!written) return Error::wrap(kAddFailure, written.error());
        return {};
    }

    Status removeRules() override {
        auto removed = run_(nftClearCommands());
        if (!removed) return Error::wrap("删除nftables规则失败", removed.error());
        return {};
    }

    Result<RulesInForce> readRules() override { return Error{"读取nftables规则尚未实现"}; }

private:
    NftRunner run_;
};

}  // namespace

Status runNftCommands(const std::string& commands) {
    std::lock_guard lock(nftMutex());
    std::unique_ptr<nft_ctx, ContextDeleter> context(nft_ctx_new(NFT_CTX_DEFAULT));
    if (!context) return Error{"无法创建nftables上下文"};
    // Buffered, so nothing reaches the process's own output streams.
    if (nft_ctx_buffer_output(context.get()) != 0 || nft_ctx_buffer_error(context.get()) != 0) {
        return Error{"无法创建nftables上下文"};
    }
    if (nft_run_cmd_from_buffer(context.get(), commands.c_str()) != 0) {
        std::string reason = firstLine(nft_ctx_get_error_buffer(context.get()));
        return Error{reason.empty() ? "nftables拒绝了命令，未给出原因" : std::move(reason)};
    }
    return {};
}

std::shared_ptr<FirewallBackend> makeNftablesBackend(NftRunner run) {
    return std::make_shared<NftablesBackend>(std::move(run));
}

}  // namespace talverin::linux_platform
