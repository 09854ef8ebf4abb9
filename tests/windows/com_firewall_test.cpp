// The COM rule writer: the exact late-bound calls of a lock and a clear against fake
// objects, its failure paths, and what Wine's real firewall objects do with it.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "fake_com.h"
#include "test_addresses.h"
#include "platform/windows/com_error.h"
#include "platform/windows/com_firewall.h"

namespace talverin::windows::test {
namespace {

using Calls = std::vector<std::string>;
using Rules = std::multiset<std::string>;

class ComWriter : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(log.faults, Calls{});
        EXPECT_EQ(log.leaks(), Calls{}) << "objects still referenced";
        EXPECT_EQ(log.comInitialised, 0) << "a successful CoInitializeEx left unbalanced";
    }
    int count(const std::string& call) const {
        return static_cast<int>(std::count(log.calls.begin(), log.calls.end(), call));
    }
    bool called(const std::string& prefix) const {
        return std::any_of(log.calls.begin(), log.calls.end(), [&](const std::string& c) { return c.starts_with(prefix); });
    }

    ComLog log;
    std::shared_ptr<FakeComRuntime> runtime = std::make_shared<FakeComRuntime>(log);
    ComFirewall firewall{runtime};
};

Calls ruleCalls(const std::string& rule, const std::string& name, const std::string& description,
                int protocol, bool ports, const std::string& addresses) {
    const std::string d = rule + "#dispatch.";
    Calls calls{"create HNetCfg.FWRule", "QI " + rule + " IDispatch",
                d + "Name put BSTR:" + name + " named=-3",
                d + "Description put BSTR:" + description + " named=-3",
                d + "Protocol put I4:" + std::to_string(protocol) + " named=-3",
                d + "Direction put I4:2 named=-3",
                d + "Action put I4:0 named=-3",
                d + "Enabled put BOOL:TRUE named=-3"};
    if (ports) calls.push_back(d + "RemotePorts put BSTR:27015-27204 named=-3");
    calls.push_back(d + "RemoteAddresses put BSTR:" + addresses + " named=-3");
    calls.push_back(d + "Profiles put I4:2147483647 named=-3");
    calls.push_back("rules.Add method DISPATCH:" + rule + "#dispatch");
    calls.push_back("release " + rule + "#dispatch");
    calls.push_back("release " + rule);
    return calls;
}

// With one rule of each name in the firewall: each Remove is followed by the look-up
// that finds none left.
const Calls kOpening{"CoInitializeEx", "create HNetCfg.FwPolicy2", "QI policy IDispatch", "policy#dispatch.Rules get",
                     "rules.Remove method BSTR:talverinudp", "rules.Item method BSTR:talverinudp",
                     "rules.Remove method BSTR:talverinicmp", "rules.Item method BSTR:talverinicmp"};
const Calls kClosing{"release rules", "release policy#dispatch", "release policy", "CoUninitialize"};

TEST_F(ComWriter, LockRemovesBothRulesThenWritesUdpAndIcmpInThisOrder) {
    log.firewall = {"talverinudp", "talverinicmp", "someone-else"};
    ASSERT_TRUE(firewall.addRules(addresses("1.2.3.4,5.6.7.8"), std::nullopt).ok());

    Calls expected = kOpening;
    for (const auto& rule : {ruleCalls("rule1", "talverinudp", "Talverin - Block UDP traffic", 17, true, "1.2.3.4,5.6.7.8"),
                             ruleCalls("rule2", "talverinicmp", "Talverin - Block ICMP traffic", 1, false, "1.2.3.4,5.6.7.8"),
                             kClosing}) {
        expected.insert(expected.end(), rule.begin(), rule.end());
    }
    EXPECT_EQ(log.calls, expected);
    EXPECT_EQ(log.firewall, (Rules{"someone-else", "talverinudp", "talverinicmp"}));
}

TEST_F(ComWriter, ClearRemovesOnlyTheTwoRules) {
    log.firewall = {"talverinudp", "talverinicmp", "someone-else"};
    ASSERT_TRUE(firewall.removeRules().ok());
    Calls expected = kOpening;
    expected.insert(expected.end(), kClosing.begin(), kClosing.end());
    EXPECT_EQ(log.calls, expected);
    EXPECT_EQ(log.firewall, Rules{"someone-else"});
}

// Windows keeps several rules of one name (an earlier program, a second lock written by
// hand); a lock leaves exactly one of each and a clear none.
TEST_F(ComWriter, LockAndClearRemoveEveryRuleOfTheTwoNames) {
    log.firewall = {"talverinudp", "talverinudp", "talverinudp", "talverinicmp", "talverinicmp", "someone-else"};
    ASSERT_TRUE(firewall.addRules(addresses("1.2.3.4"), std::nullopt).ok());
    EXPECT_EQ(log.firewall, (Rules{"someone-else", "talverinudp", "talverinicmp"}));
    EXPECT_EQ(count("rules.Remove method BSTR:talverinudp"), 3);
    EXPECT_EQ(count("release item"), 3);  // each rule the look-up found, released

    log.firewall.insert({"talverinudp", "talverinicmp"});
    ASSERT_TRUE(firewall.removeRules().ok());
    EXPECT_EQ(log.firewall, Rules{"someone-else"});
}

