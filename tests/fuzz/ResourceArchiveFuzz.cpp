// The resource archive reader over arbitrary file bytes. An archive it accepts
// must survive writing it back: the same executable part and the same entries.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "platform/Resources.h"

// Parses the input, appends the serialized entries to a copy of its executable part, parses the
// result and compares both entry lists; damaged input stops before the rebuild.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view file = Fuzz::AsText(data, size);
  const ResourceArchive archive = ResourceArchive::Parse(file);
  Fuzz::Check(archive.state() != ResourceArchive::State::Unreadable,
              "parsing memory cannot be unreadable");
  // substr below cuts an overlong count to the file's end without complaint, so only this check
  // would show it.
  Fuzz::Check(archive.executableSize() <= size, "executable part longer than the file");
  if (archive.state() == ResourceArchive::State::Damaged) {
    Fuzz::Check(!archive.error().empty(), "damaged archive without a reason");
    Fuzz::Check(archive.entries().empty(), "damaged archive still lists entries");
    return 0;
  }
  std::string again(file.substr(0, archive.executableSize()));
  again += archive.Serialize(archive.executableSize());
  const ResourceArchive reread = ResourceArchive::Parse(again);
  // With no entries any usable state passes; with one or more, only Ok does.
  Fuzz::Check(reread.state() == ResourceArchive::State::Ok ||
                  (archive.entries().empty() && reread.usable()),
              "archive written back does not read: " + reread.error());
  Fuzz::Check(reread.entries().size() == archive.entries().size(),
              "archive written back lost entries");
  // Equal counts would not reveal a changed key or altered data, so each entry is looked up by
  // key, and a null result fails before its data is read.
  for (const ResourceEntry& e : archive.entries()) {
    const ResourceEntry* found = reread.Find(e.key);
    Fuzz::Check(found && found->data == e.data,
                "entry changed on the way back: " + e.key.Describe());
  }
  return 0;
}
