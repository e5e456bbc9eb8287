// Metadata definitions: the stream form against golden bytes and an
// independent Python reader, damaged streams, lists and index search.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/storage/ORVBaseDefs.h"
#include "db/storage/tests/StorageTestSupport.h"
#include "platform/rtl/StringList.h"

namespace {

std::vector<std::uint8_t> Bytes(TBytesStream& stream) { return stream.Bytes(); }

// Tokens are split at white space, so double spaces in the golden strings only group bytes for the
// eye. Adjacent string literals are joined without a gap, which is why continuation lines begin
// with spaces: without them "ff" and "01" would become the one token "ff01", and the cast would
// keep only its low byte.
std::vector<std::uint8_t> Hex(const std::string& text) {
  std::vector<std::uint8_t> out;
  std::istringstream in(text);
  std::string byte;
  while (in >> byte) out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
  return out;
}

// The definition enters the list before it has its name, so a repeated name raises nothing here
// and comes to light in a later Assign. The returned pointer refers to the definition in the list,
// which lets callers fill in further settings after the call.
TORVFieldDef* AddField(TORVFieldDefs& defs, const std::string& name, TORVAdvancedFieldType type, int size = 0) {
  TORVFieldDef* def = defs.AddCreated();
  def->FName = name;
  def->SetFieldDefDataType(type, size);
  return def;
}

// Grows the column array by one and fills the new last slot: with one column present the count
// becomes 2 and slot 1 is written. This relies on SetColumnCount keeping the columns that are
// already there.
void AddColumn(TORVIndexDef& def, const std::string& name, bool descending, bool caseInsensitive, int maxSize) {
  def.SetColumnCount(def.GetColumnCount() + 1);
  auto& column = *def.GetIndexColumn(def.GetColumnCount() - 1);
  column.FFieldName = name;
  column.FDescending = descending;
  column.FCaseInsensitive = caseInsensitive;
  column.FMaxIndexedSize = maxSize;
}

// A table with every kind of definition: the three lists in the order of
// the metadata file.
struct SampleTable {
  TORVFieldDefs fields;
  TORVIndexDefs indexes;
  TORVConstraintDefs constraints;

  // Object IDs are distinct and grouped (fields from 11, indexes from 21, constraints from 31), so
  // a value stored in the wrong place shows up in the comparisons.
  // PythonReaderAgreesOnAWholeDefinitionList spells these values out as text, so a change here
  // needs the same change there.
  SampleTable() {
    TORVFieldDef* id = AddField(fields, "ID", aftAutoInc);
    id->FObjectID = 11;
    id->FAutoincIncrement = 2;
    // A negative start value shows whether the 64-bit settings keep their sign when they are
    // stored and read back.
    id->FAutoincInitialValue = -7;
    id->FAutoincMinValue = 1;
    id->FAutoincMaxValue = 1000;
    id->FAutoincCycled = true;
    TORVFieldDef* name = AddField(fields, "VIEWNAME", aftString, 1024);
    name->FObjectID = 12;
    name->FDefaultValue.SetDataAsAnsiString("Früh");
    TORVFieldDef* blob = AddField(fields, "DATA", aftBlob);
    blob->FObjectID = 13;
    blob->FBLOBCompressionAlgorithm = acaZLIB;
    blob->FBLOBCompressionMode = 6;
    blob->FBLOBBlockSize = 4096;
    TORVFieldDef* price = AddField(fields, "PRICE", aftDouble);
    price->FObjectID = 14;
    price->FDefaultValue.SetDataAsDouble(2.5);

    TORVIndexDef* pk = indexes.AddCreated();
    pk->FName = "PK";
    pk->FObjectID = 21;
    pk->FPrimary = true;
    pk->FUnique = true;
    pk->FRootPageNo = 77;
    AddColumn(*pk, "ID", false, false, 20);
    TORVIndexDef* byName = indexes.AddCreated();
    byName->FName = "BYNAME";
    byName->FObjectID = 22;
    AddColumn(*byName, "VIEWNAME", true, true, 100);
    AddColumn(*byName, "PRICE", false, false, 20);
    // This index has to vanish on saving: readers of the saved bytes see two indexes, while the
    // list in memory holds three.
    TORVIndexDef* temporary = indexes.AddCreated();
    temporary->FName = "TEMPORARY_INDEX_X";
    temporary->FTemporary = true;
    AddColumn(*temporary, "PRICE", false, false, 20);

    TORVConstraintDefPrimary* key = constraints.AddPK();
    key->FName = "C_PK$ID";
    key->FObjectID = 31;
    key->FTableName = "T";
    key->FIndexName = "PK";
    key->FIndexObjectID = 21;
    key->Columns.push_back({"ID", 11});
    TORVConstraintDefNotNull* notNull = constraints.AddNotNull();
    notNull->FName = "NN";
    notNull->FObjectID = 32;
    notNull->SetNames("VIEWNAME", "T", "");
    notNull->FColumnObjectID = 12;
    TORVConstraintDefCheck* check = constraints.AddCheck();
    check->FName = "CK";
    check->FObjectID = 33;
    check->SetNames("PRICE", "T", "S");
    // Only the minimum is set. The maximum stays null, so one constraint covers both the stored
    // form of a value and that of a null.
    check->FMinValue.SetDataAsDouble(0);
    // FIndexObjectID is left unset on purpose of the layout check: it is stored as -1, unlike the
    // primary key's 21.
    TORVConstraintDefUnique* unique = constraints.AddUnique();
    unique->FName = "C_Unique$VIEWNAME$PRICE";
    unique->FObjectID = 34;
    unique->FIndexName = "BYNAME";
    unique->Columns.push_back({"VIEWNAME", 12});
    unique->Columns.push_back({"PRICE", 14});
  }

