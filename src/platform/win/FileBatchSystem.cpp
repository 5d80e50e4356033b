// Windows reads every file the ordinary way.
#include "platform/FileBatch.h"

struct FileBatch::State {};

FileBatch::FileBatch() = default;
FileBatch::~FileBatch() = default;
bool FileBatch::Available() const { return false; }
void FileBatch::Read(std::span<const Named> /*files*/) {}
std::optional<std::span<const char>> FileBatch::Whole(size_t /*i*/) const { return std::nullopt; }
