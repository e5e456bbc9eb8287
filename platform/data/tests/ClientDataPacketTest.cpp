// The client dataset's XML data packet: round trips of awkward values, the
// file format against a golden text and Python's ElementTree, and bad input.
#include <gtest/gtest.h>

#include "platform/testing/TestSupport.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/data/ClientDataSet.h"
#include "platform/os/FileIO.h"
#include "platform/rtl/tests/PythonOracle.h"

namespace {

using kv58test::ReadFile;
using kv58test::TempDir;
using kv58test::WriteFile;

// The file list of the application: NAME, INDEX, PATH.
std::unique_ptr<TClientDataSet> MakeList() {
  // The definitions must be in place before CreateDataSet, which opens the dataset with no rows.
  // Their names, types and widths matter to the loads below: a packet whose fields differ from
  // them is expected to be refused.
  auto ds = std::make_unique<TClientDataSet>();
  ds->SetName("Files1");
  ds->FieldDefs().Add("NAME", ftString, 1024);
  ds->FieldDefs().Add("INDEX", ftInteger);
  ds->FieldDefs().Add("PATH", ftBoolean);
  ds->CreateDataSet();
  return ds;
}

struct Row {
  Variant name, index, path;
};

// One line per record, in field order. Null prints as <null> and a value in brackets, so a null
// that came back as an empty string would show. The walk moves the cursor and leaves the dataset
// at its end.
std::vector<std::string> Dump(TClientDataSet& ds) {
  std::vector<std::string> out;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    std::string line;
    for (TField* f : ds.Fields()) line += (f->IsNull() ? std::string("<null>") : "[" + f->AsString() + "]") + " ";
    out.push_back(line);
  }
  return out;
}

// Each value strains a different part of the XML writing: markup characters, quotes, multi-byte
// UTF-8, outer spaces, and text that already looks like an entity. Line breaks and tabs matter
// most, since an XML parser turns them into spaces when they stand raw in an attribute; they
// survive only as character references.
const std::vector<std::string> kAwkward = {
    "",          "a\"b",         "x & y <z> 'q'", "line1\nline2", "cr\r\nlf", "lone\rcr", "tab\there",
    "\xC3\x84\xC3\x96\xC3\xBC \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", "  lead and trail  ",
    "]]> &amp; &#10;",
};

}  // namespace

TEST(ClientDataPacket, AwkwardValuesRoundTrip) {
  TempDir dir;
  auto ds = MakeList();
  int i = 0;
  for (const std::string& text : kAwkward) {
    ds->Append();
    ds->FieldByName("NAME")->SetAsString(text);
    // Rows 0, 3, 6 and 9 leave INDEX null; of the others, odd rows take the lowest int32 and even
    // rows the highest. The lowest is written as a subtraction because 2147483648 does not fit an
    // int.
    if (i % 3 != 0) ds->FieldByName("INDEX")->SetAsInteger(i % 2 ? -2147483647 - 1 : 2147483647);
    // Rows 0, 4 and 8 leave PATH null, on a different beat from INDEX, so nulls and values meet in
    // several combinations.
    if (i % 4 != 0) ds->FieldByName("PATH")->SetAsBoolean(i % 2 == 0);
    ds->Post();
    ++i;
  }
  ds->AppendRecord({Null, Null, Null});  // every value null: still a row
  ds->SaveToFile(dir / "list.xml");
  auto loaded = MakeList();
  loaded->LoadFromFile(dir / "list.xml");
  EXPECT_EQ(loaded->RecordCount(), static_cast<int>(kAwkward.size()) + 1);
  EXPECT_EQ(Dump(*loaded), Dump(*ds));
}

