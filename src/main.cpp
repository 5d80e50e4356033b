// Program entry: the skinned window, or one update session in a terminal
// with --headless.
#include <cstdio>

int main(int, char**) {
  std::fputs("launcher: not yet assembled\n", stderr);
  return 1;
}
