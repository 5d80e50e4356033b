#include "window/WindowPair.h"

#include "skin/qt/SkinAccessible.h"
#include "window/MainForm.h"

WindowPair::WindowPair(WindowShared shared) : shared_(std::move(shared)) {}

WindowPair::~WindowPair() { Destroy(); }

void WindowPair::Create() {
  InstallSkinAccessibility();
  background_.reset(new TMainForm(*this, nullptr));
  background_->FormCreate();
  front_.reset(new TMainForm(*this, background_.get()));
  front_->FormCreate();
}

void WindowPair::Destroy() {
  // reset() lets go of the pointer before the window is freed: while a
  // window ends its session, the other finds no partner instead of a window
  // half gone.
  front_.reset();
  background_.reset();
}
