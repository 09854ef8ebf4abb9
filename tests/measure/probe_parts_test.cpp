// The probe helper's lines as the program reads them, and where the program looks for
// its helpers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/helper_path.h"
#include "probe/probe_lines.h"

namespace talverin {
namespace {

namespace fs = std::filesystem;

TEST(ProbeLines, OrdersAndAnswersReadBackAsWritten) {
    // 65535 and 0 are the two ends of the 16-bit identifier and sequence. The data bytes are
    // written as lowercase hex with a leading zero kept.
    const probe::EchoOrder order{{127, 20, 0, 2}, 65535, 0, {0x50, 0x00, 0xff}};
    EXPECT_EQ(probe::formatOrder(order), "echo 127.20.0.2 65535 0 5000ff");
    const auto read = probe::parseOrder(probe::formatOrder(order));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->to, order.to);
    EXPECT_EQ(read->id, order.id);
    EXPECT_EQ(read->sequence, order.sequence);
    EXPECT_EQ(read->data, order.data);

    // Sent and received times are seconds plus nanoseconds. 999999999 is the largest value
    // accepted, because the refusal test shows 1000000000 rejected.
    const probe::EchoAnswer answer{{10, 0, 0, 1}, {1700000000, 5}, {1700000000, 999999999}, {0, 0, 1, 2}};
    const auto back = probe::parseAnswer(probe::formatAnswer(answer));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->from, answer.from);
    EXPECT_EQ(back->sent.nanoseconds, 5);
    EXPECT_EQ(back->received.nanoseconds, 999999999);
    EXPECT_EQ(back->message, answer.message);
}

TEST(ProbeLines, TheProgramRefusesAnswersThatDoNotRead) {
    // Non-reply lines, missing or extra fields, leading zeros, negative numbers and an odd number
    // of hex digits must all fail to parse.
    for (const std::string line : {
             "ready",
             "error refused",
             "reply 10.0.0.1 1 2 3 4",                 // no message
             "reply 10.0.0.1 1 2 3 1000000000 0000",   // nanoseconds out of range
             "reply 10.0.0.01 1 2 3 4 0000",
             "reply 10.0.0.1 -1 2 3 4 0000",
             "reply 10.0.0.1 01 2 3 4 0000",
             "reply 10.0.0.1 1 2 3 4 000",
             "reply 10.0.0.1 1 2 3 4 0000 extra",
         }) {
        EXPECT_FALSE(probe::parseAnswer(line)) << line;
    }
    // kMaxLine hex digits on top of the other fields make the line longer than kMaxLine, so length
    // alone must refuse it.
    EXPECT_FALSE(probe::parseAnswer("reply 10.0.0.1 1 2 3 4 " + std::string(probe::kMaxLine, '0')));
}

class HelperPath : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid in the name keeps runs in parallel from sharing a directory.
        root = fs::temp_directory_path() / ("talverin-helper-path-" + std::to_string(::getpid()));
        fs::create_directories(root / "bin");
        fs::create_directories(root / "libexec/talverin");
        // Canonical form resolves any symlink in the temporary path, so the paths expected below
        // compare equal to what findHelper returns.
        root = fs::canonical(root);
    }
    void TearDown() override { fs::remove_all(root); }

    void place(const fs::path& path, bool executable) {
        std::ofstream(path) << "#!/bin/sh\n";
        // owner_all includes execute. The other mode is read and write only.
        fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    }
    // The program path root/bin/program is passed, so the search looks beside it and under
    // root/libexec/talverin.
    std::optional<std::string> find() { return linux_platform::findHelper("tool", (root / "bin/program").string()); }

    fs::path root;
};

TEST_F(HelperPath, InstalledBeforeTheBuildTreeAndOnlyAnExecutableFile) {
    // Nothing has been placed yet, so nothing is found.
    EXPECT_FALSE(find());
    place(root / "bin/tool", false);
    EXPECT_FALSE(find()) << "not executable";
    fs::remove(root / "bin/tool");
    fs::create_directory(root / "bin/tool");
    EXPECT_FALSE(find()) << "a directory";
    fs::remove(root / "bin/tool");
    place(root / "bin/tool", true);
    EXPECT_EQ(find(), (root / "bin/tool").string());
    place(root / "libexec/talverin/tool", true);
    // Once both exist, the libexec/talverin copy is preferred over the one beside the program.
    EXPECT_EQ(find(), (root / "libexec/talverin/tool").string());
}

}  // namespace
}  // namespace talverin
