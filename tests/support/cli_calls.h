#pragma once
// `talverin-cli call` as a script sees it: the exit status, and a text on standard
// output after a success or on standard error otherwise. One table for the program on
// Linux and, under Wine, on Windows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"

namespace talverin::test {

struct CallOutcome {
    std::vector<std::string> args;  // after --catalogue and its address
    int status;
    const char* text;  // a part of what the program writes
};

// With a catalogue address where nothing listens.
inline const CallOutcome kCallOutcomes[] = {
    {{"call", "GetDota2Command", R"("fra")"}, 0, "\"net_option SDRClient_ForceRelayCluster fra\""},
    {{"call", "GetServerList"}, 1, "获取服务器数据失败: "},
    {{"call", "NoSuchOperation"}, 2, "调用被拒绝"},
    {{"call", "GetDota2Command"}, 2, "调用被拒绝"},
    {{"call", "GetDota2Command", "not-json"}, 2, "调用被拒绝"},
    {{"call", "LockServers", R"("fra")"}, 2, "调用被拒绝"},
    {{"call"}, 2, "用法"},
    {{"frobnicate"}, 2, "用法"},
};

inline void expectOutcome(const Completed& done, const CallOutcome& expected) {
    EXPECT_EQ(done.status, expected.status) << done.err;
    const std::string& stream = expected.status == 0 ? done.out : done.err;
    EXPECT_NE(stream.find(expected.text), std::string::npos) << stream;
}

}  // namespace talverin::test