  // Goes through the static SaveLists so that lists read back by LoadedTable can be written by the
  // same code and compared byte for byte.
  std::vector<std::uint8_t> Save() const { return SaveLists(fields, indexes, constraints); }

  // The three lists in the order of the metadata file.
  static std::vector<std::uint8_t> SaveLists(const TORVFieldDefs& fields, const TORVIndexDefs& indexes,
                                             const TORVConstraintDefs& constraints) {
    // Nothing separates the lists in the stream. Each begins with its own item count, so a reader
    // must take them in this same order or it would read one list's bytes as another's.
    TBytesStream stream;
    fields.SaveToStream(stream);
    indexes.SaveToStream(stream);
    constraints.SaveToStream(stream);
    return stream.Bytes();
  }
};

// The three lists from `bytes`; with usesAll they must use every byte.
struct LoadedTable {
  TORVFieldDefs fields;
  TORVIndexDefs indexes;
  TORVConstraintDefs constraints;

  // A load error leaves the constructor as an exception, which the damage tests depend on. The
  // position check is an EXPECT because the ASSERT macros of Google Test return from the function
  // and cannot be used in a constructor.
  explicit LoadedTable(const std::vector<std::uint8_t>& bytes, bool usesAll = true) {
    TBytesStream stream(bytes);
    fields.LoadFromStream(stream);
    indexes.LoadFromStream(stream);
    constraints.LoadFromStream(stream);
    if (usesAll) {
      EXPECT_EQ(stream.Position(), stream.Size());
    }
  }
};

// Leftover bytes are allowed here: a damaged count can make a list end early without any read
// failing, and the callers care only about which exceptions come out.
void LoadAll(const std::vector<std::uint8_t>& bytes) { LoadedTable table(bytes, false); }

}  // namespace

// Each counted name has an outer count that includes the inner length byte. The empty schema is
// "01 00", "T" is "02 01 54" and "ID" is "03 02 49 44". The stream order is schema, table, column,
// the reverse of the arguments of SetNames.
TEST(ORVBaseDefsStream, NotNullConstraintStoresCountedNames) {
  TORVConstraintDefs defs;
  TORVConstraintDefNotNull* def = defs.AddNotNull();
  def->SetNames("ID", "T", "");
  TBytesStream stream;
  defs.SaveToStream(stream);
  // count, type, empty name, ID -1, three object IDs -1, then the names.
  EXPECT_EQ(Bytes(stream), Hex("01 00 00 00  03  00  ff ff ff ff  ff ff ff ff ff ff ff ff ff ff ff ff"
                               "  01 00  02 01 54  03 02 49 44"));
}

