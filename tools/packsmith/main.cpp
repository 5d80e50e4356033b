// packsmith: the operator's tool for the settings and resources of a launcher.
#include <iostream>

#include "packsmith/Commands.h"

int main(int argc, char** argv) {
  return packsmith::RunPacksmith(argc, argv, std::cout, std::cerr);
}
