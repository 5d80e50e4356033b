#pragma once
// The launcher's self-test (--self-test): what a launcher needs to run on
// this machine, checked without taking the installation's lock, without a
// session and without writing anything. A self-update runs it on a new
// launcher before that replaces the running one.
#include <functional>
#include <string_view>

#include "formats/Result.h"

// A check the program entry adds for the pieces of its own front end (the
// Win32 window's, say); empty: none.
using FrontEndCheck = std::function<Result<void>()>;

// The skin's image pack is in the launcher's resources and readable: a check
// for the front ends that draw a window (a launcher built without one has no
// pack).
Result<void> SelfTestImagePack();

// Prints the passing line with `version` on stdout and returns 0, or prints
// what failed on stderr and returns 1.
int RunSelfTest(std::string_view version, const FrontEndCheck& frontEnd = {});
