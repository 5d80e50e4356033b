// The manifest's XML shape through pugixml.
#include "platform/XmlChildren.h"

#include <cstdint>
#include <iterator>
#include <pugixml.hpp>

#include "formats/Hex.h"

namespace Xml {

namespace {

// Whether a character reference in `raw` (an attribute's text as written)
// stands for a NUL. pugixml reads a reference's value in 32 bits, so a
// multiple of 2^32 writes a NUL as well as "&#0;" does.
bool HoldsNulReference(std::string_view raw) {
  for (size_t at = raw.find("&#"); at != std::string_view::npos; at = raw.find("&#", at + 2)) {
    size_t i = at + 2;
    const bool hex = i < raw.size() && raw[i] == 'x';
    if (hex) ++i;
    const size_t first = i;
    uint32_t value = 0;
    for (; i < raw.size(); ++i) {
      const int digit = hex                              ? Hex::Digit(raw[i])
                        : raw[i] >= '0' && raw[i] <= '9' ? raw[i] - '0'
                                                         : -1;
      if (digit < 0) break;
      value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
    }
    if (i > first && i < raw.size() && raw[i] == ';' && value == 0) return true;
  }
  return false;
}

}  // namespace

Children ReadChildren(std::string_view text) {
  Children out;
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) out.error = parsed.description();
  // pugixml writes a NUL where a value says "&#0;", and the value reads as cut
  // there. A second reading, references left as written, tells which values
  // held one; only texts with a reference at all pay for it.
  pugi::xml_document raw;
  const bool references = text.find("&#") != std::string_view::npos;
  if (references) {
    raw.load_buffer(text.data(), text.size(), pugi::parse_default & ~pugi::parse_escapes,
                    pugi::encoding_utf8);
  }
  pugi::xml_node rawNode = raw.document_element().first_child();
  const pugi::xml_node top = doc.document_element();
  // Sized once: a list of many thousand files is not moved at each doubling.
  out.elements.reserve(static_cast<size_t>(std::distance(top.begin(), top.end())));
  for (pugi::xml_node node = top.first_child(); node; node = node.next_sibling()) {
    Element element;  // text between the elements: a child without name or attributes
    if (node.type() == pugi::node_element) {
      element.name = node.name();
      element.attributes.reserve(
          static_cast<size_t>(std::distance(node.attributes_begin(), node.attributes_end())));
      for (pugi::xml_attribute a : node.attributes()) {
        std::string value = a.value();
        if (references && rawNode && HoldsNulReference(rawNode.attribute(a.name()).value()))
          value += '\0';
        element.attributes.push_back({a.name(), std::move(value)});
      }
    }
    out.elements.push_back(std::move(element));
    if (rawNode) rawNode = rawNode.next_sibling();
  }
  return out;
}

}  // namespace Xml
