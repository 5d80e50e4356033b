// packsmith: the operator's tool for the settings and resources of a launcher.
#include <iostream>
#include <string>
#include <vector>

#include "packsmith/Commands.h"
#include "platform/Text.h"

#ifdef _WIN32
// Windows hands the command line over in UTF-16; packsmith reads UTF-8.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> words;
  for (int i = 0; i < argc; ++i) {
    const std::wstring word(argv[i]);
    words.push_back(TextCodec::Utf8(Text(word.begin(), word.end())));
  }
  std::vector<const char*> utf8;
  for (const std::string& word : words) utf8.push_back(word.c_str());
  return packsmith::RunPacksmith(argc, utf8.data(), std::cout, std::cerr);
}
#else
int main(int argc, char** argv) {
  return packsmith::RunPacksmith(argc, argv, std::cout, std::cerr);
}
#endif