TEST(ClientDataPacket, WritesTheGoldenFormat) {
  TempDir dir;
  TClientDataSet ds;
  ds.FieldDefs().Add("NAME", ftString, 1024);
  ds.CreateDataSet();
  for (const char* v : {"TRUE", "0000000000", ""}) ds.AppendRecord({Variant(v)});
  ds.SaveToFile(dir / "setup1.xml");
  const std::string golden =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<DATAPACKET Version=\"2.0\">\n"
      "  <METADATA>\n"
      "    <FIELDS>\n"
      "      <FIELD attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"1024\" />\n"
      "    </FIELDS>\n"
      "    <PARAMS />\n"
      "  </METADATA>\n"
      "  <ROWDATA>\n"
      "    <ROW NAME=\"TRUE\" />\n"
      "    <ROW NAME=\"0000000000\" />\n"
      "    <ROW NAME=\"\" />\n"
      "  </ROWDATA>\n"
      "</DATAPACKET>\n";
  // The comparison is byte for byte, so indentation, attribute order and the final line break are
  // all part of the format.
  EXPECT_EQ(ReadFile(dir / "setup1.xml"), golden);

  // A packet written by hand, with a RowState and other whitespace, loads.
  WriteFile(dir / "hand.xml",
            "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
            "<FIELD attrname=\"name\" fieldtype=\"string\" WIDTH=\"1024\"/></FIELDS><PARAMS/></METADATA>"
            "<ROWDATA><ROW RowState=\"4\" NAME=\"FALSE\"/><ROW/><ROW NAME=\"C\"/></ROWDATA></DATAPACKET>");
  // The load replaces the three rows already there. It also shows that "name" finds the field
  // NAME, that RowState is not taken for a field, and that a missing attribute reads as null.
  ds.LoadFromFile(dir / "hand.xml");
  EXPECT_EQ(Dump(ds), (std::vector<std::string>{"[FALSE] ", "<null> ", "[C] "}));
}

TEST(ClientDataPacket, PythonReadsWhatWeWriteAndWeReadWhatItWrites) {
  TempDir dir;
  auto ds = MakeList();
  for (const std::string& text : kAwkward) ds->AppendRecord({Variant(text), Variant(7), Variant(true)});
  ds->SaveToFile(dir / "ours.xml");
  // Prints one line per field and then one per row. json.dumps escapes line breaks and non-ASCII
  // characters, so each row stays on a single line.
  std::vector<std::string> lines = rtl_test::RunPython(
      "import xml.etree.ElementTree as ET, json\n"
      "root = ET.parse(\"" + dir / "ours.xml" + "\").getroot()\n"
      "for f in root.iter(\"FIELD\"): print(f.get(\"attrname\"), f.get(\"fieldtype\"), f.get(\"WIDTH\"))\n"
      "for r in root.iter(\"ROW\"): print(json.dumps([r.get(\"NAME\"), r.get(\"INDEX\"), r.get(\"PATH\")]))");
  ASSERT_EQ(lines.size(), 3 + kAwkward.size());
  EXPECT_EQ(lines[0], "NAME string 1024");
  // Python prints None for an attribute that is absent: WIDTH is written for the string field and
  // not for these two.
  EXPECT_EQ(lines[1], "INDEX i4 None");
  EXPECT_EQ(lines[2], "PATH boolean None");
  // Python writes the expected rows in the same JSON form.
  std::string expectedJson = "[";
  for (const std::string& text : kAwkward) {
    std::string escaped;
    // Covers just the control characters that occur in kAwkward; a new one there needs its escape
    // here, or the JSON will not parse.
    for (char c : text) escaped += c == '\\' ? "\\\\" : c == '"' ? "\\\"" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : std::string(1, c);
    expectedJson += "[\"" + escaped + "\", \"7\", \"TRUE\"],";
  }
  // Overwrites the comma left after the last row, which relies on kAwkward having at least one
  // entry.
  expectedJson.back() = ']';
  WriteFile(dir / "expected.json", expectedJson);
  // Passing the expected rows through json.dumps as well gives both sides the same escapes, so
  // they can be compared as plain text.
  std::vector<std::string> expected = rtl_test::RunPython(
      "import json\n"
      "for r in json.load(open(\"" + dir / "expected.json" + "\", encoding=\"utf-8\")): print(json.dumps(r))");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()), expected);

  // And a packet ElementTree writes loads with the same values.
  rtl_test::RunPython(
      "import xml.etree.ElementTree as ET, json\n"
      "rows = json.load(open(\"" + dir / "expected.json" + "\", encoding=\"utf-8\"))\n"
      "p = ET.Element(\"DATAPACKET\", Version=\"2.0\"); m = ET.SubElement(p, \"METADATA\")\n"
      "fs = ET.SubElement(m, \"FIELDS\")\n"
      "ET.SubElement(fs, \"FIELD\", attrname=\"NAME\", fieldtype=\"string\", WIDTH=\"1024\")\n"
      "ET.SubElement(fs, \"FIELD\", attrname=\"INDEX\", fieldtype=\"i4\")\n"
      "ET.SubElement(fs, \"FIELD\", attrname=\"PATH\", fieldtype=\"boolean\")\n"
      "ET.SubElement(m, \"PARAMS\"); rd = ET.SubElement(p, \"ROWDATA\")\n"
      "for n, i, b in rows: ET.SubElement(rd, \"ROW\", NAME=n, INDEX=i, PATH=b)\n"
      "ET.ElementTree(p).write(\"" + dir / "theirs.xml" + "\", encoding=\"UTF-8\", xml_declaration=True)");
  auto loaded = MakeList();
  loaded->LoadFromFile(dir / "theirs.xml");
  EXPECT_EQ(Dump(*loaded), Dump(*ds));
}

