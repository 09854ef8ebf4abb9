/*
 * Runs the traffic watch's ETW real-time session through the injected EtwApi. open stops any
 * leftover session with the same name, starts a new one, enables the kernel network provider's
 * IPv4 events, opens a consumer and starts a thread whose ProcessTrace hands each event to
 * onEvent. onEvent passes only decoded UDP IPv4 send events to the stored callback. close undoes
 * these steps in reverse order and joins the thread; both open and the destructor call it, so a
 * session can be reopened.
 */
#include "platform/windows/etw_session.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace talverin::windows {

namespace {

constexpr TRACEHANDLE kNoConsumer = ~TRACEHANDLE{0};  // what OpenTrace answers on failure

// Builds the message from the failing call's name and its numeric result.
Error traceFailure(const char* step, ULONG code) {
    return Error{std::string("无法启动网络跟踪会话（") + step + " 错误 " + std::to_string(code) + "）"};
}

// EVENT_TRACE_PROPERTIES followed by the session's name, as the calls expect them.
class SessionProperties {
public:
    // Zeroed, with room after the structure for the name that the calls place at LoggerNameOffset.
    SessionProperties() : buffer_(sizeof(EVENT_TRACE_PROPERTIES) + sizeof(kTrafficSessionName), 0) {
        auto* properties = get();
        // BufferSize covers the whole buffer, including the name.
        properties->Wnode.BufferSize = static_cast<ULONG>(buffer_.size());
        properties->Wnode.Flags = WNODE_FLAG_TRACED_GUID;
        properties->Wnode.ClientContext = 1;  // query-performance-counter timestamps
        properties->LogFileMode = EVENT_TRACE_REAL_TIME_MODE;
        properties->LoggerNameOffset = sizeof(EVENT_TRACE_PROPERTIES);
    }
    EVENT_TRACE_PROPERTIES* get() { return reinterpret_cast<EVENT_TRACE_PROPERTIES*>(buffer_.data()); }

private:
    std::vector<unsigned char> buffer_;
};

class EtwTraceSession final : public TraceSession {
public:
    explicit EtwTraceSession(EtwApi api) : api_(std::move(api)) {}
    ~EtwTraceSession() override { close(); }

    Status open(OnSend onSend) override {
        // Reopening first tears down any earlier session, consumer and thread.
        close();
        // A session of this name left by a program that ended without stopping it.
        SessionProperties stale;
        // The answer is ignored: in the usual case there is no such session to stop.
        api_.controlTrace(0, kTrafficSessionName, stale.get(), EVENT_TRACE_CONTROL_STOP);

        // A fresh buffer, because the stop call writes the stopped session's state into the one it
        // was given.
        SessionProperties properties;
        if (const ULONG started = api_.startTrace(&session_, kTrafficSessionName, properties.get());
            started != ERROR_SUCCESS) {
            // Keeps close() from stopping a handle that was never started.
            session_ = 0;
            return traceFailure("StartTrace", started);
        }
        const ULONG enabled = api_.enableTraceEx2(session_, &kKernelNetworkProvider, EVENT_CONTROL_CODE_ENABLE_PROVIDER,
                                                  TRACE_LEVEL_INFORMATION, kKernelNetworkIpv4Keyword, 0, 0, nullptr);
        if (enabled != ERROR_SUCCESS) {
            // Stops the session that was started, so a failed open leaves nothing running.
            stopSession();
            return traceFailure("EnableTraceEx2", enabled);
        }
        // Stored before the reader thread starts, because onEvent may use it from then on.
        onSend_ = std::move(onSend);
        EVENT_TRACE_LOGFILEW logfile{};
        // The member array is sized to the name, terminator included, and lives as long as the
        // consumer.
        std::wcscpy(loggerName_, kTrafficSessionName);
        logfile.LoggerName = loggerName_;
        logfile.ProcessTraceMode = PROCESS_TRACE_MODE_REAL_TIME | PROCESS_TRACE_MODE_EVENT_RECORD;
        // In event-record mode each event goes to onEvent, and Context comes back to it as
        // UserContext.
        logfile.EventRecordCallback = onEvent;
        logfile.Context = this;
        consumer_ = api_.openTrace(&logfile);
        if (consumer_ == kNoConsumer) {
            stopSession();
            // OpenTrace reports the reason for its failure through GetLastError, not through its
            // return value.
            return traceFailure("OpenTrace", GetLastError());
        }
        // The thread reads its own copy of the handle: close() resets the member.
        reader_ = std::thread([this, consumer = consumer_]() mutable { api_.processTrace(&consumer, 1, nullptr, nullptr); });
        return {};
    }

