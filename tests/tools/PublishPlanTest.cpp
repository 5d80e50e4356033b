// The plan stage of a publish on its own: which entries, where they go and
// which .bz2 of the last publish may stand, without compressing anything.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "publish/Plan.h"
#include "publish/Release.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;
using namespace Publish;

namespace {

class PublishPlan : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() /
            ("publish-plan-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    fs::create_directories(base_ / "release");
  }
  void TearDown() override { fs::remove_all(base_); }

  static SourceFile Source(std::string path, uint64_t size, int64_t mtimeNs) {
    SourceFile f;
    f.path = std::move(path);
    f.source = "/nonexistent/" + f.path;  // planning never reads a source
    f.size = size;
    f.mtimeNs = mtimeNs;
    return f;
  }
  PlanInput Input(std::vector<SourceFile> files, int level = 9) {
    PlanInput in;
    in.release = base_ / "release";
    in.scan.files = std::move(files);
    in.level = level;
    in.tempSuffix = ".tmp-test";
    return in;
  }

  fs::path base_;
};

}  // namespace

TEST_F(PublishPlan, SelfEntryFirstAndTheGameEntryOfItsNameLeftOut) {
  TestFiles::WriteFile(base_ / "bin/launcher.exe", "MZ launcher");
  PlanInput in =
      Input({Source("a/b.txt", 3, 1), Source("launcher.exe", 9, 1), Source("z.txt", 1, 1)});
  in.self = base_ / "bin/launcher.exe";
  Plan plan = MakePlan(std::move(in));
  ASSERT_TRUE(plan.errors.empty()) << plan.errors[0];
  ASSERT_EQ(plan.jobs.size(), 3u);
  EXPECT_TRUE(plan.jobs[0].isSelf);
  EXPECT_EQ(plan.jobs[0].file.size, 11u);
  EXPECT_EQ(plan.jobs[0].file.source, base_ / "bin/launcher.exe");
  EXPECT_EQ(plan.jobs[1].manifestPath, "a\\b.txt");
  EXPECT_EQ(plan.jobs[1].target, base_ / "release/a/b.txt.bz2");
  EXPECT_EQ(plan.jobs[1].temp, base_ / "release/a/b.txt.bz2.tmp-test");
  EXPECT_FALSE(plan.jobs[1].isSelf);
  EXPECT_EQ(plan.jobs[2].manifestPath, "z.txt");
  ASSERT_EQ(plan.warnings.size(), 1u);
  EXPECT_NE(plan.warnings[0].find("\"launcher.exe\" is the launcher"), std::string::npos);
  // Planning writes nothing: the target folder comes with the compress stage.
  EXPECT_FALSE(fs::exists(base_ / "release/a"));
  ASSERT_TRUE(CreateTargetFolders(plan).ok());
  EXPECT_TRUE(fs::is_directory(base_ / "release/a"));
}

TEST_F(PublishPlan, RefusalsAndAnUnreadableLauncherPlanNothing) {
  PlanInput in = Input({Source("ok.txt", 1, 1)});
  in.scan.refusals = {"\"bad\": control character"};
  in.self = base_ / "missing.exe";
  Plan plan = MakePlan(std::move(in));
  ASSERT_EQ(plan.errors.size(), 2u);
  EXPECT_EQ(plan.errors[0], "refused \"bad\": control character");
  EXPECT_NE(plan.errors[1].find("missing.exe is not a readable file"), std::string::npos)
      << plan.errors[1];
  EXPECT_TRUE(plan.jobs.empty());
}

// A .bz2 of the last publish is a reuse candidate only when the source looks
// as the cache remembers it, the level is the same and the .bz2 on disk has
// the size it had.
TEST_F(PublishPlan, ReuseCandidatesFromTheCache) {
  Cache cache;
  cache.level = 9;
  cache.entries["d\\same.txt"] = CacheEntry{100, 5, std::string(32, 'a'), 7};
  TestFiles::WriteFile(base_ / "release" / kCacheName, CacheText(cache));
  TestFiles::WriteFile(base_ / "release/d/same.txt.bz2", "1234567");
  struct Case {
    const char* what;
    SourceFile file;
    int level;
    std::string onDisk;  // the .bz2's bytes; empty: no file
    bool candidate;
  } cases[] = {
      {"unchanged", Source("d/same.txt", 100, 5), 9, "1234567", true},
      {"other level", Source("d/same.txt", 100, 5), 8, "1234567", false},
      {"source size changed", Source("d/same.txt", 101, 5), 9, "1234567", false},
      {"source touched", Source("d/same.txt", 100, 6), 9, "1234567", false},
      {".bz2 damaged", Source("d/same.txt", 100, 5), 9, "123", false},
      {".bz2 gone", Source("d/same.txt", 100, 5), 9, "", false},
      {"not in the cache", Source("d/new.txt", 100, 5), 9, "1234567", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(base_ / "release/d/same.txt.bz2");
    if (!c.onDisk.empty()) TestFiles::WriteFile(base_ / "release/d/same.txt.bz2", c.onDisk);
    Plan plan = MakePlan(Input({c.file}, c.level));
    ASSERT_EQ(plan.jobs.size(), 1u);
    ASSERT_EQ(plan.jobs[0].cached != nullptr, c.candidate);
    if (c.candidate) {
      EXPECT_EQ(plan.jobs[0].cached->bz2Size, 7u);
    }
    // The plan still holds the candidate after a move.
    Plan moved = std::move(plan);
    if (c.candidate) {
      EXPECT_EQ(moved.jobs[0].cached, &moved.cache.entries.at("d\\same.txt"));
    }
  }
}
