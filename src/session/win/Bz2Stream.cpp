// This build has no libbz2: the session decodes with its own decoder only.
#include "session/Bz2Stream.h"

struct Bz2Stream::State {};

bool Bz2Stream::Available() { return false; }

Bz2Stream::Bz2Stream() = default;

Bz2Stream::~Bz2Stream() = default;

int Bz2Stream::Init() { return Bz2Result::kConfigError; }

void Bz2Stream::End() {}

void Bz2Stream::SetInput(const char* /*data*/, size_t /*size*/) {}

size_t Bz2Stream::InputLeft() const { return 0; }

int Bz2Stream::Step(char* /*out*/, size_t /*capacity*/, size_t& produced) {
  produced = 0;
  return Bz2Result::kConfigError;
}

uint64_t Bz2Stream::TotalIn() const { return 0; }
