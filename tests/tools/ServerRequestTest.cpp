#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "update-server/Batch.h"
#include "update-server/Confine.h"

using namespace UpdateServer;

TEST(ServerConfine, NormaliseNameTable) {
  struct Case {
    std::string in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"a.bz2", "a.bz2"},
      {"dir\\sub\\a b.bz2", "dir/sub/a b.bz2"},
      {"../etc/passwd", nullptr},
      {"dir/../../x", nullptr},
      {"..\\x", nullptr},
      {"/etc/passwd", nullptr},
      {"\\\\server\\share", nullptr},
      {"C:\\x.bz2", nullptr},
      {"c:x", nullptr},
      {std::string("a\0b", 3), nullptr},
      {"a//b", nullptr},
      {"./a", nullptr},
      {"", nullptr},
      {"two\nlines.bz2", nullptr},
      {"bad\xFF.bz2", nullptr},  // the launcher never asks for a name that is not UTF-8
      {"d\xC3\xBC.bz2", "d\xC3\xBC.bz2"},
  };
  for (const Case& c : cases) {
    auto got = NormaliseName(c.in);
    if (c.out) {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(*got, c.out);
    } else {
      EXPECT_FALSE(got) << c.in;
    }
  }
}

TEST(ServerConfine, ResolveStaysBelowTheRoot) {
  namespace fs = std::filesystem;
  fs::path base = fs::temp_directory_path() / ("server-confine-" + std::to_string(::getpid()));
  fs::create_directories(base / "root/sub");
  std::ofstream(base / "root/sub/in.bz2") << "x";
  std::ofstream(base / "secret.bz2") << "s";
  fs::create_symlink(base / "secret.bz2", base / "root/out.bz2");
  fs::create_symlink(base / "root/sub/in.bz2", base / "root/alias.bz2");
  fs::create_symlink("sub/in.bz2", base / "root/relative.bz2");
  fs::create_symlink("../secret.bz2", base / "root/up.bz2");
  RootDir root;
  std::string error;
  ASSERT_TRUE(root.Open((base / "root").string(), error)) << error;
  EXPECT_TRUE(root.Resolve("sub/in.bz2"));
  EXPECT_TRUE(root.Resolve("alias.bz2"));     // links that stay inside are fine
  EXPECT_TRUE(root.Resolve("relative.bz2"));
  EXPECT_FALSE(root.Resolve("out.bz2"));      // links leading out are not
  EXPECT_FALSE(root.Resolve("up.bz2"));
  EXPECT_FALSE(root.Resolve("sub"));          // folders are not files
  EXPECT_FALSE(root.Resolve("missing.bz2"));
  fs::remove_all(base);
}

TEST(ServerBatch, ParsesTheLauncherBody) {
  // What the launcher sends for data\a.txt, "x;y z.dat" and ü.dat.
  BatchRequest r = ParseBatchBody("files=data%5Ca.txt.bz2%3Bx%3By%20z.dat.bz2%3B%C3%BC.dat.bz2", 100);
  ASSERT_EQ(r.status, 200) << r.message;
  ASSERT_EQ(r.names.size(), 3u);
  EXPECT_EQ(r.names[0], "data\\a.txt.bz2");
  EXPECT_EQ(r.names[1], "x;y z.dat.bz2");  // the ';' inside a name stays in it
  EXPECT_EQ(r.names[2], "\xC3\xBC.dat.bz2");
  BatchRequest plus = ParseBatchBody("other=1&files=a+b.bz2", 100);
  ASSERT_EQ(plus.status, 200);
  EXPECT_EQ(plus.names, std::vector<std::string>{"a b.bz2"});
}

TEST(ServerBatch, MalformedAndOversizedBodies) {
  struct Case {
    const char* body;
    int status;
  } cases[] = {
      {"", 400},
      {"file=a.bz2", 400},
      {"files=", 400},
      {"files=a%2", 400},
      {"files=a%zz.bz2", 400},
      {"files=a.bz2%3Bb.bz2%3Bc.bz2", 413},  // over the limit of 2
      {"files=a.bz2%3Bb.bz2", 200},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseBatchBody(c.body, 2).status, c.status) << c.body;
}