TEST(ClientDataPacket, BadPacketsRaiseAndLeaveTheDatasetEmpty) {
  TempDir dir;
  auto packet = [](const std::string& fields, const std::string& rows) {
    return "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>" + fields + "</FIELDS><PARAMS/></METADATA><ROWDATA>" +
           rows + "</ROWDATA></DATAPACKET>";
  };
  // These match MakeList exactly, so a case built on them fails for its row and not for its
  // fields.
  const std::string goodFields =
      "<FIELD attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"1024\"/><FIELD attrname=\"INDEX\" fieldtype=\"i4\"/>"
      "<FIELD attrname=\"PATH\" fieldtype=\"boolean\"/>";
  // Stands before the bad row in several cases, so the error comes after a good row; the count of
  // 0 below shows that this row is not kept either.
  const std::string goodRow = "<ROW NAME=\"a\" INDEX=\"1\" PATH=\"TRUE\"/>";
  std::string huge(1025, 'x');
  // The limits are met closely: the long value has 1025 bytes for a width of 1024, and 2147483648
  // is one above the int32 maximum. The cut at 120 bytes falls inside the second FIELD tag. The
  // nested entities would expand to 10 * 8 * 9 = 720 characters, which fits NAME, so the width
  // check cannot be what refuses them.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"not XML", "this is not XML"},
      {"cut off", packet(goodFields, goodRow).substr(0, 120)},
      {"no packet", "<OTHER/>"},
      {"wrong name", packet("<FIELD attrname=\"NOM\" fieldtype=\"string\" WIDTH=\"1024\"/><FIELD attrname=\"INDEX\" fieldtype=\"i4\"/><FIELD attrname=\"PATH\" fieldtype=\"boolean\"/>", goodRow)},
      {"wrong type", packet("<FIELD attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"1024\"/><FIELD attrname=\"INDEX\" fieldtype=\"string\" WIDTH=\"9\"/><FIELD attrname=\"PATH\" fieldtype=\"boolean\"/>", goodRow)},
      {"wrong width", packet("<FIELD attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"10\"/><FIELD attrname=\"INDEX\" fieldtype=\"i4\"/><FIELD attrname=\"PATH\" fieldtype=\"boolean\"/>", goodRow)},
      {"missing field", packet("<FIELD attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"1024\"/>", goodRow)},
      {"oversized value", packet(goodFields, goodRow + "<ROW NAME=\"" + huge + "\"/>")},
      {"bad integer", packet(goodFields, goodRow + "<ROW INDEX=\"12x\"/>")},
      {"integer overflow", packet(goodFields, goodRow + "<ROW INDEX=\"2147483648\"/>")},
      {"bad Boolean", packet(goodFields, goodRow + "<ROW PATH=\"yes\"/>")},
      {"zero byte", packet(goodFields, goodRow + "<ROW NAME=\"a&#0;b\"/>")},
      {"nested entities",
       "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>" + packet(goodFields, "<ROW NAME=\"&c;\"/>")},
      {"external entity",
       "<!DOCTYPE d [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" + packet(goodFields, "<ROW NAME=\"&x;\"/>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto ds = MakeList();
    // Gives the failed load something to discard: the dataset must end up open and empty, not with
    // its former row.
    ds->AppendRecord({Variant("old"), Null, Null});
    WriteFile(dir / "bad.xml", c.bytes);
    EXPECT_THROW(ds->LoadFromFile(dir / "bad.xml"), EDatabaseError);
    EXPECT_TRUE(ds->Active());
    EXPECT_EQ(ds->RecordCount(), 0);
  }
  // A file of gigabytes is refused before it is read: a child loads it,
  // and its peak memory stays far below the file's size.
  std::filesystem::resize_file((WriteFile(dir / "huge.xml", "<"), dir / "huge.xml"), 4ll << 30);
  // Output still buffered at the fork would exist in both processes and could be printed twice.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The exit code carries the outcome to the parent: 0 for the expected "too large" error, 1 for
    // no exception, 2 for another EDatabaseError, 3 for anything else. Leaving through _exit keeps
    // the child from running the rest of the test and its destructors.
    int rc = 1;
    try {
      MakeList()->LoadFromFile(dir / "huge.xml");
    } catch (const EDatabaseError& e) {
      rc = e.Message().find("too large") != std::string::npos ? 0 : 2;
    } catch (...) {
      rc = 3;
    }
    ::_exit(rc);
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the resource usage of this one child, so the memory used by the test process
  // after the fork does not count.
  ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Linux gives ru_maxrss in KiB, so the bound is 1 GiB, while holding the whole file would take 4
  // GiB.
  EXPECT_LT(usage.ru_maxrss, 1 << 20) << "KiB at peak";  // under 1 GiB
  auto ds = MakeList();
  EXPECT_THROW(ds->LoadFromFile(dir / "absent.xml"), EDatabaseError);
}

TEST(ClientDataPacket, AFailedSaveLeavesTheOldFileWhole) {
  TempDir dir;
  auto ds = MakeList();
  ds->AppendRecord({Variant("kept"), Variant(1), Variant(false)});
  ds->SaveToFile(dir / "setup1.xml");
  const std::string old = ReadFile(dir / "setup1.xml");
  // Makes the next save differ from the file on disk; otherwise an overwritten file would still
  // compare equal to the old one.
  ds->AppendRecord({Variant("more"), Null, Null});
  // The save is made to fail at the write, the sync and the rename in turn, and the old contents
  // must survive each.
  for (const char* rule : {"write:1:setup1.xml:ENOSPC", "sync:1:setup1.xml:EIO", "rename:1:setup1.xml:EACCES"}) {
    SCOPED_TRACE(rule);
    os::SetFaultRules(rule);
    EXPECT_THROW(ds->SaveToFile(dir / "setup1.xml"), EDatabaseError);
    os::SetFaultRules("");
    EXPECT_EQ(ReadFile(dir / "setup1.xml"), old);
  }
  // Text XML cannot carry is refused, and so are types the packet has no name for.
  for (const char* text : {"bell\x07", "bad \xFF utf-8"}) {
    // XML 1.0 forbids the character 7 even as a reference, and the byte FF occurs in no UTF-8
    // text. The dataset itself accepts both; the error is due only at the save.
    ds->Append();
    ds->FieldByName("NAME")->SetAsString(text);
    ds->Post();
    EXPECT_THROW(ds->SaveToFile(dir / "setup1.xml"), EDatabaseError);
    // Removes the refused row, so the next text is judged alone and not through the row before it.
    ds->Delete();
  }
  EXPECT_EQ(ReadFile(dir / "setup1.xml"), old);
  TClientDataSet dated;
  dated.FieldDefs().Add("D", ftDate);
  dated.CreateDataSet();
  EXPECT_THROW(dated.SaveToFile(dir / "dated.xml"), EDatabaseError);
  EXPECT_FALSE(std::filesystem::exists(dir / "dated.xml"));
}