// The definition is saved on its own, without a list count in front. The expected size is 2 + 4 +
// 1 + 1 + 4 + 33 + 2 = 47 bytes, where 33 is four 8-byte numbers and one flag byte.
TEST(ORVBaseDefsStream, FieldDefinitionStoresBlobSettingsOnlyForBlobs) {
  TORVFieldDefs defs;
  TORVFieldDef* number = AddField(defs, "A", aftInteger);
  number->FObjectID = 5;
  TBytesStream stream;
  number->SaveToStream(stream);
  auto bytes = Bytes(stream);
  // name, ID, base and advanced type, size, 33 bytes of auto-increment
  // settings, a null default (type, 0xFF).
  ASSERT_EQ(bytes.size(), 2u + 4 + 1 + 1 + 4 + 33 + 2);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 6), Hex("01 41 05 00 00 00"));
  // The settings begin at 12, after name (2), ID (4), two type bytes and size (4), and end at 12 +
  // 33 = 45. The defaults are increment 1, initial value 0, minimum 0, the largest 64-bit maximum,
  // and not cycled.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 12, bytes.begin() + 45),
            Hex("01 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00"
                "  ff ff ff ff ff ff ff 7f  00"));

  // Same name and ID as the number, so the two sizes can differ only by what the type adds: one
  // byte of algorithm, one of mode and four of block size, 6 in all.
  TORVFieldDef* blob = AddField(defs, "A", aftBlob);
  blob->FObjectID = 5;
  TBytesStream blobStream;
  blob->SaveToStream(blobStream);
  EXPECT_EQ(Bytes(blobStream).size(), bytes.size() + 6);
}

TEST(ORVBaseDefsStream, IndexListSkipsTemporaryIndexes) {
  SampleTable table;
  TBytesStream stream;
  table.indexes.SaveToStream(stream);
  // Saving leaves the position at the end of the stream, so it has to be moved back before the
  // same stream can be read.
  stream.SetPosition(0);
  TORVIndexDefs loaded;
  loaded.LoadFromStream(stream);
  ASSERT_EQ(loaded.GetCount(), 2);
  EXPECT_EQ(loaded.FLoadedItemCount, 2);
  EXPECT_EQ(loaded.GetIndexDef(1)->FName, "BYNAME");
  EXPECT_TRUE(loaded.GetIndexDef(1)->GetIndexColumn(0)->FDescending);
  EXPECT_EQ(loaded.GetIndexDef(1)->GetIndexColumn(0)->FMaxIndexedSize, 100);
}

// Spot checks cover values that are easy to lose, and the byte comparison at the end covers the
// rest. The temporary index does not disturb that comparison, since it is missing from the first
// saved bytes as well.
TEST(ORVBaseDefsStream, RoundTripsEveryKindOfDefinition) {
  SampleTable table;
  auto bytes = table.Save();
  LoadedTable loaded(bytes);
  const TORVFieldDefs& fields = loaded.fields;
  const TORVConstraintDefs& constraints = loaded.constraints;

  const TORVFieldDef& id = *fields.GetFieldDef(0);
  EXPECT_EQ(id.FAutoincInitialValue, -7);
  EXPECT_TRUE(id.FAutoincCycled);
  EXPECT_EQ(fields.GetFieldDef(1)->FDefaultValue.AsAnsiString(), "Früh");
  // 1024 characters plus the terminator give 1025 bytes in memory.
  EXPECT_EQ(fields.GetFieldDef(1)->FMemoryDataSize, 1025);
  EXPECT_EQ(fields.GetFieldDef(2)->FBLOBBlockSize, 4096);
  // A record on disk holds 6 bytes for a BLOB field, whatever its block size.
  EXPECT_EQ(fields.GetFieldDef(2)->FDiskDataSize, 6);
  EXPECT_EQ(fields.GetFieldDef(3)->FDefaultValue.AsDouble(), 2.5);
  ASSERT_EQ(constraints.GetCount(), 4);
  // The casts below go by position: the sample adds primary key, NOT NULL, check and unique in
  // that order, and a different order would make them invalid.
  auto* check = static_cast<TORVConstraintDefCheck*>(constraints.GetDef(2));
  EXPECT_EQ(check->FTableSchemaName, "S");
  EXPECT_EQ(check->FMinValue.AsDouble(), 0.0);
  EXPECT_TRUE(check->FMaxValue.IsNull());
  auto* unique = static_cast<TORVConstraintDefUnique*>(constraints.GetDef(3));
  ASSERT_EQ(unique->Columns.size(), 2u);
  EXPECT_EQ(unique->Columns[1].ColumnName, "PRICE");
  EXPECT_EQ(unique->Columns[1].ColumnObjectID, 14);
  // Saving what was loaded gives the same bytes.
  EXPECT_EQ(SampleTable::SaveLists(fields, loaded.indexes, constraints), bytes);
}

