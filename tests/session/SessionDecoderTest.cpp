/*
 * Runs the stream decoder, once per engine, over response bodies made of one bzip2 stream per
 * entry, and checks the files left in a temporary directory. Prepare fills the work list, closes
 * it with a sentinel and starts the decoder; FeedAll opens the first entry, feeds the body in
 * chunks and settles. Boxes reach one record by two routes, a callback for mismatches and the
 * result of a step for stops. Begin has to precede OpenFirst, and the tests settle before they
 * look at finished files or at the decoder's position.
 */
#include <gtest/gtest.h>

#include "platform/MessageBox.h"
#include "session/Decoder.h"
#include "session/SessionTestSupport.h"

namespace {
using namespace SessionTest;
namespace fs = std::filesystem;

// Stands in for the session: records the entries opened and the boxes the
// decoder hands over to be shown.
struct SessionStandIn final : DecoderListener {
  void EntryOpened(const File& entry) override { opened.push_back(entry.path); }
  // A mismatch arrives by callback and not as a failed step, so feeding goes on after it.
  void EntryMismatched(const File& /*entry*/, const DecoderBox& box) override {
    shown.push_back(box);
  }
  // What the session does with a step's result.
  bool Show(const DecodeResult& r) {
    // A step can also fail without a box, as when no stream starts where one is due, so the
    // verdict is returned apart from the record.
    if (r.box()) shown.push_back(*r.box());
    return r.ok();
  }
  std::vector<Text> opened;
  std::vector<DecoderBox> shown;
};

// Member order matters: shown refers into listener, so listener comes first, and the decoder is
// destroyed before the listener and the directory it was given.
struct SessionDecoder : ::testing::TestWithParam<StreamDecoder::Engine> {
  TempDir dir;
  // The decoder itself shows nothing: every box goes through the session.
  RecordingPresenter presenter;
  ScopedPresenter scope{&presenter};
  SessionStandIn listener;
  std::vector<DecoderBox>& shown = listener.shown;
  StreamDecoder decoder;
  // The decoder gets the address of this list, so a test can still alter an entry after Prepare,
  // as the mismatch test does with a hash.
  WorkList list;

  SessionDecoder() { decoder.SetEngine(GetParam()); }
  // Runs after each test body while presenter still exists, so every test also checks that no box
  // bypassed the session.
  ~SessionDecoder() override { EXPECT_TRUE(presenter.Boxes().empty()); }

  // Entries with the given contents; returns the concatenated response body.
  std::string Prepare(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string body;
    for (const auto& [path, content] : files) {
      list.push_back(Entry(path, content));
      // Streams follow each other with nothing between them, so tests can find a stream's end in
      // the body by compressing its content alone.
      body += Bz2(content);
    }
    WorkListOps::AppendSentinel(list);
    decoder.Begin(&list, 0, dir.path(), &listener);
    return body;
  }