// A rule that Remove answers for and keeps (a group policy puts it back) ends the
// removal after a bounded number of calls; the clear still succeeds.
TEST_F(ComWriter, RemovalOfARuleThatStaysIsBounded) {
    log.firewall = {"talverinudp", "talverinicmp"};
    log.kept = {"talverinudp"};
    ASSERT_TRUE(firewall.removeRules().ok());
    EXPECT_EQ(count("rules.Remove method BSTR:talverinudp"), 64);
    EXPECT_EQ(count("rules.Remove method BSTR:talverinicmp"), 1);
    EXPECT_EQ(log.firewall, Rules{"talverinudp"});
}

TEST_F(ComWriter, ClearAndLockSucceedWhenRemoveIsRefused) {
    log.failures["rules.Remove"] = TYPE_E_ELEMENTNOTFOUND;
    EXPECT_TRUE(firewall.removeRules().ok());
    EXPECT_TRUE(firewall.addRules(addresses("9.9.9.9"), std::nullopt).ok());
    EXPECT_EQ(log.firewall, (Rules{"talverinudp", "talverinicmp"}));
}

// Name, description and profiles only label or widen the scope of a block; a refusal
// of one of them does not stop the rule.
TEST_F(ComWriter, RefusedLabelsDoNotStopTheRule) {
    log.failures["rule1#dispatch.Name"] = E_INVALIDARG;
    log.failures["rule1#dispatch.Description"] = E_INVALIDARG;
    log.failures["ids:rule2#dispatch.Profiles"] = DISP_E_UNKNOWNNAME;
    EXPECT_TRUE(firewall.addRules(addresses("9.9.9.9"), std::nullopt).ok());
    EXPECT_TRUE(called("rule1#dispatch.RemotePorts put"));
    EXPECT_TRUE(called("rules.Add method DISPATCH:rule1#dispatch"));
    EXPECT_TRUE(called("rules.Add method DISPATCH:rule2#dispatch"));
}

struct FailureCase {
    const char* key;
    HRESULT result;
    const wchar_t* description;
    const char* prefix;
    Rules left;  // rules left in the firewall after a lock
};