// An independent reader of the three lists, written from the layout in
// ORVBaseDefs.h.
static const char* kPythonReader = R"PY(
import struct, sys
data = open(sys.argv[1], 'rb').read()
pos = 0
def take(fmt):
    global pos
    v = struct.unpack_from('<' + fmt, data, pos); pos += struct.calcsize('<' + fmt); return v[0]
def name():
    global pos
    n = take('B'); s = data[pos:pos + n].decode('utf-8'); pos += n; return s
def counted(wide):
    global pos
    m = take('i' if wide else 'B'); n = data[pos]; s = data[pos + 1:pos + 1 + n].decode('utf-8'); pos += m; return s
def value():
    global pos
    t = take('B'); null = take('B')
    if null: return 'null'
    size = take('i'); raw = data[pos:pos + size]; pos += size
    if t == 13: return repr(struct.unpack('<d', raw)[0])
    if t in (1, 3): return raw.rstrip(b'\0').decode('utf-8')
    return raw.hex()
BLOBS = (18, 19, 20)
out = []
for i in range(take('i')):
    n, oid, bt, at, size = name(), take('i'), take('B'), take('B'), take('i')
    blob = (take('B'), take('B'), take('i')) if bt in BLOBS else ()
    inc, init, lo, hi, cyc = take('q'), take('q'), take('q'), take('q'), take('B')
    out.append('F %s %d %d %d %d %s %d %d %d %d %d %s' % (n, oid, bt, at, size, blob, inc, init, lo, hi, cyc, value()))
for i in range(take('i')):
    n, oid, it, uq, pk, cols, root = name(), take('i'), take('B'), take('B'), take('B'), take('i'), take('i')
    cs = [(name(), take('B'), take('B'), take('i')) for c in range(cols)]
    out.append('I %s %d %d %d %d %d %s' % (n, oid, it, uq, pk, root, cs))
for i in range(take('i')):
    t = take('B'); n, oid = name(), take('i')
    if t in (3, 4):
        ids = (take('i'), take('i'), take('i')); names = (counted(False), counted(False), counted(False))
        extra = (value(), value()) if t == 4 else ()
        out.append('C %d %s %d %s %s %s' % (t, n, oid, ids, names, extra))
    else:
        ids = (take('i'), take('i'), take('i')); names = (counted(True), counted(True), counted(True))
        cols = [(take('i'), counted(True)) for c in range(take('i'))]
        out.append('C %d %s %d %s %s %s' % (t, n, oid, ids, names, cols))
assert pos == len(data), (pos, len(data))
print('\n'.join(out))
)PY";

