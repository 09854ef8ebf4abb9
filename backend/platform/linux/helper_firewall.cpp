#include "platform/linux/helper_firewall.h"

#include <linux/capability.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "platform/linux/fd.h"
#include "platform/linux/firewall_protocol.h"
#include "platform/linux/helper_path.h"
#include "platform/linux/nftables_backend.h"

extern char** environ;

#ifndef TALVERIN_POLKIT_ACTIONS_DIR
#define TALVERIN_POLKIT_ACTIONS_DIR "/usr/share/polkit-1/actions"
#endif

namespace talverin::linux_platform {

namespace {

constexpr std::string_view kAddFailure = "添加nftables规则失败";

std::optional<std::string> pkexecOnPath() {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const std::size_t end = rest.find(':');
        const std::string_view folder = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (folder.empty() || folder.front() != '/') continue;  // never the current folder
        const std::string candidate = std::string(folder) + "/pkexec";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

bool grantsNetAdmin(const std::string& file) {
    if (prctl(PR_CAPBSET_READ, CAP_NET_ADMIN, 0, 0, 0) != 1) return false;
    if (prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 0) return false;
    std::string attribute(64, '\0');
    const ssize_t size = ::getxattr(file.c_str(), "security.capability", attribute.data(), attribute.size());
    if (size < 0) return false;
    attribute.resize(static_cast<std::size_t>(size));
    return fileCapabilityGrantsNetAdmin(attribute);
}

std::uint32_t littleEndian32(std::string_view bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
    return value;
}

// The helper as a child process, its standard input and output one socket of ours.
class HelperProcess {
public:
    static Result<std::unique_ptr<HelperProcess>> start(const std::vector<std::string>& argv) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return startFailure(errno);
        Fd ours(ends[0]), theirs(ends[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDOUT_FILENO);
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return startFailure(spawned);
        return std::unique_ptr<HelperProcess>(new HelperProcess(pid, std::move(ours)));
    }

    ~HelperProcess() {
        socket_.reset();  // the helper ends at the end of its input
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }

    // Whether the helper is still there to be asked.
    bool running() {
        if (status_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        return !status_;
    }

    // Sends one request and reads its answer line; nullopt when the helper went away.
    std::optional<std::string> ask(const std::string& request) {
        for (std::size_t sent = 0; sent < request.size();) {
            const ssize_t n = ::send(socket_.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            sent += static_cast<std::size_t>(n);
        }
        for (;;) {
            if (const std::size_t end = buffered_.find('\n'); end != std::string::npos) {
                std::string line = buffered_.substr(0, end);
                buffered_.erase(0, end + 1);
                return line;
            }
            if (buffered_.size() > kHelperMaxAnswerBytes) return std::nullopt;
            char chunk[65536];
            const ssize_t n = ::recv(socket_.get(), chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            buffered_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Why the helper ended, once it has: the way it was started decides the words.
    Error ended(HelperWay way) {
        socket_.reset();
        if (!status_) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
            status_ = status;
        }
        const int status = *status_;
        pid_ = -1;
        if (WIFEXITED(status)) {
            const int code = WEXITSTATUS(status);
            // pkexec's own statuses: 126 the prompt was refused or dismissed, 127 the
            // authorisation failed or could not be asked for.
            if (way == HelperWay::Pkexec && code == 126) return Error{"未获得管理员授权（授权请求被拒绝或取消），防火墙未作改动"};
            if (way == HelperWay::Pkexec && code == 127) return Error{"未获得管理员授权（认证失败或无法进行认证），防火墙未作改动"};
            return Error{"防火墙助手意外结束（退出状态 " + std::to_string(code) + "）"};
        }
        return Error{"防火墙助手意外结束（信号 " + std::to_string(WTERMSIG(status)) + "）"};
    }

private:
    HelperProcess(pid_t pid, Fd socket) : pid_(pid), socket_(std::move(socket)) {}

    static Error startFailure(int error) { return Error{std::string("无法启动防火墙助手: ") + std::strerror(error)}; }

    pid_t pid_;
    Fd socket_;
    std::string buffered_;
    std::optional<int> status_;
};

// A helper started one way, kept while it runs.
struct HelperSlot {
    std::unique_ptr<HelperProcess> process;
    HelperWay way = HelperWay::None;

    bool running() { return process && process->running(); }
};

class HelperFirewallBackend final : public FirewallBackend {
public:
    explicit HelperFirewallBackend(HelperLauncher launcher) : launcher_(std::move(launcher)) {}

    std::string_view mode() const override { return kNftablesMode; }
    std::string_view addFailurePrefix() const override { return kAddFailure; }

    // Never asks for a password: through pkexec the helper is started by the first lock
    // or clear. A helper holding its own capability is started and asked at once.
    bool probe() override {
        std::lock_guard lock(mutex_);
        if (!full_.running()) {
            const HelperLaunch launch = launcher_();
            if (launch.way == HelperWay::None) return false;
            if (launch.way == HelperWay::Pkexec) return true;
        }
        auto answer = exchange(full_, encodeModeRequest(), false);
        if (!answer) return false;
        auto mode = readModeAnswer(answer.value());
        return mode && mode.value() == kNftablesMode;
    }

    Status addRules(const std::vector<Ipv4Address>& blocked, const std::optional<LockRecord>& record) override {
        std::lock_guard lock(mutex_);
        auto answer = exchange(full_, encodeLockRequest(blocked, record), false);
        if (!answer) return answer.error();
        return readDoneAnswer(answer.value());
    }

    Status removeRules() override {
        std::lock_guard lock(mutex_);
        auto answer = exchange(full_, encodeClearRequest(), false);
        if (!answer) return answer.error();
        return readDoneAnswer(answer.value());
    }

    // Reading never brings up a password prompt. Through pkexec, until a lock or clear
    // has started the full helper, the helper is started read-only, which polkit lets
    // the user at the machine do without one; otherwise the full helper reads.
    Result<RulesInForce> readRules() override {
        std::lock_guard lock(mutex_);
        const bool readOnly = !full_.running() && launcher_().way == HelperWay::Pkexec;
        auto answer = readOnly ? exchange(reader_, encodeReadRequest(), true) : exchange(full_, encodeReadRequest(), false);
        if (!answer) return answer.error();
        return readRulesAnswer(answer.value());
    }

    Status startTrafficWatch(const std::vector<Ipv4Address>& watched) override {
        std::lock_guard lock(mutex_);
        auto answer = exchange(full_, encodeWatchRequest(watched), false);
        if (!answer) return answer.error();
        return readDoneAnswer(answer.value());
    }

    Status stopTrafficWatch() override {
        std::lock_guard lock(mutex_);
        if (!full_.running()) return {};  // a helper that never ran started no watch
        auto answer = exchange(full_, encodeUnwatchRequest(), false);
        if (!answer) return answer.error();
        return readDoneAnswer(answer.value());
    }

    Result<std::vector<AddressTraffic>> readTraffic() override {
        std::lock_guard lock(mutex_);
        // The watch lives in the full helper that started it.
        if (!full_.running()) return Error{std::string(kTrafficWatchOff)};
        auto answer = exchange(full_, encodeTrafficRequest(), false);
        if (!answer) return answer.error();
        return readTrafficAnswer(answer.value());
    }

private:
    // One request and its answer line, starting the slot's helper first when it is not
    // running. A helper that was running and went away meanwhile is started once more.
    Result<std::string> exchange(HelperSlot& slot, const std::string& request, bool readOnly) {
        bool fresh = false;
        if (!slot.running()) {
            if (auto started = startHelper(slot, readOnly); !started) return started.error();
            fresh = true;
        }
        if (auto answer = slot.process->ask(request)) return answered(readOnly, std::move(*answer));
        Error ended = slot.process->ended(slot.way);
        slot.process.reset();
        if (fresh) return ended;
        if (auto started = startHelper(slot, readOnly); !started) return started.error();
        if (auto answer = slot.process->ask(request)) return answered(readOnly, std::move(*answer));
        ended = slot.process->ended(slot.way);
        slot.process.reset();
        return ended;
    }

    Status startHelper(HelperSlot& slot, bool readOnly) {
        slot.process.reset();
        HelperLaunch launch = launcher_();
        if (launch.way == HelperWay::None) return Error{"无法取得修改防火墙的权限：既不是 root，也没有可用的 pkexec 授权或带 cap_net_admin 能力的防火墙助手"};
        if (readOnly) launch.argv.emplace_back(kReadOnlySwitch);
        auto started = HelperProcess::start(launch.argv);
        if (!started) return started.error();
        slot.process = std::move(started).value();
        slot.way = launch.way;
        return {};
    }

    // Once the full helper answers (its start was authorised) it reads too, and the
    // read-only one is done.
    std::string answered(bool readOnly, std::string answer) {
        if (!readOnly) reader_.process.reset();
        return answer;
    }

    const HelperLauncher launcher_;
    std::mutex mutex_;
    HelperSlot full_;    // may change the firewall
    HelperSlot reader_;  // started with the read-only switch, through pkexec alone
};

}  // namespace

bool fileCapabilityGrantsNetAdmin(const std::string& attribute) {
    constexpr std::uint32_t kEffective = 0x000001;  // VFS_CAP_FLAGS_EFFECTIVE
    if (attribute.size() < 12) return false;
    const std::uint32_t flags = littleEndian32(attribute, 0);
    const std::uint32_t permitted = littleEndian32(attribute, 4);
    return (flags & kEffective) != 0 && (permitted & (1u << CAP_NET_ADMIN)) != 0;
}

HelperSystem realHelperSystem() {
    HelperSystem system;
    system.helperPath = [] { return findHelper(kFirewallHelperName); };
    system.pkexecPath = pkexecOnPath;
    system.polkitActionInstalled = [] {
        std::error_code error;
        const std::string file = std::string(TALVERIN_POLKIT_ACTIONS_DIR) + "/" + std::string(kPolkitActionId) + ".policy";
        return std::filesystem::is_regular_file(file, error);
    };
    system.grantsNetAdmin = grantsNetAdmin;
    return system;
}

HelperLaunch chooseHelperLaunch(const HelperSystem& system) {
    const auto helper = system.helperPath();
    if (!helper) return {};
    if (system.polkitActionInstalled()) {
        if (const auto pkexec = system.pkexecPath()) return {HelperWay::Pkexec, {*pkexec, *helper}};
    }
    if (system.grantsNetAdmin(*helper)) return {HelperWay::Capability, {*helper}};
    return {};
}

std::shared_ptr<FirewallBackend> makeHelperFirewallBackend(HelperLauncher launcher) {
    return std::make_shared<HelperFirewallBackend>(std::move(launcher));
}

}  // namespace talverin::linux_platform
