// BLOBs through the framework's fields and through TORVBLOBStream: sizes
// around a page's capacity and several megabytes, compared by SHA-256;
// the stream's modes and flags; the engine-level values of the SQL engine.
#include <gtest/gtest.h>

// GCC 12 with the sanitizers' instrumentation reports the inactive members
// of Variant's std::variant as maybe uninitialized where a field setter is
// inlined here; they are not read.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "db/core/ORVVariant.h"
#include "db/query/tests/DataSetTestTable.h"
#include "platform/rtl/StringList.h"

namespace {

using namespace dataset_test;

std::string Random(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

struct BlobTest : DataSetFixture {
  BlobTest() {
    CreateTable("B", {{"ID", aftInteger}, {"DATA", aftBlob}, {"NOTE", aftMemo}});
    Table("B").Open();
  }
  TestTable& T() { return *tables.front(); }
  // SHA-256 of the bytes, by the system's tool.
  std::string Sha(const std::string& bytes) {
    const std::string file = dir / "digest.bin";
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::string out = kv58test::RunCommand("sha256sum " + kv58test::ShellQuote(file));
    return out.substr(0, 64);
  }
};

TEST_F(BlobTest, SizesRoundTripThroughFieldsAndStreams) {
  TestTable& t = T();
  const std::vector<std::size_t> sizes = {0, 1, 4031, 4032, 4033, 5u << 20};
  std::vector<std::string> written;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    written.push_back(Random(sizes[i], static_cast<unsigned>(i)));
    t.Append();
    t.FieldByName("ID")->SetAsInteger(static_cast<int>(i));
    if (i % 2 == 0) {
      // Through the field.
      t.FieldByName("DATA")->SetAsString(written[i]);
    } else {
      // Through the dataset's stream, in pieces.
      auto stream = t.CreateBlobStream(t.FieldByName("DATA"), bmWrite);
      for (std::size_t at = 0; at < written[i].size(); at += 65536)
        stream->WriteBuffer(written[i].data() + at,
                            static_cast<std::int64_t>(std::min<std::size_t>(65536, written[i].size() - at)));
    }
    t.FieldByName("NOTE")->SetAsString("note " + std::to_string(i));
    t.Post();
  }
  t.Close();
  t.Open();
  std::size_t i = 0;
  for (t.First(); !t.Eof(); t.Next(), ++i) {
    SCOPED_TRACE(sizes[i]);
    EXPECT_EQ(t.FieldByName("DATA")->IsNull(), sizes[i] == 0);
    std::string viaField = t.FieldByName("DATA")->AsString();
    auto stream = t.CreateBlobStream(t.FieldByName("DATA"), bmRead);
    std::string viaStream(static_cast<std::size_t>(stream->Size()), '\0');
    stream->ReadBuffer(viaStream.data(), stream->Size());
    EXPECT_EQ(Sha(viaField), Sha(written[i]));
    EXPECT_EQ(Sha(viaStream), Sha(written[i]));
    EXPECT_EQ(t.FieldByName("NOTE")->AsString(), "note " + std::to_string(i));
  }
  EXPECT_EQ(i, sizes.size());
}

TEST_F(BlobTest, StreamModesFlagsAndErrors) {
  TestTable& t = T();
  t.Append();
  t.FieldByName("DATA")->SetAsString(std::string(100, 'x'));
  t.Post();
  // Writing outside the editing states is refused.
  EXPECT_EQ(CodeOf([&] { t.CreateBlobStream(t.FieldByName("DATA"), bmWrite); }),
            ORVErDatasetNotEditInsertModeInInternalCreateBlobStream);
  // A reading stream marks nothing.
  int changes = 0;
  t.FieldByName("DATA")->OnChange = [&](TField*) { ++changes; };
  {
    auto reader = t.CreateBlobStream(t.FieldByName("DATA"), bmRead);
    EXPECT_EQ(reader->Size(), 100);
    EXPECT_GT(reader->GetCompressedSize(), 0);
  }
  EXPECT_EQ(changes, 0);
  t.Edit();
  {
    // A writing stream starts empty.
    auto writer = t.CreateBlobStream(t.FieldByName("DATA"), bmWrite);
    EXPECT_EQ(writer->Size(), 0);
    writer->WriteBuffer("abc", 3);
  }
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(t.Modified());
  t.Post();
  EXPECT_EQ(t.FieldByName("DATA")->AsString(), "abc");
  t.SetReadOnly(true);
  EXPECT_EQ(CodeOf([&] { t.CreateBlobStream(t.FieldByName("DATA"), bmWrite); }),
            ORVErDatasetReadOnlyModeInCreateBlobStream);
  t.SetReadOnly(false);
}

TEST_F(BlobTest, EngineLevelValues) {
  TestTable& t = T();
  t.Append();
  t.FieldByName("ID")->SetAsInteger(7);
  t.Post();
  // An empty BLOB reads as null.
  TORVVariant value;
  t.GetFieldValue(value, 1, false);
  EXPECT_TRUE(value.IsNull());
  t.GetFieldValue(value, 0, false);
  EXPECT_EQ(value.GetDataAsSignedInt32(), 7);
  // A value linked to a larger buffer writes only its own bytes.
  std::string big(64, 'q');
  TORVVariant blob;
  blob.SetData(big.data(), 5, bftBlob, false);
  t.Edit();
  t.SetFieldValue(blob, 1, false);
  TORVVariant id;
  id.SetDataAsSignedInt32(8);
  t.SetFieldValue(id, 0, true);
  t.Post();
  EXPECT_EQ(t.FieldByName("DATA")->AsString(), "qqqqq");
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 8);
  t.GetFieldValue(value, 1, true);
  ASSERT_FALSE(value.IsNull());
  EXPECT_EQ(std::string(value.pData(), static_cast<std::size_t>(value.DataSize())), "qqqqq");
}