// Guards against a mistake made alike in saving and loading, which a round trip cannot see. The
// script decodes the bytes by itself and also asserts that its position ends exactly at the file's
// length, so surplus bytes fail too.
TEST(ORVBaseDefsStream, PythonReaderAgreesOnAWholeDefinitionList) {
  SampleTable table;
  storagetest::TempDir dir;
  storagetest::WriteFileBytes(dir / "meta", table.Save());
  std::string text = storagetest::RunPython(kPythonReader, {dir / "meta"});
  // In an F line the numbers after the name are ID, base type, advanced type and size, then the
  // BLOB tuple, the auto-increment settings and the default. The tuple is empty for other types
  // and (1, 6, 4096) for DATA. In a C line the third ID belongs to the last name: 21 for index PK,
  // 12 for column VIEWNAME, and -1 where it was not set.
  std::string expected =
      "F ID 11 7 12 0 () 2 -7 1 1000 1 null\n"
      "F VIEWNAME 12 3 2 1024 () 1 0 0 9223372036854775807 0 Früh\n"
      "F DATA 13 18 31 0 (1, 6, 4096) 1 0 0 9223372036854775807 0 null\n"
      "F PRICE 14 13 21 0 () 1 0 0 9223372036854775807 0 2.5\n"
      "I PK 21 0 1 1 77 [('ID', 0, 0, 20)]\n"
      "I BYNAME 22 0 0 0 -1 [('VIEWNAME', 1, 1, 100), ('PRICE', 0, 0, 20)]\n"
      "C 0 C_PK$ID 31 (-1, -1, 21) ('', 'T', 'PK') [(11, 'ID')]\n"
      "C 3 NN 32 (-1, -1, 12) ('', 'T', 'VIEWNAME') ()\n"
      "C 4 CK 33 (-1, -1, -1) ('S', 'T', 'PRICE') ('0.0', 'null')\n"
      "C 2 C_Unique$VIEWNAME$PRICE 34 (-1, -1, -1) ('', '', 'BYNAME') [(12, 'VIEWNAME'), (14, 'PRICE')]\n";
  EXPECT_EQ(text, expected);
}

// Covers lengths from 0 to one byte short of the whole. The last bytes belong to the last
// constraint's column name, so no shorter prefix holds three complete lists and none may load.
TEST(ORVBaseDefsStream, EveryTruncationRaises) {
  auto bytes = SampleTable().Save();
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + length);
    EXPECT_THROW(LoadAll(cut), EORVException) << "length " << length;
  }
}

// Damage need not be noticed, since a flipped bit in a number or a letter still gives a valid
// definition. What counts is that a load which fails does so with the engine's own exception.
TEST(ORVBaseDefsStream, BitFlipsLoadOrRaiseTheEngineError) {
  auto bytes = SampleTable().Save();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      // A fresh copy for each round keeps the damage to one bit at a time.
      auto flipped = bytes;
      flipped[i] ^= static_cast<std::uint8_t>(1 << bit);
      try {
        LoadAll(flipped);
      } catch (const EORVException&) {
      } catch (const std::exception& e) {
        // Reached for instance by std::bad_alloc or std::length_error, if a flipped high bit in a
        // count led to a huge allocation before the count was checked.
        ADD_FAILURE() << "byte " << i << " bit " << bit << ": " << e.what();
      }
    }
  }
}

// Checks the error code as well as the exception, because many damaged streams raise the same type
// and only the code tells which check caught them.
TEST(ORVBaseDefsStream, DamagedCountsRaiseTheReadError) {
  struct Case {
    const char* what;
    std::string hex;
    int code;
  };
  // Unique constraints: empty name and ID -1, three IDs -1, then counted
  // names with 4-byte counts.
  const std::string keyHead = "01 00 00 00 02 00 ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ";
  // Three empty names, each with a 4-byte count of 1 and an inner length of 0. With keyHead in
  // front, the next bytes read are the column count.
  const std::string names = "01 00 00 00 00 01 00 00 00 00 01 00 00 00 00 ";
  // Counts are little-endian, so "01 01 00 00" is 257, one more than a length byte and 255
  // characters. "10 00 00 00" announces 16 bytes where 2 follow. In "02 00 00 00 05 41" the count
  // leaves room for one character but the inner length claims 5, which is a different error from a
  // bad count. Two columns with bytes for only one are already refused at the count.
  const Case cases[] = {
      {"name count 0", keyHead + "00 00 00 00", ORVErConstraintDefUniqueLoadTableSchemaNameLength},
      {"name count 257", keyHead + "01 01 00 00 00", ORVErConstraintDefUniqueLoadTableSchemaNameLength},
      {"name count past the stream", keyHead + "10 00 00 00 00 41", ORVErConstraintDefUniqueLoadTableSchemaNameLength},
      {"inner length past the count", keyHead + "02 00 00 00 05 41", ORVErConstraintDefUniqueLoadTableSchemaNameChars},
      {"no columns", keyHead + names + "00 00 00 00", ORVErConstraintDefUniqueLoadCount},
      {"257 columns", keyHead + names + "01 01 00 00", ORVErConstraintDefUniqueLoadCount},
      {"columns past the stream", keyHead + names + "02 00 00 00 ff ff ff ff 01 00 00 00 00",
       ORVErConstraintDefUniqueLoadCount},
      {"negative list count", "ff ff ff ff", ORVErCannotReadAutoIncrementValues},
      {"list count past the stream", "10 00 00 00 03", ORVErCannotReadAutoIncrementValues},
      {"foreign key type", "01 00 00 00 01 00 ff ff ff ff", ORVErUnknownConstraintType},
  };
  for (const Case& c : cases) {
    TBytesStream stream(Hex(c.hex));
    TORVConstraintDefs defs;
    try {
      defs.LoadFromStream(stream);
      ADD_FAILURE() << c.what << ": loaded";
    } catch (const EORVException& e) {
      EXPECT_EQ(e.NativeError, c.code) << c.what << ": " << e.Message();
    }
  }
}