  // Feeds body in chunks of the given size; false when the decoder stopped.
  bool FeedAll(const std::string& body, size_t chunk) {
    if (!listener.Show(decoder.OpenFirst())) return false;
    for (size_t at = 0; at < body.size(); at += chunk) {
      // The last chunk shrinks to what is left: 10 bytes in chunks of 4 go in as 4, 4 and 2.
      const size_t n = std::min(chunk, body.size() - at);
      if (!listener.Show(decoder.Feed(body.data() + at, n).result)) return false;
    }
    // Accepted input may still be in work, so an error can surface only here.
    return listener.Show(decoder.Settle());
  }
};

TEST_P(SessionDecoder, StreamsSplitAnywhereDecodeToTheSameFiles) {
  // Random bytes hardly shrink while the run of 200000 equal ones nearly vanishes, so one file has
  // both dense and sparse input.
  const std::string big = RandomBytes(300000, 1) + std::string(200000, 'z');
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.txt", "hello"}, {"empty.bin", ""}, {"big.bin", big}, {"last.txt", "the end"}};
  // One byte at a time splits every header and magic; 4 MiB exceeds the whole body, which then
  // arrives in a single feed.
  for (size_t chunk : {size_t{1}, size_t{3}, size_t{4096}, size_t{16384}, size_t{1} << 22}) {
    // Prepare and the listener only append, so both lists are emptied before the same decoder
    // begins again.
    list.clear();
    listener.opened.clear();
    const std::string body = Prepare(files);
    ASSERT_TRUE(FeedAll(body, chunk)) << chunk;
    EXPECT_TRUE(decoder.AtSentinel());
    EXPECT_EQ(decoder.Mismatches(), 0);
    for (const auto& [path, content] : files) {
      EXPECT_EQ(ReadFile(dir.path() / path), content) << path << " chunk " << chunk;
      EXPECT_FALSE(fs::exists(FileSink::TemporaryFor(dir.path() / path)));
    }
    // a.txt is missing because OpenFirst opened it; only entries reached by moving on are
    // announced, and the sentinel is not.
    EXPECT_EQ(listener.opened, (std::vector<Text>{u"empty.bin", u"big.bin", u"last.txt"}));
  }
  EXPECT_TRUE(shown.empty());
}

// 5000000 bytes fill 76 buffers of 64 KiB and part of a 77th, so output must still be drained
// after the input has run out.
TEST_P(SessionDecoder, HighlyCompressibleStreamEndingAtChunkEndIsCompleted) {
  // One chunk holds the whole stream, whose output needs many 64 KiB buffers.
  const std::string body = Prepare({{"zeros.bin", std::string(5000000, '\0')}, {"n.txt", "x"}});
  const size_t first = Bz2(std::string(5000000, '\0')).size();
  ASSERT_TRUE(decoder.OpenFirst());
  ASSERT_TRUE(decoder.Feed(body.data(), first).ok);
  ASSERT_TRUE(decoder.Settle());
  // No byte of the second stream has been fed, yet the first entry is finished and the decoder
  // stands at the next.
  EXPECT_EQ(decoder.Current(), 1u);
  ASSERT_TRUE(decoder.Feed(body.data() + first, body.size() - first).ok);
  ASSERT_TRUE(decoder.Settle());
  EXPECT_EQ(fs::file_size(dir.path() / "zeros.bin"), 5000000u);
  EXPECT_TRUE(decoder.AtSentinel());
}

TEST_P(SessionDecoder, MismatchIsReportedNotInstalledAndTheBatchGoesOn) {
  std::string body = Prepare({{"a.txt", "aaa"}, {"b.txt", "bbb"}, {"c.txt", "ccc"}});
  WriteFile(dir.path() / "b.txt", "old b");
  // Flipping one bit of the expected hash leaves the stream itself valid, so this is a mismatch
  // and not a decoding error.
  list[1].hash[0] ^= 1;
  ASSERT_TRUE(FeedAll(body, 7));
  EXPECT_EQ(decoder.Mismatches(), 1);
  EXPECT_EQ(ReadFile(dir.path() / "a.txt"), "aaa");
  EXPECT_EQ(ReadFile(dir.path() / "b.txt"), "old b");  // the wrong bytes are not installed
  EXPECT_EQ(ReadFile(dir.path() / "c.txt"), "ccc");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, u"Hashes mismatch!");
  EXPECT_EQ(shown[0].caption, u"b.txt");
}