    // Stopping the session ends ProcessTrace once it has delivered what was buffered.
    void close() override {
        if (session_ != 0) stopSession();
        if (consumer_ != kNoConsumer) {
            api_.closeTrace(consumer_);
            consumer_ = kNoConsumer;
        }
        // The join waits until ProcessTrace has returned after the stop and CloseTrace above.
        if (reader_.joinable()) reader_.join();
        // Cleared only after the join, so the reader thread never sees it change.
        onSend_ = nullptr;
    }

private:
    static void WINAPI onEvent(PEVENT_RECORD record) {
        auto* self = static_cast<EtwTraceSession*>(record->UserContext);
        // Skips records without a context and every event except the UDP IPv4 send event from the
        // kernel network provider.
        if (!self || !IsEqualGUID(record->EventHeader.ProviderId, kKernelNetworkProvider) ||
            record->EventHeader.EventDescriptor.Id != kUdpSendV4EventId) {
            return;
        }
        const auto send = decodeUdpSendV4(static_cast<const std::uint8_t*>(record->UserData), record->UserDataLength);
        // Records that fail to decode are dropped without calling the callback.
        if (send && self->onSend_) self->onSend_(*send);
    }

    void stopSession() {
        SessionProperties properties;
        // Stops the session by its handle, so no name is passed.
        api_.controlTrace(session_, nullptr, properties.get(), EVENT_TRACE_CONTROL_STOP);
        session_ = 0;
    }

    EtwApi api_;
    TRACEHANDLE session_ = 0;
    TRACEHANDLE consumer_ = kNoConsumer;
    wchar_t loggerName_[sizeof(kTrafficSessionName) / sizeof(wchar_t)] = {};
    OnSend onSend_;
    std::thread reader_;
};

}  // namespace

EtwApi systemEtwApi() {
    EtwApi api;
    // Each entry passes its arguments unchanged to the wide-character ETW function.
    api.startTrace = [](PTRACEHANDLE session, LPCWSTR name, PEVENT_TRACE_PROPERTIES properties) {
        return StartTraceW(session, name, properties);
    };
    api.enableTraceEx2 = [](TRACEHANDLE session, LPCGUID provider, ULONG code, UCHAR level, ULONGLONG any,
                            ULONGLONG all, ULONG timeout, PENABLE_TRACE_PARAMETERS parameters) {
        return EnableTraceEx2(session, provider, code, level, any, all, timeout, parameters);
    };
    api.openTrace = [](PEVENT_TRACE_LOGFILEW logfile) { return OpenTraceW(logfile); };
    api.processTrace = [](PTRACEHANDLE handles, ULONG count, LPFILETIME start, LPFILETIME end) {
        return ProcessTrace(handles, count, start, end);
    };
    api.closeTrace = [](TRACEHANDLE consumer) { return CloseTrace(consumer); };
    api.controlTrace = [](TRACEHANDLE session, LPCWSTR name, PEVENT_TRACE_PROPERTIES properties, ULONG code) {
        return ControlTraceW(session, name, properties, code);
    };
    return api;
}

// The session takes ownership of the API table for as long as it lives.
std::unique_ptr<TraceSession> makeEtwTraceSession(EtwApi api) {
    return std::make_unique<EtwTraceSession>(std::move(api));
}

}  // namespace talverin::windows
