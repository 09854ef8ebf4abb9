// The lock's one path for addresses: every entry is parsed before any back end sees it,
// and a list that is not all dotted IPv4 addresses changes nothing anywhere.
#include <gtest/gtest.h>

#include "core/region_lock.h"

namespace talverin {
namespace {

// A back end that records what it was handed.
class RecordingBackend final : public FirewallBackend {
public:
    explicit RecordingBackend(std::string prefix) : prefix_(std::move(prefix)) {}
    std::string_view mode() const override { return "recording"; }
    std::string_view addFailurePrefix() const override { return prefix_; }
    bool probe() override { return true; }
    Status addRules(const std::vector<Ipv4Address>& blocked, const std::optional<LockRecord>& record) override {
        written.push_back(formatAddressList(blocked));
        records.push_back(record);
        return {};
    }
    Status removeRules() override { return {}; }
    Result<RulesInForce> readRules() override { return RulesInForce{}; }

    std::vector<std::string> written;
    std::vector<std::optional<LockRecord>> records;

private:
    std::string prefix_;
};

struct LockUnderTest {
    explicit LockUnderTest(std::string prefix)
        : backend(std::make_shared<RecordingBackend>(std::move(prefix))),
          mode({backend}),
          lock(mode, [this] { ++serviceRuns; }) {}

    std::shared_ptr<RecordingBackend> backend;
    FirewallMode mode;
    int serviceRuns = 0;
    RegionLock lock;
};

// Entries that a firewall could read as "every address" or as more than one address
// ("*", "LocalSubnet", a range, a mask, a short form, a comma inside one entry) never
// reach a writer; the refusal carries the writer's own prefix.
TEST(RegionLock, RefusesEveryEntryThatIsNotADottedAddressBeforeAnythingRuns) {
    const struct {
        std::vector<std::string> addresses;
        std::string detail;
    } cases[] = {
        {{"10.0.0"}, "地址列表第1项 \"10.0.0\" 不是点分IPv4地址"},
        {{"x"}, "地址列表第1项 \"x\" 不是点分IPv4地址"},
        {{"198.18.1.1", "*"}, "地址列表第2项 \"*\" 不是点分IPv4地址"},
        {{"LocalSubnet"}, "地址列表第1项 \"LocalSubnet\" 不是点分IPv4地址"},
        {{"198.18.1.1-198.18.1.9"}, "地址列表第1项 \"198.18.1.1-198.18.1.9\" 不是点分IPv4地址"},
        {{"198.18.1.0/24"}, "地址列表第1项 \"198.18.1.0/24\" 不是点分IPv4地址"},
        {{"198.18.1.1,198.18.1.2"}, "地址列表第1项 \"198.18.1.1,198.18.1.2\" 不是点分IPv4地址"},
        {{"198.18.1.1", ""}, "地址列表第2项 \"\" 不是点分IPv4地址"},
        {{"1.2.3.4 & net user x /add"}, "地址列表第1项 \"1.2.3.4 & net user x /add\" 不是点分IPv4地址"},
    };
    for (const std::string prefix : {"创建UDP规则失败", "添加UDP规则失败", "添加nftables规则失败"}) {
        for (const auto& c : cases) {
            LockUnderTest t(prefix);
            const Status locked = t.lock.addRules(c.addresses);
            ASSERT_FALSE(locked.ok()) << c.detail;
            EXPECT_EQ(locked.error().message, prefix + ": " + c.detail);
            EXPECT_EQ(t.backend->written, std::vector<std::string>{}) << c.detail;
            EXPECT_EQ(t.serviceRuns, 0) << c.detail;
        }
    }
}

TEST(RegionLock, HandsTheWriterTheParsedAddressesInOrder) {
    LockUnderTest t("创建UDP规则失败");
    const LockRecord record{{"fra"}, 1793736599};
    ASSERT_TRUE(t.lock.addRules({"198.18.2.1", "198.18.9.9", "198.18.2.1"}, record).ok());
    EXPECT_EQ(t.backend->written, std::vector<std::string>{"198.18.2.1,198.18.9.9,198.18.2.1"});
    EXPECT_EQ(t.backend->records, std::vector<std::optional<LockRecord>>{record});
    EXPECT_EQ(t.serviceRuns, 1);
    const Status empty = t.lock.addRules({});
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().message, "没有指定要阻止的IP地址");
    EXPECT_EQ(t.serviceRuns, 1);
}

}  // namespace
}  // namespace talverin
