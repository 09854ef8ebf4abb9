// The kernel network trace's session against fake ETW calls (Wine has no kernel trace):
// the set-up's calls in their order, the events read from it, and each failure's text.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/windows/etw_session.h"

namespace talverin::windows {
namespace {

// Stands in for the ETW API. Each lambda from api() logs its call into `calls` and keeps what the
// session passed. startResult, enableResult and openFails choose what StartTrace, EnableTraceEx2
// and OpenTrace answer. The lambdas capture `this`, so the fake must outlive the session made from
// it.
struct FakeEtw {
    std::vector<std::string> calls;
    ULONG startResult = ERROR_SUCCESS;
    ULONG enableResult = ERROR_SUCCESS;
    bool openFails = false;
    GUID enabledProvider{};
    ULONGLONG enabledKeywords = 0;
    std::wstring startedName;
    ULONG mode = 0;
    EVENT_TRACE_LOGFILEW logfile{};
    std::atomic<bool> processed{false};  // on the session's reading thread, so kept apart from `calls`
    std::vector<std::vector<std::uint8_t>> recorded;  // payloads of send events to replay
    // The event id stamped on every replayed record. It defaults to the UDP send id; a test sets
    // another id to check that the session drops events it does not count.
    USHORT replayedId = kUdpSendV4EventId;