TEST(ORVBaseDefsStream, NamesTooLongForAByteCountAreRefused) {
  TORVConstraintDefs defs;
  // 255 characters and the inner length byte make 256, one more than a one-byte count can hold, so
  // saving must raise instead of storing a count of 0.
  defs.AddNotNull()->SetNames(std::string(255, 'c'), "T", "");
  TBytesStream stream;
  EXPECT_THROW(defs.SaveToStream(stream), EORVException);
  TORVConstraintDefs keys;
  // Key constraints have 4-byte counts, so the same length saves without an error. Loading raises
  // because the constraint was given no columns.
  keys.AddUnique()->FIndexName = std::string(255, 'i');
  TBytesStream keyStream;
  keys.SaveToStream(keyStream);
  keyStream.SetPosition(0);
  TORVConstraintDefs loaded;
  EXPECT_THROW(loaded.LoadFromStream(keyStream), EORVException);  // no columns
}

// Ten fields need ten flags and so 2 bytes. Nine 2-byte numbers follow from offset 2, which puts
// the string at 2 + 9 * 2 = 20, and its 10 characters and terminator end the record at 31.
TEST(ORVBaseDefs, OffsetsStartAfterTheNullFlags) {
  TORVFieldDefs defs;
  for (int i = 0; i < 9; ++i) AddField(defs, "F" + std::to_string(i), aftSmallint);
  AddField(defs, "S", aftString, 10);
  defs.RecalcFieldOffsets();
  EXPECT_EQ(defs.GetFieldDef(0)->FMemoryOffset, 2);
  EXPECT_EQ(defs.GetFieldDef(1)->FMemoryOffset, 4);
  EXPECT_EQ(defs.GetFieldDef(9)->FMemoryOffset, 20);
  EXPECT_EQ(defs.GetMemoryRecordBufferSize(), 2 + 9 * 2 + 11);
  TORVFieldDef* blob = AddField(defs, "B", aftMemo);
  blob->FObjectID = 1;
  defs.RecalcFieldOffsets();
  // The eleventh flag still fits in the 2 bytes, and the BLOB is the only field whose two sizes
  // differ, so the buffers differ by exactly its disk size minus its memory size.
  EXPECT_EQ(defs.GetDiskRecordBufferSize() - defs.GetMemoryRecordBufferSize(), 6 - blob->FMemoryDataSize);
}