// A projection reopens the same cursor with the named fields under their
// aliases; a BLOB written by its physical number lands in the field that
// reading by that number shows.
TEST_F(BlobTest, ProjectionAndDirectAccess) {
  TestTable& t = T();
  t.Append();
  t.FieldByName("ID")->SetAsInteger(1);
  t.FieldByName("NOTE")->SetAsString("memo");
  t.Post();
  const int handles = t.HandlesMade;
  TStringList names, aliases;
  names.Add("NOTE");
  names.Add("DATA");
  aliases.Add("N");
  aliases.Add("D");
  t.ApplyProjection(names, aliases);
  EXPECT_EQ(t.HandlesMade, handles);
  ASSERT_EQ(t.FieldCount(), 2);
  EXPECT_EQ(t.Fields()[0]->FieldName(), "N");
  t.First();
  EXPECT_EQ(t.FieldByName("N")->AsString(), "memo");
  TORVVariant blob;
  blob.SetData("direct", 6, bftBlob, true);
  t.Edit();
  t.SetFieldValue(blob, 1, true);  // physical DATA
  t.Post();
  EXPECT_EQ(t.FieldByName("D")->AsString(), "direct");
  EXPECT_EQ(t.FieldByName("N")->AsString(), "memo");
  TORVVariant back;
  t.GetFieldValue(back, 1, true);
  EXPECT_EQ(std::string(back.pData(), static_cast<std::size_t>(back.DataSize())), "direct");
  // Unknown names leave the dataset open with its fields.
  TStringList bad;
  bad.Add("NOSUCH");
  EXPECT_EQ(CodeOf([&] { t.ApplyProjection(bad, bad); }), ORVErCannotFindFieldInApplyProjection);
  EXPECT_TRUE(t.Active());
  // A new open shows every field again.
  t.Close();
  t.Open();
  EXPECT_EQ(t.FieldCount(), 3);
}

// A dataset whose fields wait for their first use (as a statement's
// result does) takes its projection on the same cursor without reopening:
// the fields it then makes are the projection's, its rows are read again
// from the first, and a failed projection leaves every field.
TEST_F(BlobTest, ProjectionOfFieldsMadeOnDemand) {
  TestTable& t = T();
  for (int id : {1, 2}) {
    t.Append();
    t.FieldByName("ID")->SetAsInteger(id);
    t.FieldByName("NOTE")->SetAsString("memo " + std::to_string(id));
    t.Post();
  }
  t.Close();
  t.FFieldsOnDemand = true;
  t.Open();
  int opens = 0;
  t.AfterOpen = [&](TDataSet*) { ++opens; };
  t.Last();
  TStringList bad;
  bad.Add("NOSUCH");
  EXPECT_EQ(CodeOf([&] { t.ApplyProjection(bad, bad); }), ORVErCannotFindFieldInApplyProjection);
  EXPECT_TRUE(t.Active());
  const int handles = t.HandlesMade;
  TStringList names, aliases;
  names.Add("NOTE");
  names.Add("id");
  aliases.Add("N");
  aliases.Add("N");
  t.ApplyProjection(names, aliases);
  EXPECT_EQ(t.HandlesMade, handles);
  EXPECT_EQ(opens, 0);
  EXPECT_EQ(t.RecNo(), 1);
  ASSERT_EQ(t.FieldCount(), 2);
  EXPECT_EQ(t.Fields()[0]->FieldName(), "N");
  EXPECT_EQ(t.Fields()[1]->FieldName(), "N_1");
  EXPECT_EQ(t.FieldByName("N")->AsString(), "memo 1");
  EXPECT_EQ(t.FieldByName("N_1")->AsInteger(), 1);
  t.Next();
  EXPECT_EQ(t.FieldByName("N_1")->AsInteger(), 2);
  EXPECT_EQ(t.RecordCount(), 2);
  t.Close();
  t.FFieldsOnDemand = false;
  t.Open();
  EXPECT_EQ(t.FieldCount(), 3);
}

}  // namespace