TEST_P(SessionDecoder, ErrorPageWhereStreamBeginsStopsWithoutBoxAndCanContinue) {
  const std::string body = Prepare({{"a.txt", "aaa"}, {"b.txt", "bbb"}});
  const std::string first = Bz2("aaa");
  ASSERT_TRUE(decoder.OpenFirst());
  ASSERT_TRUE(decoder.Feed(first.data(), first.size()).ok);
  const std::string page = "<html>500 Internal Server Error</html>";
  // The page arrives exactly where b's stream is due, and '<' is not the 'B' that opens a bzip2
  // header.
  const StreamDecoder::FeedResult r = decoder.Feed(page.data(), page.size());
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.result.box());
  EXPECT_EQ(decoder.LastStop(), DecodeStop::kNoStreamStart);
  EXPECT_EQ(r.used, 0u);
  // The transfer is judged after the pool settled: the verdict must outlast it.
  ASSERT_TRUE(decoder.Settle());
  EXPECT_EQ(decoder.LastStop(), DecodeStop::kNoStreamStart);
  EXPECT_EQ(decoder.Current(), 1u);
  EXPECT_TRUE(shown.empty());
  // The retry's answer continues with the entry the decoder stands at.
  const std::string second = Bz2("bbb");
  // No Begin or RestartCurrent is needed, because none of the page was taken as part of b's
  // stream.
  ASSERT_TRUE(decoder.Feed(second.data(), second.size()).ok);
  ASSERT_TRUE(decoder.Settle());
  EXPECT_EQ(ReadFile(dir.path() / "b.txt"), "bbb");
  EXPECT_TRUE(decoder.AtSentinel());
}

TEST_P(SessionDecoder, StreamBrokenOffMidwayStartsAgainFromItsFirstByte) {
  const std::string big = RandomBytes(250000, 5);
  const std::string body = Prepare({{"a.txt", "aaa"}, {"b.bin", big}, {"c.txt", "ccc"}});
  const std::string a = Bz2("aaa");
  const std::string b = Bz2(big);
  WriteFile(dir.path() / "b.bin", "old b");
  // The first answer breaks off inside b's stream, at a cut point of each kind:
  // within the header, just past the first block magic, deep inside the block.
  for (size_t cut : {size_t{2}, size_t{12}, b.size() / 2}) {
    decoder.Begin(&list, 0, dir.path(), &listener);
    ASSERT_TRUE(decoder.OpenFirst());
    ASSERT_TRUE(decoder.Feed(body.data(), a.size() + cut).ok) << cut;
    ASSERT_TRUE(decoder.Settle()) << cut;
    EXPECT_EQ(decoder.Current(), 1u);
    // The count covers the current stream only; the bytes of a's stream are not in it.
    EXPECT_EQ(decoder.StreamBytesIn(), cut);
    // Drops the half stream but stays at entry 1. Without it, b's header would be read as a
    // continuation of the broken stream.
    ASSERT_TRUE(decoder.RestartCurrent());
    EXPECT_EQ(ReadFile(dir.path() / "b.bin"), "old b");
    // The next answer starts with b again.
    const std::string rest = body.substr(a.size());
    ASSERT_TRUE(decoder.Feed(rest.data(), rest.size()).ok) << cut;
    ASSERT_TRUE(decoder.Settle()) << cut;
    EXPECT_TRUE(decoder.AtSentinel());
    EXPECT_EQ(ReadFile(dir.path() / "b.bin"), big) << cut;
    EXPECT_EQ(ReadFile(dir.path() / "c.txt"), "ccc");
    EXPECT_EQ(decoder.Mismatches(), 0);
    // Puts the old content back, so that the next cut again shows that a broken stream leaves it
    // alone.
    WriteFile(dir.path() / "b.bin", "old b");
  }
  // The message is evaluated only when the check fails, so shown[0] exists whenever it is read.
  EXPECT_TRUE(shown.empty()) << TextCodec::Utf8(shown[0].caption);
}

