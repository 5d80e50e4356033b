#pragma once
// The one XML shape the launcher reads (the manifest): a document element
// whose child elements carry attributes. Read by the system's parser:
// pugixml on Linux (posix/XmlChildren.cpp), XmlLite on Windows
// (win/XmlChildren.cpp). A parse error ends the reading: what was read before
// it is kept and the parser's words are returned beside it.
#include <string>
#include <string_view>
#include <vector>

namespace Xml {

struct Attribute {
  std::string name;
  std::string value;  // UTF-8, references replaced
};

struct Element {
  std::string name;
  std::vector<Attribute> attributes;
  // The attribute's value, or nullptr when the element has none of that name.
  const std::string* Find(std::string_view attribute) const {
    for (const Attribute& a : attributes) {
      if (a.name == attribute) return &a.value;
    }
    return nullptr;
  }
};

struct Children {
  // The document element's children in document order: its elements, and
  // text between them (other than blanks) as a child without name or attributes.
  std::vector<Element> elements;
  std::string error;  // the parser's words for the first error; empty when well formed
};

// Reads UTF-8 text. A character reference to NUL, which no parser keeps as
// such, ends the attribute's value with a NUL (what followed it is dropped)
// where the parser lets it through at all; XmlLite calls it an error.
Children ReadChildren(std::string_view text);

}  // namespace Xml