TEST(ORVBaseDefs, ListsAssignLookUpAndRefuseDuplicates) {
  TORVFieldDefs source;
  AddField(source, "Name", aftString, 5)->FObjectID = 3;
  AddField(source, "Größe", aftInteger)->FObjectID = 4;
  TORVFieldDefs copy;
  copy.Assign(source);
  EXPECT_EQ(copy.GetDefNumberByName("NAME"), 0);
  EXPECT_EQ(copy.GetDefNumberByName("GRÖSSE"), -1);  // one code point per code point
  EXPECT_EQ(copy.GetDefNumberByName("GRÖßE"), 1);
  EXPECT_EQ(copy.GetDefNumberByObjectId(4), 1);
  // A failed lookup of a definition gives a null pointer, while a failed lookup of a number gives
  // -1.
  EXPECT_EQ(copy.GetDefByObjectId(9), nullptr);
  // Differs from "Name" only in case. Adding it to the source succeeds, and the error comes when
  // the list is assigned.
  AddField(source, "NAME", aftInteger);
  try {
    copy.Assign(source);
    ADD_FAILURE();
  } catch (const EORVException& e) {
    EXPECT_EQ(e.NativeError, ORVErDuplicateFieldName);
  }
  // The base list has no item type of its own to create, so the call must raise until a derived
  // list overrides it.
  TORVMetaObjectDefs base;
  try {
    base.InternalAddCreated();
    ADD_FAILURE();
  } catch (const EORVException& e) {
    EXPECT_EQ(e.NativeError, ORVErMethodNotOverridedClass);
  }
  EXPECT_THROW(TORVFieldDef().SetFieldDefDataType(aftUnknown, 0), EORVException);
}

// Repeated names are found wherever they stand, in lists compared name by
// name and in hashed ones, also where one spelling is ASCII and the other
// not (the Kelvin sign folds to "k"); the copy of a checked list needs no
// second test.
TEST(ORVBaseDefs, AssignFindsRepeatedNamesInShortAndLongLists) {
  struct Case {
    std::vector<std::string> names;
    bool repeated;
  };
  std::vector<std::string> many;
  for (int i = 0; i < 20; ++i) many.push_back("F" + std::to_string(i));
  std::vector<std::string> manyRepeated = many;
  // Repeats F7 in lower case, 14 places after the original, so comparing only neighbours would
  // miss it.
  manyRepeated.push_back("f7");
  // "Größe" and "GROSSE" count as different, because ß is not expanded to two letters when names
  // are compared. The Kelvin sign cases put the non-ASCII spelling once last and once first, so
  // the result may not depend on which name is met first.
  const std::vector<Case> cases = {
      {{"A1", "B1", "C1", "ID"}, false},
      {{"A1", "id", "B1", "ID"}, true},
      {{"Größe", "x", "GRÖßE"}, true},
      {{"k", "Z", "\u212A"}, true},
      {{"\u212A", "K"}, true},
      {{"Größe", "GROSSE"}, false},
      {many, false},
      {manyRepeated, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.back());
    TORVFieldDefs source;
    for (const std::string& name : c.names) AddField(source, name, aftInteger);
    TORVFieldDefs copy;
    if (!c.repeated) {
      copy.Assign(source);
      ASSERT_EQ(copy.GetCount(), source.GetCount());
      TORVFieldDefs again;
      // AssignDistinct is called only on a list that has passed Assign, whose names are therefore
      // known to differ.
      again.AssignDistinct(copy);
      ASSERT_EQ(again.GetCount(), source.GetCount());
      EXPECT_EQ(again.GetDef(again.GetCount() - 1)->FName, c.names.back());
      continue;
    }
    try {
      copy.Assign(source);
      ADD_FAILURE();
    } catch (const EORVException& e) {
      EXPECT_EQ(e.NativeError, ORVErDuplicateFieldName);
    }
  }
}