TEST_P(SessionDecoder, CorruptDataShowsBzErrorAndLeavesOldFileAndNoTemporary) {
  std::string body = Prepare({{"a.txt", RandomBytes(100000, 7)}});
  WriteFile(dir.path() / "a.txt", "good old file");
  // The middle of the body lies in the block's data, so the header is still accepted and the error
  // appears during decoding.
  body[body.size() / 2] ^= 0x55;
  EXPECT_FALSE(FeedAll(body, 4096));
  ASSERT_EQ(shown.size(), 1u);
  // Searching backwards from position 0 tests for a prefix; the number after the minus sign is
  // left open.
  EXPECT_EQ(TextCodec::Utf8(shown[0].caption).rfind("BZ_Error: -", 0), 0u);
  EXPECT_EQ(ReadFile(dir.path() / "a.txt"), "good old file");
  EXPECT_FALSE(fs::exists(FileSink::TemporaryFor(dir.path() / "a.txt")));
}

TEST_P(SessionDecoder, BytesAfterLastStreamGiveMinusTwo) {
  const std::string body = Prepare({{"a.txt", "aaa"}});
  ASSERT_TRUE(FeedAll(body, body.size()));
  const std::string extra = "trailing";
  // The only entry is finished, so the decoder stands at the sentinel and has no stream for these
  // bytes.
  EXPECT_FALSE(listener.Show(decoder.Feed(extra.data(), extra.size()).result));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].caption, u"BZ_Error: -2");
  EXPECT_EQ(shown[0].text, u"trailing");
  EXPECT_EQ(ReadFile(dir.path() / "a.txt"), "aaa");  // finished before the extra bytes
}

TEST_P(SessionDecoder, InterruptedStreamNeverReplacesTheGoodFile) {
  const std::string content = RandomBytes(200000, 3);
  const std::string body = Prepare({{"a.txt", content}});
  WriteFile(dir.path() / "a.txt", "good old file");
  ASSERT_TRUE(decoder.OpenFirst());
  ASSERT_TRUE(decoder.Feed(body.data(), body.size() / 2).ok);
  // Shows that the entry was under way, so the checks after Abort cannot pass merely because
  // nothing was opened.
  EXPECT_TRUE(fs::exists(FileSink::TemporaryFor(dir.path() / "a.txt")));
  decoder.Abort();  // the transfer failed
  EXPECT_EQ(ReadFile(dir.path() / "a.txt"), "good old file");
  EXPECT_FALSE(fs::exists(FileSink::TemporaryFor(dir.path() / "a.txt")));
}

TEST_P(SessionDecoder, FirstOutputOverrideAndExecutableEntries) {
  const std::string body = Prepare({{"launcher", "new launcher"}, {"game.sh", "#!/bin/sh\n"}});
  // Set after Begin and before FeedAll opens the first entry, whose output path it replaces.
  decoder.SetFirstOutput(dir.path() / "launcher.new");
  decoder.SetExecutablePath(u"game.sh");
  ASSERT_TRUE(FeedAll(body, 5));
  EXPECT_EQ(ReadFile(dir.path() / "launcher.new"), "new launcher");
  EXPECT_FALSE(fs::exists(dir.path() / "launcher"));
  EXPECT_NE(fs::status(dir.path() / "game.sh").permissions() & fs::perms::owner_exec,
            fs::perms::none);
}

// Nothing creates the folder "missing", so opening a file in it fails with ENOENT. The box carries
// the path as the list spells it and the bare error number as caption.
TEST_P(SessionDecoder, UncreatableOutputStopsWithBoxNamingTheFile) {
  const std::string body = Prepare({{"missing\\a.txt", "aaa"}});
  EXPECT_FALSE(FeedAll(body, body.size()));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, u"missing\\a.txt");
  EXPECT_EQ(shown[0].caption, TextCodec::Ascii(std::to_string(ENOENT)));
}

// Each engine the build has (ours alone where there is no libbz2).
INSTANTIATE_TEST_SUITE_P(BothDecoders, SessionDecoder,
                         ::testing::ValuesIn(StreamDecoder::Engines()), [](const auto& info) {
                           return info.param == StreamDecoder::Engine::kParallel ? "Ours"
                                                                                 : "Libbz2";
                         });

}  // namespace
