// A Windows program that crashes as it starts (an access violation): what a
// broken launcher build does, for the self-update's trial run to refuse.
int main() {
  volatile int* nowhere = nullptr;
  *nowhere = 1;
  return 0;
}
