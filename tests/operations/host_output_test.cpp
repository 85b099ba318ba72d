// A host file written whole or not at all: the new content appears under the target's name
// only at commit; a new file never takes the place of one another program made meanwhile.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "image_builder.h"
#include "operations/host_output.h"

namespace brindle {
namespace {

std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// The files of the folder, so that a private file left behind shows.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Replacement, CommitReplacesAndCommitNewRefusesAnExistingTarget) {
    struct Case {
        const char* label;
        bool targetBefore;  // a file of that name exists when the new content is ready
        bool replacing;     // commit (replace) or commitNew (never replace)
        std::optional<std::string> failure;
        std::string after;  // the target's content afterwards
    } cases[] = {
        {"commit, no target", false, true, std::nullopt, "new"},
        {"commit over a target", true, true, std::nullopt, "new"},
        {"commitNew, no target", false, false, std::nullopt, "new"},
        {"commitNew, a target made meanwhile", true, false, std::strerror(EEXIST), "theirs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempDir dir;
        const std::string target = dir.file("out.img");
        Status s = Status::success();
        {
            auto made = Replacement::begin(target);
            ASSERT_TRUE(made.ok()) << made.text();
            test::writeFileBytes(made->path(), bytesOf("new"));
            if (c.targetBefore) test::writeFileBytes(target, bytesOf("theirs"));
            s = c.replacing ? made->commit() : made->commitNew();
        }  // a replacement not committed takes its private file with it
        EXPECT_EQ(s.error(), c.failure);
        EXPECT_EQ(test::readFileBytes(target), bytesOf(c.after));
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.img"});
    }
}

// A target found absent is written as a file with no name: nothing shows in the folder
// until the content is whole, and a file of the name that came meanwhile is treated as the
// commit treats one that was there before.
TEST(Replacement, AFileWithNoNameShowsOnlyOnceWhole) {
    enum class Commit { Unflushed, Flushed, New, None };
    struct Case {
        const char* label;
        bool targetMeanwhile;
        Commit commit;
        std::optional<std::string> failure;
        std::optional<std::string> after;  // the target's content afterwards; none: absent
    } cases[] = {
        {"unflushed", false, Commit::Unflushed, std::nullopt, "new"},
        {"unflushed, a target made meanwhile", true, Commit::Unflushed, std::nullopt, "new"},
        {"flushed, a target made meanwhile", true, Commit::Flushed, std::nullopt, "new"},
        {"commitNew", false, Commit::New, std::nullopt, "new"},
        {"commitNew, a target made meanwhile", true, Commit::New, std::strerror(EEXIST), "theirs"},
        {"never committed", false, Commit::None, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempDir dir;
        const std::string target = dir.file("out.bin");
        Status s = Status::success();
        {
            auto made = Replacement::beginAbsent(target);
            ASSERT_TRUE(made.ok()) << made.text();
            if (!made->path().empty()) GTEST_SKIP() << "the file system here makes no files without a name";
            ASSERT_EQ(::write(made->fd(), "new", 3), 3);
            EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{});
            if (c.targetMeanwhile) test::writeFileBytes(target, bytesOf("theirs"));
            switch (c.commit) {
                case Commit::Unflushed: s = made->commitUnflushed(); break;
                case Commit::Flushed: s = made->commit(); break;
                case Commit::New: s = made->commitNew(); break;
                case Commit::None: break;
            }
        }
        EXPECT_EQ(s.error(), c.failure);
        if (c.after) {
            EXPECT_EQ(test::readFileBytes(target), bytesOf(*c.after));
            EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.bin"});
        } else {
            EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{});
        }
    }
}

}  // namespace
}  // namespace brindle
