// The manifest's XML shape through XmlLite. mingw-w64 ships XmlLite's header
// but no import library, so the parser is found in xmllite.dll at run time.
#include "platform/XmlChildren.h"

#include <windows.h>
#include <objidl.h>
#include <shlwapi.h>
#include <xmllite.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "formats/Utf8Format.h"
#include "platform/Text.h"

namespace Xml {

namespace {

using CreateReader = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);

CreateReader FindCreateReader() {
  static const CreateReader create = []() -> CreateReader {
    const HMODULE module = LoadLibraryExW(L"xmllite.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<CreateReader>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateXmlReader")));
  }();
  return create;
}

template <typename T>
struct Releasing {
  T* object = nullptr;
  ~Releasing() {
    if (object != nullptr) object->Release();
  }
};

std::string Utf8(const wchar_t* text, UINT length) {
  return TextCodec::Utf8(std::u16string(text, text + length));
}

// XmlLite's errors are numbers; the common ones get words.
std::string ErrorText(HRESULT result, IXmlReader* reader) {
  const char* words = nullptr;
  switch (static_cast<unsigned long>(result)) {
    case MX_E_INPUTEND:
      words = "the text ends inside the document";
      break;
    case MX_E_ENCODING:
      words = "unknown text encoding";
      break;
    case WC_E_XMLCHARACTER:
      words = "a character XML does not allow";
      break;
    case WC_E_NAMECHARACTER:
      words = "a character a name may not hold";
      break;
    case WC_E_SYNTAX:
      words = "syntax error";
      break;
    case WC_E_QUOTE:
      words = "a quote is missing";
      break;
    case WC_E_GREATERTHAN:
      words = "'>' is missing";
      break;
    case WC_E_SEMICOLON:
      words = "';' is missing after a reference";
      break;
    case WC_E_ELEMENTMATCH:
      words = "the end tag does not match its start tag";
      break;
    case WC_E_UNIQUEATTRIBUTE:
      words = "an attribute is given twice";
      break;
    case WC_E_ROOTELEMENT:
      words = "no document element";
      break;
    case WC_E_UNDECLAREDENTITY:
      words = "an unknown entity";
      break;
    case WC_E_DTDPROHIBITED:
      words = "a DTD, which is not allowed";
      break;
    case XML_E_INVALID_DECIMAL:
    case XML_E_INVALID_HEXIDECIMAL:
    case XML_E_INVALID_UNICODE:
      words = "a character reference to no allowed character";
      break;
    default:
      break;
  }
  UINT line = 0;
  UINT column = 0;
  reader->GetLineNumber(&line);
  reader->GetLinePosition(&column);
  char text[160];
  std::snprintf(text, sizeof text, "%s%sXmlLite error 0x%08lX at line %u, column %u",
                words != nullptr ? words : "", words != nullptr ? " (" : "",
                static_cast<unsigned long>(result), line, column);
  std::string out = text;
  if (words != nullptr) out += ")";
  return out;
}

// The first place where XmlLite would hand on text that no longer says what
// the bytes say: bytes that are not UTF-8 (it puts U+FFFD in their place) and
// character references to a surrogate (U+FFFD again) or to a control
// character (wine's turns &#9; and &#10; into spaces). pugixml hands these on
// unchanged and the session refuses the entry that holds them; here the text
// is read up to that place and the rest refused with an error, as XmlLite
// itself does for a reference to NUL. So no name reaches the session changed.
struct Altered {
  size_t at = 0;
  const char* why = "";
};

std::optional<Altered> FirstAltered(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      const Utf8Format::Decoded decoded = Utf8Format::DecodeAt(text, i);
      if (decoded.length == 0) return Altered{i, "bytes that are not UTF-8"};
      i += decoded.length;
      continue;
    }
    if (byte == '&' && text.substr(i, 2) == "&#") {
      size_t j = i + 2;
      const bool hex = j < text.size() && text[j] == 'x';
      if (hex) ++j;
      uint64_t value = 0;
      size_t digits = 0;
      for (; j < text.size(); ++j, ++digits) {
        const char c = text[j];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) break;
        if (value <= 0xFFFFFFFFu) value = value * (hex ? 16 : 10) + static_cast<unsigned>(digit);
      }
      if (digits > 0 && j < text.size() && text[j] == ';') {
        if (value >= 0xD800 && value <= 0xDFFF) return Altered{i, "a reference to a surrogate"};
        if (value < 0x20 || value == 0x7F) return Altered{i, "a reference to a control character"};
      }
    }
    ++i;
  }
  return std::nullopt;
}

}  // namespace

Children ReadChildren(std::string_view text) {
  Children out;
  const CreateReader create = FindCreateReader();
  if (create == nullptr) {
    out.error = "the XML parser (xmllite.dll) is missing";
    return out;
  }
  const std::optional<Altered> altered = FirstAltered(text);
  if (altered) text = text.substr(0, altered->at);
  Releasing<IStream> stream{SHCreateMemStream(reinterpret_cast<const BYTE*>(text.data()),
                                              static_cast<UINT>(text.size()))};
  Releasing<IXmlReader> reader;
  if (stream.object == nullptr ||
      FAILED(create(__uuidof(IXmlReader), reinterpret_cast<void**>(&reader.object), nullptr))) {
    out.error = "the XML parser could not be started";
    return out;
  }
  // A manifest has no DTD; refusing one keeps entity expansion out.
  reader.object->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit);
  HRESULT result = reader.object->SetInput(stream.object);
  XmlNodeType type = XmlNodeType_None;
  bool documentElement = false;
  while (SUCCEEDED(result) && (result = reader.object->Read(&type)) == S_OK) {
    UINT depth = 0;
    reader.object->GetDepth(&depth);
    if (depth == 0 && type == XmlNodeType_Element) documentElement = true;
    if (depth != 1) continue;  // only the document element's own children
    if (type == XmlNodeType_Text || type == XmlNodeType_CDATA) {
      out.elements.emplace_back();  // text between the elements
      continue;
    }
    if (type != XmlNodeType_Element) continue;
    Element element;
    const wchar_t* name = nullptr;
    UINT length = 0;
    reader.object->GetQualifiedName(&name, &length);
    element.name = Utf8(name, length);
    for (HRESULT more = reader.object->MoveToFirstAttribute(); more == S_OK;
         more = reader.object->MoveToNextAttribute()) {
      const wchar_t* value = nullptr;
      UINT valueLength = 0;
      reader.object->GetQualifiedName(&name, &length);
      reader.object->GetValue(&value, &valueLength);
      element.attributes.push_back({Utf8(name, length), Utf8(value, valueLength)});
    }
    out.elements.push_back(std::move(element));
  }
  if (altered) {
    // XmlLite's own words would be about the cut end.
    out.error =
        std::string("the text holds ") + altered->why + " at byte " + std::to_string(altered->at);
  } else if (FAILED(result)) {
    out.error = ErrorText(result, reader.object);
  } else if (!documentElement) {
    // Text without any element ends without an error from (wine's) XmlLite.
    out.error = "no document element";
  }
  return out;
}

}  // namespace Xml