TEST_F(ComWriter, FailuresNameTheirStepAndReleaseWhatWasObtained) {
    const Rules before{"talverinudp", "talverinicmp"};
    const FailureCase cases[] = {
        {"create:HNetCfg.FwPolicy2", REGDB_E_CLASSNOTREG, nullptr, "创建FwPolicy2失败: ", before},
        {"qi:policy", E_NOINTERFACE, nullptr, "获取IDispatch接口失败: ", before},
        {"ids:policy#dispatch.Rules", TYPE_E_ELEMENTNOTFOUND, nullptr, "获取Rules失败: ", before},
        {"policy#dispatch.Rules", DISP_E_EXCEPTION, L"no policy", "获取Rules失败: ", before},
        {"create:HNetCfg.FWRule", E_ACCESSDENIED, nullptr, "创建UDP规则失败: ", {}},
        {"qi:rule1", E_NOINTERFACE, nullptr, "创建UDP规则失败: ", {}},
        {"rules.Add", DISP_E_EXCEPTION, L"Access is denied.", "创建UDP规则失败: ", {}},
        // A rule that did not take what it blocks would block every address, port or
        // protocol (or allow): it is never added.
        {"rule1#dispatch.RemoteAddresses", DISP_E_EXCEPTION, L"The parameter is incorrect.", "创建UDP规则失败: ", {}},
        {"rule1#dispatch.Protocol", E_INVALIDARG, nullptr, "创建UDP规则失败: ", {}},
        {"rule1#dispatch.Direction", E_INVALIDARG, nullptr, "创建UDP规则失败: ", {}},
        {"rule1#dispatch.Action", E_INVALIDARG, nullptr, "创建UDP规则失败: ", {}},
        {"rule1#dispatch.Enabled", E_INVALIDARG, nullptr, "创建UDP规则失败: ", {}},  // would block nothing
        {"ids:rule1#dispatch.RemotePorts", DISP_E_UNKNOWNNAME, nullptr, "创建UDP规则失败: ", {}},
        {"rule2#dispatch.RemoteAddresses", E_INVALIDARG, nullptr, "创建ICMP规则失败: ", {"talverinudp"}},
        {"rule2#dispatch.Protocol", E_INVALIDARG, nullptr, "创建ICMP规则失败: ", {"talverinudp"}},
        {"qi:rule2", E_NOINTERFACE, nullptr, "创建ICMP规则失败: ", {"talverinudp"}},
        {"rules.Add DISPATCH:rule2#dispatch", E_ACCESSDENIED, nullptr, "创建ICMP规则失败: ", {"talverinudp"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        ComLog failing;
        failing.firewall = before;
        failing.failures[c.key] = c.result;
        if (c.description) failing.descriptions[c.key] = c.description;
        ComFirewall writer(std::make_shared<FakeComRuntime>(failing));

        const Status status = writer.addRules(addresses("10.0.0.1"), std::nullopt);
        ASSERT_FALSE(status.ok());
        std::string description;
        if (c.description) description = narrowText(c.description);
        EXPECT_EQ(status.error().message, c.prefix + comErrorText(c.result, description));
        EXPECT_EQ(failing.firewall, c.left);
        EXPECT_EQ(failing.calls.back(), "CoUninitialize");
        EXPECT_EQ(std::count(failing.calls.begin(), failing.calls.end(), "CoUninitialize"), 1);
        EXPECT_EQ(failing.comInitialised, 0);
        EXPECT_EQ(failing.leaks(), Calls{});
        EXPECT_EQ(failing.faults, Calls{});
        const bool udpFailed = std::string_view(c.prefix).starts_with("创建UDP");
        EXPECT_EQ(std::count_if(failing.calls.begin(), failing.calls.end(),
                                [](const std::string& call) { return call == "create HNetCfg.FWRule"; }),
                  udpFailed ? 1 : (std::string_view(c.prefix).starts_with("创建ICMP") ? 2 : 0));
    }
}

TEST_F(ComWriter, ReleasesInReverseOrderWhenRulesFails) {
    log.failures["policy#dispatch.Rules"] = E_FAIL;
    ASSERT_FALSE(firewall.removeRules().ok());
    EXPECT_EQ(log.calls, (Calls{"CoInitializeEx", "create HNetCfg.FwPolicy2", "QI policy IDispatch",
                                "policy#dispatch.Rules get", "release policy#dispatch", "release policy",
                                "CoUninitialize"}));
}

struct InitCase {
    HRESULT result;
    bool accepted;
    bool counted;  // the thread counts the initialisation, so it must be undone
};

// S_OK and RPC_E_CHANGED_MODE let the operation go on; S_OK and S_FALSE are counted by
// the thread and each balanced by one CoUninitialize, RPC_E_CHANGED_MODE never is.
TEST(ComInitialisation, OperationsGoOnAfterOkOrChangedModeAndUndoExactlyWhatSucceeded) {
    const InitCase cases[] = {{S_OK, true, true}, {RPC_E_CHANGED_MODE, true, false}, {S_FALSE, false, true},
                              {E_OUTOFMEMORY, false, false}, {E_INVALIDARG, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        ComLog log;
        auto runtime = std::make_shared<FakeComRuntime>(log);
        runtime->initResult = c.result;
        ComFirewall writer(runtime);

        EXPECT_EQ(writer.probe(), c.accepted);
        const Status locked = writer.addRules(addresses("1.1.1.1"), std::nullopt);
        const Status cleared = writer.removeRules();
        EXPECT_EQ(locked.ok(), c.accepted);
        EXPECT_EQ(cleared.ok(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(locked.error().message, "COM初始化失败: " + comErrorText(c.result));
            const Calls once = c.counted ? Calls{"CoInitializeEx", "CoUninitialize"} : Calls{"CoInitializeEx"};
            Calls expected;
            for (int i = 0; i < 3; ++i) expected.insert(expected.end(), once.begin(), once.end());
            EXPECT_EQ(log.calls, expected);
        }
        EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "CoUninitialize"), c.counted ? 3 : 0);
        EXPECT_EQ(log.comInitialised, 0);
        EXPECT_EQ(log.faults, Calls{});
        EXPECT_EQ(log.leaks(), Calls{});
    }
}

// The policy object can be created while the firewall service is stopped; the probe
// reads the rule collection and its size to see that the firewall answers.
TEST(ComProbe, ReadsTheRulesAndTheirCount) {
    ComLog log;
    ComFirewall writer(std::make_shared<FakeComRuntime>(log));
    EXPECT_TRUE(writer.probe());
    EXPECT_EQ(log.calls, (Calls{"CoInitializeEx", "create HNetCfg.FwPolicy2", "QI policy IDispatch",
                                "policy#dispatch.Rules get", "rules.Count get", "release rules",
                                "release policy#dispatch", "release policy", "CoUninitialize"}));
}

TEST(ComProbe, FailsWhenAnyStepToTheCountFails) {
    const struct {
        const char* key;
        HRESULT result;
    } cases[] = {
        {"create:HNetCfg.FwPolicy2", REGDB_E_CLASSNOTREG},
        {"qi:policy", E_NOINTERFACE},
        {"policy#dispatch.Rules", HRESULT_FROM_WIN32(EPT_S_NOT_REGISTERED)},  // the service is stopped
        {"rules.Count", HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)},
        {"ids:rules.Count", DISP_E_UNKNOWNNAME},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        ComLog log;
        log.failures[c.key] = c.result;
        ComFirewall writer(std::make_shared<FakeComRuntime>(log));
        EXPECT_FALSE(writer.probe());
        EXPECT_EQ(log.calls.back(), "CoUninitialize");
        EXPECT_EQ(log.comInitialised, 0);
        EXPECT_EQ(log.leaks(), Calls{});
        EXPECT_EQ(log.faults, Calls{});
    }
}

TEST(ComErrorText, SystemMessageExceptionDescriptionAndFallback) {
    const std::string denied = comErrorText(E_ACCESSDENIED);
    EXPECT_FALSE(denied.empty());
    EXPECT_EQ(denied.find_first_of("\r\n"), std::string::npos);
    EXPECT_FALSE(denied.starts_with("error "));
    EXPECT_EQ(comErrorText(E_ACCESSDENIED, "policy says no"), denied + " (policy says no)");

    // TYPE_E_ELEMENTNOTFOUND has no text in the system's message table.
    const std::string fallback = comErrorText(TYPE_E_ELEMENTNOTFOUND);
    EXPECT_TRUE(fallback.starts_with("error 2147647531 (FormatMessage failed with: ")) << fallback;
    EXPECT_TRUE(fallback.ends_with(")")) << fallback;
    EXPECT_GT(fallback.size(), std::string("error 2147647531 (FormatMessage failed with: )").size());
}

// Wine's own firewall objects: the policy object exists and hands out its rule
// collection, but the collection and the rule objects answer no member by name, so the
// late-bound writer cannot work there. The probe says so (the policy object alone would
// have passed), and a lock reports the rule's failure.
TEST(ComFirewallOnWine, ProbeFailsAndLockReportsTheRuleFailure) {
    std::thread([] {
        ComFirewall writer(std::make_shared<SystemComRuntime>());
        EXPECT_FALSE(writer.probe());
        const Status locked = writer.addRules(addresses("198.18.0.1"), std::nullopt);
        ASSERT_FALSE(locked.ok());
        EXPECT_TRUE(locked.error().message.starts_with("创建UDP规则失败: error ")) << locked.error().message;
        std::printf("the lock under Wine: %s\n", locked.error().message.c_str());
        EXPECT_NE(locked.error().message.find("(FormatMessage failed with: "), std::string::npos);
        EXPECT_TRUE(writer.removeRules().ok());
    }).join();
}

// The thread's own initialisation is left as it was: after the probe and the thread's
// one CoUninitialize, the thread can take the other model (so nothing was left counted);
// on a multithreaded thread the probe does not undo the thread's initialisation.
TEST(ComFirewallOnWine, ProbeLeavesTheThreadsInitialisationAsItWas) {
    std::thread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        ComFirewall writer(std::make_shared<SystemComRuntime>());
        EXPECT_FALSE(writer.probe());  // CoInitializeEx answers S_FALSE
        CoUninitialize();
        const HRESULT after = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        EXPECT_EQ(after, S_OK) << "the probe's S_FALSE left the thread initialised";
        if (SUCCEEDED(after)) CoUninitialize();
    }).join();
    std::thread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ComFirewall writer(std::make_shared<SystemComRuntime>());
        (void)writer.probe();  // RPC_E_CHANGED_MODE is accepted; Wine's collection then fails it
        const HRESULT after = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        EXPECT_EQ(after, RPC_E_CHANGED_MODE) << "the probe undid the thread's own initialisation";
        if (SUCCEEDED(after)) CoUninitialize();
        CoUninitialize();
    }).join();
}

TEST(ComRuntimeOnWine, CreatesFromAProgIdOrAClassIdentifierString) {
    std::thread([] {
        SystemComRuntime runtime;
        ASSERT_EQ(runtime.initialize(), S_OK);
        for (const wchar_t* id : {L"HNetCfg.FwPolicy2", L"{E2B3C97F-6AE1-41AC-817A-F6F92166D7DD}"}) {
            IUnknown* object = nullptr;
            EXPECT_EQ(runtime.create(id, &object), S_OK);
            ASSERT_NE(object, nullptr);
            object->Release();
        }
        IUnknown* none = nullptr;
        EXPECT_EQ(runtime.create(L"No.Such.Object", &none), CO_E_CLASSSTRING);  // CLSIDFromString's answer
        EXPECT_EQ(none, nullptr);
        runtime.uninitialize();
    }).join();
}

}  // namespace
}  // namespace talverin::windows::test
