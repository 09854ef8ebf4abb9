/*
 * Reads requests one line at a time, parses each one and answers on a line of its own; a bad or
 * overlong line gets a refusal and the loop goes on. answer first refuses changing operations in
 * read-only mode, then refuses everything but mode without CAP_NET_ADMIN, and only then hands the
 * request to the back end, turning each Status or Result into a done, data or refusal line.
 */
#include "firewall_helper/serve.h"

#include <linux/capability.h>

#include <istream>
#include <optional>
#include <ostream>
#include <string>

#include "platform/linux/firewall_protocol.h"
#include "platform/linux/nftables_backend.h"
#include "platform/linux/system_info.h"

namespace talverin::linux_platform {

namespace {

enum class LineRead { Line, TooLong, End };

// One line of at most `limit` bytes. A longer one is read to its end and dropped
// without ever being held whole.
LineRead readLine(std::istream& in, std::size_t limit, std::string& line) {
    line.clear();
    bool tooLong = false;
    for (int c = in.get(); c != std::char_traits<char>::eof(); c = in.get()) {
        if (c == '\n') return tooLong ? LineRead::TooLong : LineRead::Line;
        // Once past the limit, the kept text is discarded and refilled, so at most `limit` bytes
        // are held while the rest of the line is consumed up to its newline.
        if (line.size() < limit) {
            line.push_back(static_cast<char>(c));
        } else {
            tooLong = true;
            line.clear();
        }
    }
    if (tooLong) return LineRead::TooLong;
    // An empty line ended by a newline is a Line; only input that ends with nothing read is End. A
    // last line without a newline still counts as a Line.
    return line.empty() ? LineRead::End : LineRead::Line;
}

std::string answer(FirewallBackend& backend, const HelperRequest& request, bool readOnly) {
    // Watch and unwatch also count as changes, so read-only mode refuses them along with lock and
    // clear.
    const bool changes = request.op == HelperRequest::Op::Lock || request.op == HelperRequest::Op::Clear ||
                         request.op == HelperRequest::Op::Watch || request.op == HelperRequest::Op::Unwatch;
    if (readOnly && changes) return encodeRefusal("请求被拒绝: 只读的防火墙助手不能修改防火墙");
    // Started without its right, the helper says so rather than let the kernel refuse
    // (libnftables would also write that refusal on the error stream).
    if (request.op != HelperRequest::Op::Mode && !hasEffectiveCapability(CAP_NET_ADMIN)) {
        return encodeRefusal("防火墙助手没有修改防火墙的权限（CAP_NET_ADMIN）");
    }
    switch (request.op) {
        case HelperRequest::Op::Mode:
            // A back end that cannot run here reports the mode "None" rather than a refusal.
            return encodeMode(backend.probe() ? backend.mode() : std::string_view("None"));
        case HelperRequest::Op::Lock: {
            const Status written = backend.addRules(request.addresses, request.record);
            return written ? encodeDone() : encodeRefusal(written.error().message);
        }
        case HelperRequest::Op::Clear: {
            const Status removed = backend.removeRules();
            return removed ? encodeDone() : encodeRefusal(removed.error().message);
        }
        case HelperRequest::Op::Watch: {
            const Status started = backend.startTrafficWatch(request.addresses);
            return started ? encodeDone() : encodeRefusal(started.error().message);
        }
        case HelperRequest::Op::Unwatch: {
            const Status stopped = backend.stopTrafficWatch();
            return stopped ? encodeDone() : encodeRefusal(stopped.error().message);
        }
        case HelperRequest::Op::Traffic: {
            auto traffic = backend.readTraffic();
            return traffic ? encodeTraffic(traffic.value()) : encodeRefusal(traffic.error().message);
        }
        case HelperRequest::Op::Read: {
            auto rules = backend.readRules();
            return rules ? encodeRules(rules.value()) : encodeRefusal(rules.error().message);
        }
    }
    // Reached only for an op value outside the enumerators.
    return encodeRefusal("请求被拒绝");
}

}  // namespace

int serveFirewallRequests(FirewallBackend& backend, std::istream& in, std::ostream& out, bool readOnly) {
    std::string line;
    for (;;) {
        const LineRead read = readLine(in, kHelperMaxRequestBytes, line);
        if (read == LineRead::End) return 0;
        if (read == LineRead::TooLong) {
            out << encodeRefusal("请求被拒绝: 请求过长") << std::flush;
            continue;
        }
        auto request = parseHelperRequest(line);
        // Each answer is flushed at once, so a caller reading line by line gets it before it sends
        // the next request.
        out << (request ? answer(backend, request.value(), readOnly) : encodeRefusal(request.error().message)) << std::flush;
    }
}

}  // namespace talverin::linux_platform
