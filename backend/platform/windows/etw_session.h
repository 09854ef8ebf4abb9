// The kernel's network trace as the traffic watch reads it: an ETW real-time session of
// the program's own with the kernel network provider enabled for IPv4, its events read
// on a thread of the session's. The program runs elevated, which a kernel provider's
// session needs.
#pragma once

#include <windows.h>
#include <evntrace.h>
#include <evntcons.h>

#include <functional>
#include <memory>

#include "core/traced_traffic.h"

namespace talverin::windows {

// The ETW calls the session makes, so tests can hand in fakes that record them.
struct EtwApi {
    std::function<ULONG(PTRACEHANDLE, LPCWSTR, PEVENT_TRACE_PROPERTIES)> startTrace;
    std::function<ULONG(TRACEHANDLE, LPCGUID, ULONG, UCHAR, ULONGLONG, ULONGLONG, ULONG, PENABLE_TRACE_PARAMETERS)>
        enableTraceEx2;
    std::function<TRACEHANDLE(PEVENT_TRACE_LOGFILEW)> openTrace;
    std::function<ULONG(PTRACEHANDLE, ULONG, LPFILETIME, LPFILETIME)> processTrace;
    std::function<ULONG(TRACEHANDLE)> closeTrace;
    std::function<ULONG(TRACEHANDLE, LPCWSTR, PEVENT_TRACE_PROPERTIES, ULONG)> controlTrace;
};

EtwApi systemEtwApi();

inline constexpr wchar_t kTrafficSessionName[] = L"Talverin Relay Traffic";
// Microsoft-Windows-Kernel-Network, its IPv4 keyword, and its "UDP datagram sent" event.
inline constexpr GUID kKernelNetworkProvider = {0x7dd42a49, 0x5329, 0x4832, {0x8d, 0xfd, 0x43, 0xd9, 0x79, 0x15, 0x3a, 0x88}};
inline constexpr ULONGLONG kKernelNetworkIpv4Keyword = 0x10;
inline constexpr USHORT kUdpSendV4EventId = 42;

std::unique_ptr<TraceSession> makeEtwTraceSession(EtwApi api = systemEtwApi());

}  // namespace talverin::windows