    EtwApi api() {
        EtwApi api;
        api.controlTrace = [this](TRACEHANDLE session, LPCWSTR name, PEVENT_TRACE_PROPERTIES, ULONG code) {
            // Each line names the handle it was given, so the expected list checks that
            // StartTrace's handle (7) reaches enable and stop, and OpenTrace's (9) reaches
            // CloseTrace. "by name" with handle 0 marks a stop issued before any handle exists.
            calls.push_back("ControlTrace " + std::to_string(session) + (name ? " by name" : "") +
                            (code == EVENT_TRACE_CONTROL_STOP ? " stop" : ""));
            return ULONG{ERROR_SUCCESS};
        };
        api.startTrace = [this](PTRACEHANDLE session, LPCWSTR name, PEVENT_TRACE_PROPERTIES properties) {
            calls.push_back("StartTrace");
            startedName = name;
            mode = properties->LogFileMode;
            *session = 7;
            return startResult;
        };
        api.enableTraceEx2 = [this](TRACEHANDLE session, LPCGUID provider, ULONG code, UCHAR, ULONGLONG any,
                                    ULONGLONG, ULONG, PENABLE_TRACE_PARAMETERS) {
            calls.push_back("EnableTraceEx2 " + std::to_string(session) +
                            (code == EVENT_CONTROL_CODE_ENABLE_PROVIDER ? " enable" : ""));
            // Only the last provider and keyword mask are kept; the set-up test expects exactly
            // one enable.
            enabledProvider = *provider;
            enabledKeywords = any;
            return enableResult;
        };
        api.openTrace = [this](PEVENT_TRACE_LOGFILEW given) {
            calls.push_back("OpenTrace");
            // The logfile is copied so processTrace can later call the session's own callback with
            // the Context the session registered.
            logfile = *given;
            // The all-ones handle is what OpenTrace returns on failure; otherwise 9 is the
            // consumer handle that ProcessTrace and CloseTrace must receive.
            return openFails ? ~TRACEHANDLE{0} : TRACEHANDLE{9};
        };
        // Replays the recorded stream through the session's callback, as ProcessTrace
        // does on the reading thread.
        api.processTrace = [this](PTRACEHANDLE handles, ULONG, LPFILETIME, LPFILETIME) {
            // Records whether the handle read is the one OpenTrace returned. It is atomic because
            // the session's reading thread writes it.
            processed = handles[0] == 9;
            for (auto& payload : recorded) {
                EVENT_RECORD record{};
                record.EventHeader.ProviderId = kKernelNetworkProvider;
                record.EventHeader.EventDescriptor.Id = replayedId;
                record.UserData = payload.data();
                // The payload's length becomes UserDataLength, so a payload shorter than a send
                // event reaches the callback with its true short size.
                record.UserDataLength = static_cast<USHORT>(payload.size());
                record.UserContext = logfile.Context;
                logfile.EventRecordCallback(&record);
            }
            return ULONG{ERROR_SUCCESS};
        };
        api.closeTrace = [this](TRACEHANDLE consumer) {
            calls.push_back("CloseTrace " + std::to_string(consumer));
            return ULONG{ERROR_SUCCESS};
        };
        return api;
    }
};

// Builds a 28-byte send payload: the size at offset 4 in host order, the destination's four bytes
// at 8, and the port big-endian at 16 and 17. For example, port 27015 (0x6987) gives bytes 0x69
// and 0x87. Every other byte stays zero.
std::vector<std::uint8_t> sendEvent(Ipv4Address to, std::uint16_t port, std::uint32_t size) {
    std::vector<std::uint8_t> bytes(28, 0);
    std::memcpy(bytes.data() + 4, &size, 4);  // little-endian, as on Windows
    std::memcpy(bytes.data() + 8, to.data(), 4);
    bytes[16] = static_cast<std::uint8_t>(port >> 8);
    bytes[17] = static_cast<std::uint8_t>(port);
    return bytes;
}

TEST(EtwSession, SetsUpTheKernelNetworkTraceAndStopsIt) {
    FakeEtw etw;
    const Ipv4Address relay{155, 133, 226, 75};
    TracedTrafficWatch watch(makeEtwTraceSession(etw.api()));
    ASSERT_TRUE(watch.start({relay}).ok());
    ASSERT_TRUE(watch.stop().ok());

    // The order is part of the contract: a leftover session of the same name is stopped first,
    // then the session is started, enabled and opened. On stop, the session is stopped before its
    // consumer handle is closed.
    EXPECT_EQ(etw.calls, (std::vector<std::string>{"ControlTrace 0 by name stop", "StartTrace", "EnableTraceEx2 7 enable",
                                                   "OpenTrace", "ControlTrace 7 stop", "CloseTrace 9"}));
    EXPECT_TRUE(etw.processed) << "the consumer's handle was read";
    EXPECT_EQ(etw.startedName, kTrafficSessionName);
    EXPECT_EQ(etw.mode, ULONG{EVENT_TRACE_REAL_TIME_MODE});
    EXPECT_TRUE(IsEqualGUID(etw.enabledProvider, kKernelNetworkProvider));
    EXPECT_EQ(etw.enabledKeywords, kKernelNetworkIpv4Keyword);
    EXPECT_EQ(etw.logfile.ProcessTraceMode, ULONG{PROCESS_TRACE_MODE_REAL_TIME | PROCESS_TRACE_MODE_EVENT_RECORD});
    EXPECT_EQ(std::wstring(etw.logfile.LoggerName), kTrafficSessionName);
}

TEST(EtwSession, TheRecordedSendsReachTheCounts) {
    FakeEtw etw;
    const Ipv4Address relay{155, 133, 226, 75};
    // The stream holds four well-formed sends (three to 27015, one to 53) and one three-byte
    // payload. Expecting four sends shows that the short payload is skipped while the port-53 send
    // still passes through.
    for (int i = 0; i < 3; ++i) etw.recorded.push_back(sendEvent(relay, 27015, 100));
    etw.recorded.push_back(sendEvent(relay, 53, 100));
    etw.recorded.push_back({1, 2, 3});
    auto session = makeEtwTraceSession(etw.api());
    std::vector<UdpSend> sends;
    ASSERT_TRUE(session->open([&](const UdpSend& send) { sends.push_back(send); }).ok());
    session->close();  // joins the reading thread: every replayed event is in
    EXPECT_EQ(sends.size(), 4u);
    EXPECT_EQ(sends.front(), (UdpSend{relay, 27015, 100}));

    FakeEtw other;
    other.replayedId = 43;  // another event of the provider
    other.recorded.push_back(sendEvent(relay, 27015, 100));
    auto otherSession = makeEtwTraceSession(other.api());
    sends.clear();
    ASSERT_TRUE(otherSession->open([&](const UdpSend& send) { sends.push_back(send); }).ok());
    otherSession->close();
    EXPECT_TRUE(sends.empty());
}

TEST(EtwSession, EachFailureSaysWhichStepAndStopsWhatStarted) {
    // Each case fails one step. lastCall is the last ETW call expected: a StartTrace failure
    // leaves nothing to stop, while any later failure ends with session 7 being stopped. A null
    // text skips the message check.
    const struct {
        const char* name;
        ULONG start, enable;
        bool openFails;
        const char* text;
        const char* lastCall;
    } cases[] = {
        {"access denied", ERROR_ACCESS_DENIED, ERROR_SUCCESS, false, "无法启动网络跟踪会话（StartTrace 错误 5）", "StartTrace"},
        {"provider refused", ERROR_SUCCESS, ERROR_INVALID_PARAMETER, false,
         "无法启动网络跟踪会话（EnableTraceEx2 错误 87）", "ControlTrace 7 stop"},
        {"no consumer", ERROR_SUCCESS, ERROR_SUCCESS, true, nullptr, "ControlTrace 7 stop"},
    };
    for (const auto& c : cases) {
        FakeEtw etw;
        etw.startResult = c.start;
        etw.enableResult = c.enable;
        etw.openFails = c.openFails;
        auto session = makeEtwTraceSession(etw.api());
        const Status opened = session->open([](const UdpSend&) {});
        ASSERT_FALSE(opened.ok()) << c.name;
        if (c.text) {
            EXPECT_EQ(opened.error().message, c.text) << c.name;
        }
        // open must undo what it started before returning its error.
        EXPECT_EQ(etw.calls.back(), c.lastCall) << c.name;
        session->close();
        // close after a failed open must issue no further calls.
        EXPECT_EQ(etw.calls.back(), c.lastCall) << c.name << ": nothing more to stop";
    }
}

}  // namespace
}  // namespace talverin::windows
