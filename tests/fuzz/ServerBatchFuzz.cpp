// The update server's batch body over arbitrary bytes: an accepted list has
// between one and the allowed number of names, and the names split where the
// list says ".bz2;" and nowhere else.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "update-server/Batch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kMaxFiles = 8;
  const UpdateServer::BatchRequest batch =
      UpdateServer::ParseBatchBody(Fuzz::AsText(data, size), kMaxFiles);
  if (batch.status != 200) {
    Fuzz::Check(batch.status == 400 || batch.status == 413,
                "unexpected status " + std::to_string(batch.status));
    Fuzz::Check(!batch.message.empty() && batch.names.empty(),
                "refusal without a message or with names");
    return 0;
  }
  Fuzz::Check(!batch.names.empty() && batch.names.size() <= kMaxFiles,
              "accepted list of a wrong length");
  for (size_t i = 0; i < batch.names.size(); ++i) {
    const std::string& name = batch.names[i];
    Fuzz::Check(name.find(".bz2;") == std::string::npos, "name not split at \".bz2;\": " + name);
    if (i + 1 < batch.names.size()) {
      Fuzz::Check(name.ends_with(".bz2"), "name split before its \".bz2\": " + name);
    }
  }
  return 0;
}
