// The client dataset's XML data packet (format in ClientDataSet.h).
#include <pugixml.hpp>

#include <cctype>
#include <cstring>
#include <sstream>

#include "platform/data/ClientDataSet.h"
#include "platform/os/FileSystem.h"
#include "platform/os/SafeWrite.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/Strings.h"

using namespace data;

namespace {

// Null marks a type the packet cannot hold: XMLData raises on it and LoadPacket treats it as a
// mismatch. Types that share a name are interchangeable on loading, so an ftAutoInc column's
// packet fits an ftInteger one.
const char* PacketType(TFieldType type) {
  switch (type) {
    case ftString:
    case ftFixedChar: return "string";
    case ftSmallint: return "i2";
    case ftInteger:
    case ftAutoInc: return "i4";
    case ftLargeint: return "i8";
    case ftWord: return "ui2";
    case ftBoolean: return "boolean";
    default: return nullptr;
  }
}

// Text that XML 1.0 can hold: valid UTF-8 without control characters other
// than tab, line feed and carriage return.
bool XmlCanCarry(std::string_view text) {
  // This check has to come first, since the loop steps through the bytes by code point and relies
  // on well-formed sequences.
  if (!rtl::IsValidUtf8(text)) return false;
  size_t i = 0;
  while (i < text.size()) {
    char32_t c = rtl::NextCodePoint(text, i);
    if ((c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0xFFFE || c == 0xFFFF) return false;
  }
  return true;
}

// pugixml writes tab, line feed and carriage return in attributes as they
// are, and a reader folds them into blanks: write character references.
std::string EscapeAttributeWhitespace(const std::string& xml) {
  // A small scanner tracks whether it is inside a tag and inside a quoted value. It relies on the
  // writer using double quotes and escaping quotes within values. A line feed in a="x\ny" becomes
  // &#10;, while those that indent the rows lie outside values and stay.
  std::string out;
  out.reserve(xml.size());
  bool inTag = false, inValue = false;
  for (char c : xml) {
    if (!inTag) {
      if (c == '<') inTag = true;
      out += c;
      continue;
    }
    if (inValue) {
      if (c == '"') inValue = false;
      if (c == '\n') { out += "&#10;"; continue; }
      if (c == '\r') { out += "&#13;"; continue; }
      if (c == '\t') { out += "&#9;"; continue; }
    } else if (c == '"') {
      inValue = true;
    } else if (c == '>') {
      inTag = false;
    }
    out += c;
  }
  return out;
}

// Character references to characters XML 1.0 does not allow (a zero byte
// would silently end the value); the position of the first, or npos.
size_t FindForbiddenReference(const std::string& xml) {
  // The scan works on the raw text before parsing, so a forbidden reference is refused wherever it
  // stands, even in a comment or CDATA section.
  for (size_t at = xml.find("&#"); at != std::string::npos; at = xml.find("&#", at + 2)) {
    size_t i = at + 2;
    bool hex = i < xml.size() && (xml[i] == 'x' || xml[i] == 'X');
    if (hex) ++i;
    std::uint64_t value = 0;
    size_t digits = 0;
    // The cap of 12 digits keeps the value below 16^12, which is 2^48, so the 64-bit sum cannot
    // overflow.
    for (; i < xml.size() && std::isxdigit(static_cast<unsigned char>(xml[i])) && digits < 12; ++i, ++digits) {
      if (!hex && !std::isdigit(static_cast<unsigned char>(xml[i]))) break;
      value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(std::isdigit(static_cast<unsigned char>(xml[i])) ? xml[i] - '0' : (std::tolower(xml[i]) - 'a' + 10));
    }
    bool allowed = value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
                   (value >= 0xE000 && value <= 0xFFFD) || (value >= 0x10000 && value <= 0x10FFFF);
    // &#x41; gives 65 and passes; &#0; gives 0 and returns the position of its ampersand. With no
    // digits at all it is not a numeric reference, and the parser is left to judge it.
    if (digits > 0 && !allowed) return at;
  }
  return std::string::npos;
}

}  // namespace

std::string TClientDataSet::XMLData() {
  CheckActive();
  CheckBrowseMode();
  pugi::xml_document doc;
  auto decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  decl.append_attribute("standalone") = "yes";
  auto packet = doc.append_child("DATAPACKET");
  packet.append_attribute("Version") = "2.0";
  auto meta = packet.append_child("METADATA");
  auto fields = meta.append_child("FIELDS");
  std::vector<TField*> columns;
  for (int i = 0; i < FieldDefs().Count(); ++i) {
    const TFieldDef& def = FieldDefs()[i];
    // The loader compares this name with its own field's, so a type without one stops the save
    // before any row is encoded.
    const char* type = PacketType(def.DataType);
    if (!type)
      DatabaseErrorFmt("Field '%s' of type %s cannot be saved in a data packet", {def.Name, FieldTypeName(def.DataType)},
                       this);
    auto f = fields.append_child("FIELD");
    f.append_attribute("attrname") = def.Name.c_str();
    f.append_attribute("fieldtype") = type;
    if (def.DataType == ftString || def.DataType == ftFixedChar) f.append_attribute("WIDTH") = def.Size;
    if (!XmlCanCarry(def.Name)) DatabaseErrorFmt("Field name '%s' cannot be written as XML", {def.Name}, this);
  }
  meta.append_child("PARAMS");
  auto rowData = packet.append_child("ROWDATA");
  TRecordBuffer scratch = AllocRecordBuffer();
  try {
    for (Row* row : order_) {
      DecodeRow(*row, scratch);
      auto r = rowData.append_child("ROW");
      // The row's values are read inside this callback because AsString below has to take its
      // value from the scratch record, not from the dataset's current one.
      ReadFieldsFrom(scratch, [&] {
        for (int i = 0; i < FieldDefs().Count(); ++i) {
          const TFieldDef& def = FieldDefs()[i];
          const std::uint8_t* slot = scratch + fieldOffset_[static_cast<size_t>(i)];
          // The slot's first byte is the null flag. A null field gets no attribute, whereas an
          // empty string is written as an empty one, so the two stay distinct on loading.
          if (slot[0] == 0) continue;
          std::string text;
          if (def.DataType == ftBoolean) {
            std::int16_t b;
            std::memcpy(&b, slot + 1, 2);
            text = b ? "TRUE" : "FALSE";
          } else if (def.DataType == ftString || def.DataType == ftFixedChar) {
            const char* p = reinterpret_cast<const char*>(slot + 1);
            // The length is bounded by the field size, so the read stays within the field even if
            // no terminator is found.
            text.assign(p, strnlen(p, static_cast<size_t>(def.Size)));
            if (!XmlCanCarry(text))
              DatabaseErrorFmt("The value of field '%s' holds text that XML cannot carry", {def.Name}, this);
          } else {
            text = FieldByName(def.Name)->AsString();
          }
          r.append_attribute(def.Name.c_str()) = text.c_str();
        }
      });
    }
  } catch (...) {
    FreeRecordBuffer(scratch);
    throw;
  }
  FreeRecordBuffer(scratch);
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
  // The escaping has to follow the save: references put into the values earlier would have their
  // ampersands escaped by the writer and come back as literal text.
  return EscapeAttributeWhitespace(out.str());
}

void TClientDataSet::SaveToFile(const std::string& fileName) {
  // The whole packet is built before the file is touched, so a value that cannot be encoded leaves
  // an existing file as it was.
  std::string xml = XMLData();
  try {
    os::SaveBytesToFileSafely(fileName, xml);
  } catch (const EInOutError& e) {
    DatabaseErrorFmt("Cannot save the data packet to '%s': %s", {fileName, e.Message()}, this);
  }
}

void TClientDataSet::LoadFromFile(const std::string& fileName) {
  std::string xml;
  try {
    // Refuse a huge file before reading it, so memory stays bounded.
    std::int64_t size = FileSize(fileName);
    if (size > MaxPacketSize)
      DatabaseErrorFmt("The data packet '%s' is too large (%d bytes; at most %d)", {fileName, size, MaxPacketSize},
                       this);
    xml = os::LoadFileBytes(fileName);
  } catch (const EInOutError& e) {
    DatabaseErrorFmt("Cannot read the data packet '%s': %s", {fileName, e.Message()}, this);
  }
  SetXMLData(xml);
}

void TClientDataSet::SetXMLData(const std::string& xml) {
  if (!Active()) {
    // The packet never defines the fields. It is only checked against them, so a closed dataset
    // needs its definitions before it can be created here.
    if (FieldDefs().Count() == 0) DatabaseError(SNoFieldDefs, this);
    CreateDataSet();
  }
  CheckBrowseMode();
  try {
    LoadPacket(xml);
  } catch (...) {
    // A failed load leaves the dataset open but empty: rows added before the bad one are dropped,
    // and so are the old rows, even when the packet was refused for its size before LoadPacket
    // cleared anything.
    ClearRows();
    RebuildView();
    First();
    throw;
  }
  // LoadPacket fills only the row storage, so the view has to be rebuilt before the cursor can
  // move to the first row.
  RebuildView();
  First();
}

void TClientDataSet::LoadPacket(const std::string& xml) {
  // Repeated here because packets passed straight to SetXMLData skip the file check, and a file
  // can grow between that check and the read.
  if (static_cast<std::int64_t>(xml.size()) > MaxPacketSize)
    DatabaseErrorFmt("The data packet is too large (%d bytes; at most %d)", {xml.size(), MaxPacketSize}, this);
  ClearRows();
  size_t forbidden = FindForbiddenReference(xml);
  if (forbidden != std::string::npos)
    DatabaseErrorFmt("The data packet refers to a character XML does not allow at byte %d", {forbidden}, this);
  pugi::xml_document doc;
  // No document type definition, no entities of its own: only XML's five
  // and character references are expanded.
  unsigned options =
      pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol | pugi::parse_wconv_attribute | pugi::parse_doctype;
  pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size(), options, pugi::encoding_utf8);
  if (!parsed)
    DatabaseErrorFmt("The data packet is not valid XML: %s at byte %d", {parsed.description(), parsed.offset}, this);
  // parse_doctype keeps the definition as a node in the tree. Without that option the parser would
  // skip it silently and this loop would find nothing.
  for (pugi::xml_node n : doc.children())
    if (n.type() == pugi::node_doctype) DatabaseError("The data packet must not have a document type definition", this);
  pugi::xml_node packet = doc.child("DATAPACKET");
  pugi::xml_node fieldsNode = packet.child("METADATA").child("FIELDS");
  if (!packet || !fieldsNode) DatabaseError("The data packet has no DATAPACKET/METADATA/FIELDS", this);
  std::vector<pugi::xml_node> list(fieldsNode.children("FIELD").begin(), fieldsNode.children("FIELD").end());
  auto mismatch = [&] { DatabaseError("The data packet's fields do not match the dataset's fields", this); };
  // The equal count is what keeps the indexing of list below within range.
  if (static_cast<int>(list.size()) != FieldDefs().Count()) mismatch();
  for (int i = 0; i < FieldDefs().Count(); ++i) {
    const TFieldDef& def = FieldDefs()[i];
    const char* type = PacketType(def.DataType);
    // Fields are compared position by position, so the same fields in another order do not match.
    // Names are compared without regard to case, type names exactly.
    if (!type || !SameText(list[static_cast<size_t>(i)].attribute("attrname").as_string(), def.Name) ||
        std::string(list[static_cast<size_t>(i)].attribute("fieldtype").as_string()) != type)
      mismatch();
    // A missing or unreadable WIDTH counts as -1, which matches no real size.
    if ((def.DataType == ftString || def.DataType == ftFixedChar) &&
        list[static_cast<size_t>(i)].attribute("WIDTH").as_llong(-1) != def.Size)
      mismatch();
  }
  TRecordBuffer scratch = AllocRecordBuffer();
  try {
    for (pugi::xml_node r : packet.child("ROWDATA").children("ROW")) {
      // The one buffer serves all rows, so it is reset each time; a field without an attribute
      // then stays null instead of keeping the previous row's value.
      InternalInitRecord(scratch);
      for (int i = 0; i < FieldDefs().Count(); ++i) {
        const TFieldDef& def = FieldDefs()[i];
        pugi::xml_attribute a = r.attribute(def.Name.c_str());
        if (!a) continue;
        std::string text = a.value();
        if (!XmlCanCarry(text))
          DatabaseErrorFmt("The data packet holds text that is not valid for field '%s'", {def.Name}, this);
        std::uint8_t* slot = scratch + fieldOffset_[static_cast<size_t>(i)];
        auto bad = [&] {
          DatabaseErrorFmt("The data packet holds '%s', which is not a valid value for field '%s'", {text, def.Name},
                           this);
        };
        // The flag may be set before the value is checked, because bad() raises and the scratch
        // record is then discarded.
        slot[0] = 1;
        switch (def.DataType) {
          case ftString:
          case ftFixedChar:
            // The limit counts UTF-8 bytes, not characters: a two-byte letter does not fit a field
            // of size 1. Text of exactly the field size is accepted, with its terminator in the
            // byte after it.
            if (text.size() > static_cast<size_t>(def.Size) || text.find('\0') != std::string::npos) bad();
            std::memcpy(slot + 1, text.data(), text.size());
            slot[1 + text.size()] = 0;
            break;
          case ftBoolean: {
            std::int16_t b;
            // True is stored as -1, though XMLData writes TRUE for any nonzero value. Other
            // spellings, such as 1, are refused.
            if (SameText(text, "TRUE")) b = -1;
            else if (SameText(text, "FALSE")) b = 0;
            else bad();
            std::memcpy(slot + 1, &b, 2);
            break;
          }
          default: {
            std::int64_t v;
            // The number is parsed at 64 bits and then checked against the field's own range, so
            // 70000 for an ftWord field is refused instead of wrapping to 4464.
            if (!TryStrToInt64(text, v)) bad();
            std::int64_t lo = def.DataType == ftSmallint ? -32768 : def.DataType == ftWord ? 0
                              : def.DataType == ftLargeint ? INT64_MIN : INT32_MIN;
            std::int64_t hi = def.DataType == ftSmallint ? 32767 : def.DataType == ftWord ? 65535
                              : def.DataType == ftLargeint ? INT64_MAX : INT32_MAX;
            if (v < lo || v > hi) bad();
            int width = NativeDataSize(def.DataType, 0);
            if (width == 2) {
              // An ftWord value above 32767 turns negative here but keeps its bits: 65535 becomes
              // -1, stored as FFFF.
              auto x = static_cast<std::int16_t>(v);
              std::memcpy(slot + 1, &x, 2);
            } else if (width == 4) {
              auto x = static_cast<std::int32_t>(v);
              std::memcpy(slot + 1, &x, 4);
            } else {
              std::memcpy(slot + 1, &v, 8);
            }
          }
        }
      }
      auto row = std::make_unique<Row>();
      row->id = nextId_++;
      row->data = EncodeRow(scratch);
      // order_ holds plain pointers while rows_ owns the rows. Moving the unique_ptr into the map
      // does not move the row itself, so the pointer stays good.
      order_.push_back(row.get());
      rows_.emplace(row->id, std::move(row));
    }
  } catch (...) {
    // Only the buffer is released here; the rows already added are removed by the handler in
    // SetXMLData.
    FreeRecordBuffer(scratch);
    throw;
  }
  FreeRecordBuffer(scratch);
}