TEST(ORVBaseDefs, FindIndexMatchesDirectionCaseAndSession) {
  TORVFieldDefs fields;
  AddField(fields, "NAME", aftString, 10);
  AddField(fields, "N", aftInteger);
  TORVIndexDefs indexes;
  TORVIndexDef* ascending = indexes.AddCreated();
  ascending->FObjectID = 1;
  AddColumn(*ascending, "NAME", false, true, 20);
  AddColumn(*ascending, "N", false, false, 20);
  TORVIndexDef* temporary = indexes.AddCreated();
  temporary->FObjectID = 2;
  temporary->FTemporary = true;
  temporary->FSessionID = 5;
  AddColumn(*temporary, "N", true, false, 20);

  // The three lists run in parallel, one entry per column searched for. The expected value is the
  // object ID of the index found, not its position, and -1 when none fits.
  struct Case {
    std::vector<std::string> names, directions, cases;
    std::int32_t session;
    std::int32_t expected;
  };
  // The first index serves a search for NAME alone, so the names may be a leading part of the
  // index columns; a third name is more than it has and finds nothing. An empty direction matches
  // an ascending column, and an empty case rule accepts the case-insensitive one.
  const Case cases[] = {
      {{"name"}, {""}, {""}, 0, 1},
      {{"NAME"}, {"DESC"}, {""}, 0, -1},
      {{"NAME"}, {"ASC"}, {"NO_CASE"}, 0, 1},
      {{"NAME"}, {"ASC"}, {"CASE"}, 0, -1},    // a string field wants a case-sensitive column
      {{"NAME", "N"}, {"", ""}, {"", "CASE"}, 0, 1},  // CASE binds string fields only
      {{"N"}, {"DESC"}, {""}, 0, -1},          // another session's temporary index
      {{"N"}, {"DESC"}, {""}, 5, 2},
      {{"NAME", "N", "X"}, {"", "", ""}, {"", "", ""}, 0, -1},
  };
  for (const Case& c : cases) {
    TStringList names, directions, caseRules;
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      names.Add(c.names[i]);
      directions.Add(c.directions[i]);
      caseRules.Add(c.cases[i]);
    }
    EXPECT_EQ(indexes.FindIndex(&names, &directions, fields, c.session, &caseRules), c.expected) << c.names[0];
  }
  // One name against no directions: the lists must be equally long, and the difference is reported
  // before any search result.
  TStringList one, none;
  one.Add("N");
  try {
    indexes.FindIndex(&one, &none, fields, 0, &one);
    ADD_FAILURE();
  } catch (const EORVException& e) {
    EXPECT_EQ(e.NativeError, ORVErFindIndexOrderListLength);
  }
  EXPECT_THROW(indexes.FindIndex(nullptr, &one, fields, 0, &one), EORVException);
}

TEST(ORVBaseDefs, AssignByNamesAndConstraintForIndex) {
  TStringList names, directions, caseRules;
  names.Add("A");
  names.Add("B");
  directions.Add("DESC");
  directions.Add("desc");
  caseRules.Add("NO_CASE");
  caseRules.Add("");
  TORVIndexDef def;
  def.FName = "IX";
  def.FObjectID = 9;
  def.AssignByNames(names, directions, caseRules);
  ASSERT_EQ(def.GetColumnCount(), 2);
  EXPECT_TRUE(def.GetIndexColumn(0)->FDescending);
  // The direction is compared exactly: "desc" in lower case is not taken as "DESC" and leaves the
  // column ascending.
  EXPECT_FALSE(def.GetIndexColumn(1)->FDescending);
  EXPECT_TRUE(def.GetIndexColumn(0)->FCaseInsensitive);
  EXPECT_EQ(def.GetIndexColumn(1)->FMaxIndexedSize, 20);

  TORVConstraintDefs constraints;
  // An index that is neither primary nor unique needs no constraint, so the result is null and
  // nothing is added to the list.
  EXPECT_EQ(AddConstraintForIndex(def, constraints), nullptr);
  def.FPrimary = true;
  TORVConstraintDefUnique* key = AddConstraintForIndex(def, constraints);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->FConstraintType, ctPK);
  // The name is made of a prefix for the kind of key and the column names in index order, each
  // after a "$".
  EXPECT_EQ(key->FName, "C_PK$A$B");
  EXPECT_EQ(key->FIndexObjectID, 9);
  // Reusing the definition leaves the first constraint alone. Both stay in the list, which is why
  // the copy below holds two.
  def.FPrimary = false;
  def.FUnique = true;
  EXPECT_EQ(AddConstraintForIndex(def, constraints)->FName, "C_Unique$A$B");

  TORVConstraintDefs copy;
  copy.Assign(constraints);
  ASSERT_EQ(copy.GetCount(), 2);
  EXPECT_EQ(static_cast<TORVConstraintDefUnique*>(copy.GetDef(1))->Columns.size(), 2u);
}
