// The manifest's XML shape through XmlLite. mingw-w64 ships XmlLite's header
// but no import library, so the parser is found in xmllite.dll at run time.
#include "platform/XmlChildren.h"

#include <windows.h>
#include <objidl.h>
#include <shlwapi.h>
#include <xmllite.h>

#include <cstdio>
#include <string>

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

}  // namespace

Children ReadChildren(std::string_view text) {
  Children out;
  const CreateReader create = FindCreateReader();
  if (create == nullptr) {
    out.error = "the XML parser (xmllite.dll) is missing";
    return out;
  }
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
  if (FAILED(result)) {
    out.error = ErrorText(result, reader.object);
  } else if (!documentElement) {
    // Text without any element ends without an error from (wine's) XmlLite.
    out.error = "no document element";
  }
  return out;
}

}  // namespace Xml
