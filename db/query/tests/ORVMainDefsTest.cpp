// The components' field and index definitions and the conversions between
// the three vocabularies (data-access layer, components, engine).
#include <gtest/gtest.h>

#include "db/core/ORVExcept.h"
#include "db/query/ORVMainDefs.h"
#include "db/query/tests/QueryTestTable.h"
#include "platform/rtl/StringList.h"

namespace {

using query_test::CodeOf;

TEST(AdvDefsTest, DefaultsAndCopies) {
  TORVAdvFieldDef def;
  EXPECT_EQ(def.FObjectID, -1);
  EXPECT_EQ(def.FDataType, aftUnknown);
  EXPECT_EQ(def.FAutoincIncrement, 1);
  // The largest signed 64-bit value, 2^63 - 1.
  EXPECT_EQ(def.FAutoincMaxValue, 9223372036854775807LL);
  EXPECT_EQ(def.FBLOBBlockSize, 102400);
  EXPECT_TRUE(def.FDefaultValue.IsNull());

  TORVAdvFieldDefs fields;
  // Add returns the new definition, so its minimum can be set in the same statement. Assign has to
  // carry this value over, and the check after Clear reads it from the copy.
  fields.Add("Name", aftString, 40, true)->FMinValue.SetDataAsAnsiString("A");
  TORVAdvFieldDefs copy;
  copy.Assign(fields);
  fields.Clear();  // the copy owns its values
  ASSERT_EQ(copy.Count(), 1);
  EXPECT_TRUE(copy[0]->FRequired);
  // The value is raw data, so the string is built with an explicit length of 1 instead of relying
  // on a terminator.
  EXPECT_EQ(std::string(copy[0]->FMinValue.pData(), 1), "A");
  // Lookup ignores case: "NAME" finds the field added as "Name", and "name" deletes it below.
  // Deleting an unknown name is an error, not a no-op.
  EXPECT_EQ(copy.Find("NAME"), copy[0]);
  EXPECT_EQ(CodeOf([&] { copy.DeleteFieldDef("other"); }), ORVErFieldNotFoundInDeleteFieldDef);
  copy.DeleteFieldDef("name");
  EXPECT_EQ(copy.Count(), 0);

  TORVAdvIndexDefs indexes;
  // One ordinary index and three that count as temporary: "Scratch" by its flag, the other two by
  // their names alone. "my_Temporary_one" shows that the word may stand inside the name and in
  // mixed case.
  indexes.Add("ByName", "NAME");
  indexes.Add("TEMPORARY_INDEX_{1}", "NAME");
  indexes.Add("Scratch", "NAME", 0, true);
  indexes.Add("my_Temporary_one", "NAME");
  TORVAdvIndexDefs kept;
  // The second argument leaves temporary indexes out, so one of the four remains.
  kept.Assign(indexes, true);
  ASSERT_EQ(kept.Count(), 1);
  EXPECT_EQ(kept[0]->FName, "ByName");
  // Assign replaces the old content. If it appended, the count would be 1 + 4 = 5.
  kept.Assign(indexes);
  EXPECT_EQ(kept.Count(), 4);
  EXPECT_NE(kept.Find("byname"), nullptr);
  EXPECT_EQ(CodeOf([&] { kept.DeleteIndexDef("none"); }), ORVErIndexNotFoundInDeleteIndexDef);
  kept.DeleteIndexDef("SCRATCH");
  EXPECT_EQ(kept.Count(), 3);
}

// The type table both ways. Round trips that land on another type are the
// table's first-match rule, intended.
TEST(AdvDefsTest, TypeTableBothWays) {
  // `advanced` is the starting type; `base` and `field` are what the engine and the dataset layer
  // must get from it. `back` differs from `advanced` wherever several types share one dataset
  // type.
  struct Row {
    TORVAdvancedFieldType advanced;
    TORVBaseFieldType base;
    TFieldType field;
    TORVAdvancedFieldType back;  // advanced type of `field`
  };
  // An example of a lossy row: aftByte becomes ftWord, and ftWord leads back to aftWord, because
  // aftWord maps to ftWord as well. A changed mapping usually needs both its middle columns and
  // `back` checked again.
  const Row rows[] = {
      {aftChar, bftChar, ftFixedChar, aftChar},
      {aftString, bftVarchar, ftString, aftString},
      {aftWideChar, bftWideChar, ftWideString, aftWideChar},
      {aftWideString, bftWideVarchar, ftWideString, aftWideChar},  // lossy
      {aftShortint, bftSignedInt8, ftSmallint, aftSmallint},        // lossy
      {aftSmallint, bftSignedInt16, ftSmallint, aftSmallint},
      {aftInteger, bftSignedInt32, ftInteger, aftInteger},
      {aftLargeint, bftSignedInt64, ftLargeint, aftLargeint},
      {aftByte, bftUnsignedInt8, ftWord, aftWord},  // lossy
      {aftWord, bftUnsignedInt16, ftWord, aftWord},
      {aftCardinal, bftUnsignedInt32, ftLargeint, aftLargeint},  // lossy
      {aftAutoInc, bftSignedInt32, ftAutoInc, aftAutoInc},
      {aftAutoIncInteger, bftSignedInt32, ftAutoInc, aftAutoInc},
      {aftAutoIncShortint, bftSignedInt8, ftAutoInc, aftAutoInc},  // lossy
      {aftAutoIncSmallint, bftSignedInt16, ftAutoInc, aftAutoInc},
      {aftAutoIncLargeint, bftSignedInt64, ftLargeint, aftLargeint},
      {aftAutoIncByte, bftUnsignedInt8, ftAutoInc, aftAutoInc},
      {aftAutoIncWord, bftUnsignedInt16, ftAutoInc, aftAutoInc},
      {aftAutoIncCardinal, bftUnsignedInt32, ftLargeint, aftLargeint},  // lossy
      {aftSingle, bftSingle, ftFloat, aftDouble},
      {aftDouble, bftDouble, ftFloat, aftDouble},
      {aftExtended, bftExtended, ftFloat, aftDouble},
      {aftBoolean, bftLogical, ftBoolean, aftBoolean},
      {aftCurrency, bftCurrency, ftCurrency, aftCurrency},
      {aftDate, bftDate, ftDate, aftDate},
      {aftTime, bftTime, ftTime, aftTime},
      {aftDateTime, bftDateTime, ftDateTime, aftDateTime},
      {aftTimeStamp, bftDateTime, ftTimeStamp, aftTimeStamp},
      {aftBytes, bftBytes, ftBytes, aftBytes},
      {aftVarBytes, bftVarBytes, ftVarBytes, aftVarBytes},
      {aftBlob, bftBlob, ftBlob, aftBlob},
      {aftGraphic, bftBlob, ftGraphic, aftGraphic},
      {aftMemo, bftClob, ftMemo, aftMemo},
      {aftFormattedMemo, bftClob, ftFmtMemo, aftFormattedMemo},
      {aftWideMemo, bftWideClob, ftWideMemo, aftWideMemo},
      {aftGuid, bftChar, ftGuid, aftGuid},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.advanced));
    TORVAdvFieldDefs adv;
    // Only sizeable types get a length, here 10; the others get 0. The field is required so that
    // the loop can also see this flag reach the dataset definition.
    adv.Add("F", row.advanced, IsSizebleFieldType(row.advanced) ? 10 : 0, true);
    TORVFieldDefs engine;
    TORVIndexDefs noIndexes;
    TORVConstraintDefs constraints;
    ConvertAdvFieldDefsToORVFieldDefs(adv, engine, noIndexes, constraints, false);
    EXPECT_EQ(engine.GetFieldDef(0)->FBaseFieldType, row.base);
    TFieldDefs framework;
    ConvertAdvFieldDefsToFieldDefs(adv, framework);
    EXPECT_EQ(framework[0].DataType, row.field);
    EXPECT_TRUE(framework[0].Required);
    TORVAdvFieldDefs back;
    // The way back starts from the definitions converted just above, not from `row.field`, so an
    // error in the first step can show up here as well.
    ConvertFieldDefsToAdvFieldDefs(framework, back);
    EXPECT_EQ(back[0]->FDataType, row.back);
    // The direct route from dataset to engine definitions must choose the same advanced type as
    // the conversion to component definitions.
    TORVFieldDefs fromFramework;
    ConvertFieldDefsToORVFieldDefs(framework, fromFramework);
    EXPECT_EQ(fromFramework.GetFieldDef(0)->FAdvancedFieldType, row.back);
  }
  // The other dataset types the table names, and one it does not.
  const std::pair<TFieldType, TORVAdvancedFieldType> extra[] = {
      {ftBCD, aftDouble}, {ftParadoxOle, aftBlob}, {ftTypedBinary, aftBlob}, {ftDBaseOle, aftBlob},
      {ftOraBlob, aftBlob}, {ftOraClob, aftBlob}};
  // None of these dataset types appears as `field` in a row above, so they are tested in this
  // direction only.
  for (auto [type, advanced] : extra) {
    TFieldDefs framework;
    framework.Add("F", type);
    TORVAdvFieldDefs adv;
    ConvertFieldDefsToAdvFieldDefs(framework, adv);
    EXPECT_EQ(adv[0]->FDataType, advanced) << type;
  }
  TFieldDefs unknown;
  // A type outside the table raises an error instead of getting a default, and the message gives
  // the type as its number.
  unknown.Add("F", ftADT);
  TORVAdvFieldDefs adv;
  std::string message;
  EXPECT_EQ(CodeOf([&] { ConvertFieldDefsToAdvFieldDefs(unknown, adv); }, &message),
            ORVErUnknownDataTypeInFieldTypeToORVAdvFieldType);
  EXPECT_NE(message.find("Unknown DataType: '" + std::to_string(ftADT) + "'"), std::string::npos) << message;
}

TEST(AdvDefsTest, ConstraintsFromFieldsAndIndexes) {
  TORVAdvFieldDefs adv;
  TORVAdvFieldDef* id = adv.Add("ID", aftInteger, 0, true);
  // Only the minimum is set, so the CHECK constraint made from this field must have a minimum and
  // a null maximum.
  id->FMinValue.SetDataAsSignedInt32(1);
  // A block size of 0 stands for "not given" here: the engine field ends up with the default of
  // 102400.
  adv.Add("NAME", aftString, 40, false, TCompressionAlgorithm::caZLIB, 5)->FBLOBBlockSize = 0;
  TORVIndexDefs indexes;
  TORVIndexDef* pk = indexes.AddCreated();
  pk->FName = "PK";
  pk->FPrimary = true;
  pk->SetColumnCount(2);
  pk->GetIndexColumn(0)->FFieldName = "ID";
  pk->GetIndexColumn(1)->FFieldName = "NAME";
  TORVIndexDef* plain = indexes.AddCreated();
  plain->FName = "ByName";
  plain->SetColumnCount(1);
  plain->GetIndexColumn(0)->FFieldName = "NAME";

  TORVFieldDefs engine;
  TORVConstraintDefs constraints;
  ConvertAdvFieldDefsToORVFieldDefs(adv, engine, indexes, constraints, false);
  ASSERT_EQ(constraints.GetCount(), 3);  // NOT NULL ID, CHECK ID, the primary key; nothing for ByName
  EXPECT_EQ(constraints.GetConstraintDef(0)->FConstraintType, ctNotNull);
  // The downcasts rely on the order of the list, column constraints first and index constraints
  // after them. `static_cast` checks nothing at run time, so a change of order has to be followed
  // here.
  auto* check = static_cast<TORVConstraintDefCheck*>(constraints.GetConstraintDef(1));
  EXPECT_EQ(check->FColumnName, "ID");
  EXPECT_FALSE(check->FMinValue.IsNull());
  EXPECT_TRUE(check->FMaxValue.IsNull());
  auto* key = static_cast<TORVConstraintDefUnique*>(constraints.GetConstraintDef(2));
  EXPECT_EQ(key->FConstraintType, ctPK);
  // The constraint's name is "C_PK" followed by each column name after a "$", in index order.
  EXPECT_EQ(key->FName, "C_PK$ID$NAME");
  EXPECT_EQ(key->FIndexName, "PK");
  EXPECT_EQ(engine.GetFieldDef(1)->FBLOBCompressionAlgorithm, acaZLIB);
  EXPECT_EQ(engine.GetFieldDef(1)->FBLOBBlockSize, 102400);

  // A temporary table keeps only the index constraints.
  ConvertAdvFieldDefsToORVFieldDefs(adv, engine, indexes, constraints, true);
  // The output lists are the ones already filled above. A count of 1 shows that the conversion
  // empties them first; appending would give 3 + 1 = 4.
  ASSERT_EQ(constraints.GetCount(), 1);
  EXPECT_EQ(constraints.GetConstraintDef(0)->FConstraintType, ctPK);

  // A constraint name is cut at 255 bytes.
  TORVIndexDef unique;
  unique.FUnique = true;
  unique.SetColumnCount(3);
  for (int i = 0; i < 3; ++i) unique.GetIndexColumn(i)->FFieldName = std::string(100, static_cast<char>('A' + i));
  TORVConstraintDefs cut;
  // Uncut, the name would have 9 + 100 + 1 + 100 + 1 + 100 = 311 bytes. The limit falls inside the
  // third column name and leaves 44 of its 100 letters.
  EXPECT_EQ(AddConstraintForIndex(unique, cut)->FName,
            ("C_Unique$" + std::string(100, 'A') + "$" + std::string(100, 'B') + "$" + std::string(100, 'C'))
                .substr(0, 255));
}

TEST(AdvDefsTest, EngineFieldsBack) {
  TORVFieldDefs engine;
  const std::tuple<const char*, TORVAdvancedFieldType, int> fields[] = {
      {"ID", aftAutoInc, 0}, {"NAME", aftString, 40}, {"G", aftGuid, 38}, {"N", aftInteger, 0}};
  for (auto [name, type, size] : fields) {
    TORVFieldDef* def = engine.AddCreated();
    def->FName = name;
    def->SetFieldDefDataType(type, size);
    // The new definition is already counted at this point, so the object IDs run from 101 to 104
    // and the field numbers from 0 to 3.
    def->FObjectID = 100 + engine.GetCount();
    def->FFieldNoReference = engine.GetCount() - 1;
  }
  TORVConstraintDefs constraints;
  // Constraints refer to fields by object ID: NOT NULL goes to ID and NAME, and the CHECK below to
  // N, which has 104.
  for (int objectID : {101, 102}) {
    TORVConstraintDefNotNull* notNull = constraints.AddNotNull();
    notNull->FColumnObjectID = objectID;
  }
  TORVConstraintDefCheck* check = constraints.AddCheck();
  check->FColumnObjectID = 104;
  check->FMaxValue.SetDataAsSignedInt32(9);

  TFieldDefs framework;
  ConvertORVFieldDefsToFieldDefs(engine, constraints, framework);
  EXPECT_FALSE(framework[0].Required);  // an auto-increment field is never required
  EXPECT_TRUE(framework[1].Required);
  EXPECT_EQ(framework[1].Size, 40);
  EXPECT_EQ(framework[2].DataType, ftGuid);
  EXPECT_EQ(framework[3].Size, 0);

  TORVAdvFieldDefs adv;
  ConvertORVFieldDefsToAdvFieldDefs(engine, engine, constraints, adv);
  // Here the NOT NULL constraint of the auto-increment field is kept as FRequired, while the
  // dataset definition above leaves it out.
  EXPECT_TRUE(adv[0]->FRequired);
  EXPECT_EQ(adv[1]->FObjectID, 102);
  // The GUID field was given size 38 in the engine, but the component definition reports no size
  // for it.
  EXPECT_EQ(adv[2]->FSize, 0);
  EXPECT_FALSE(adv[3]->FMaxValue.IsNull());
  EXPECT_TRUE(adv[3]->FMinValue.IsNull());

  // No field has this ID. A constraint that points nowhere stops the conversion with an error
  // instead of being skipped.
  check->FColumnObjectID = 999;
  EXPECT_EQ(CodeOf([&] { ConvertORVFieldDefsToAdvFieldDefs(engine, engine, constraints, adv); }),
            ORVErCheckColumnNotInDefs);
  // The CHECK still points to 999, so two constraints are wrong now. The NOT NULL error is the one
  // reported, as that constraint comes first in the list.
  static_cast<TORVConstraintDefNotNull*>(constraints.GetConstraintDef(0))->FColumnObjectID = 998;
  EXPECT_EQ(CodeOf([&] { ConvertORVFieldDefsToAdvFieldDefs(engine, engine, constraints, adv); }),
            ORVErNotNullColumnNotInDefs);
  // A foreign key has no counterpart in the field definitions, so the conversion refuses it with a
  // code of its own.
  TORVConstraintDefs foreign;
  foreign.Add(std::make_unique<TORVConstraintDef>(ctFK));
  EXPECT_EQ(CodeOf([&] { ConvertORVFieldDefsToAdvFieldDefs(engine, engine, foreign, adv); }),
            ORVErNotImplementedYetInConvertORVFieldDefsToAdvFieldDefs);
}

TEST(AdvDefsTest, IndexColumnsFromNameLists) {
  TFieldDefs fields;
  fields.Add("A", ftString, 40);
  fields.Add("B", ftString, 40);
  fields.Add("N", ftInteger);
  struct Case {
    const char* fields;
    TIndexOptions options;
    const char* desc;
    const char* caseIns;
    const char* sizes;
    std::vector<std::tuple<bool, bool, int>> columns;  // descending, case-insensitive, max size
  };
  // Without name lists, the options apply to both columns. In the third case the lists decide
  // instead: ixDescending is set, yet only A, which is listed, is descending. Names match in
  // either case, ";" and "," both separate, and an empty or missing size gives 20 for these
  // 40-character fields.
  const Case cases[] = {
      {"A;B", 0, "b", "", "", {{false, false, 20}, {true, false, 20}}},
      {"A,B", ixDescending | ixCaseInsensitive, "", "", "", {{true, true, 20}, {true, true, 20}}},
      {"A;B", ixDescending, "A", "B", "30;", {{true, false, 30}, {false, true, 20}}},
      {"A;B", 0, "", "", ";7", {{false, false, 20}, {false, false, 7}}},
      // A number column is never cut, whatever the list says.
      {"N;A", 0, "", "", "4;5", {{false, false, 20}, {false, false, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fields) + " / " + c.sizes);
    TORVIndexDef def;
    FillORVIndexDef(def, "Idx", c.fields, c.options, false, c.desc, c.caseIns, c.sizes, fields);
    ASSERT_EQ(def.GetColumnCount(), static_cast<int>(c.columns.size()));
    for (std::size_t i = 0; i < c.columns.size(); ++i) {
      auto [descending, caseInsensitive, size] = c.columns[i];
      EXPECT_EQ(def.GetIndexColumn(static_cast<int>(i))->FDescending, descending) << i;
      EXPECT_EQ(def.GetIndexColumn(static_cast<int>(i))->FCaseInsensitive, caseInsensitive) << i;
      EXPECT_EQ(def.GetIndexColumn(static_cast<int>(i))->FMaxIndexedSize, size) << i;
    }
  }
  TORVIndexDef def;
  // Three bad inputs with three codes: no index name, no columns, and a column that is not among
  // the fields. For "A;Z" the message has to name the missing "Z".
  EXPECT_EQ(CodeOf([&] { FillORVIndexDef(def, "", "A", 0, false, "", "", "", fields); }),
            ORVErInvalidIndexNameInFillORVIndexDef);
  EXPECT_EQ(CodeOf([&] { FillORVIndexDef(def, "I", "", 0, false, "", "", "", fields); }), ORVErIndexWithoutFields);
  std::string message;
  EXPECT_EQ(CodeOf([&] { FillORVIndexDef(def, "I", "A;Z", 0, false, "", "", "", fields); }, &message),
            ORVErIndexFieldNotFound);
  EXPECT_NE(message.find("'Z'"), std::string::npos);

  TStringList list;
  GetNamesList(&list, "A, B;;C;");
  // The list splits into "A", "B", "" and "C". The blank after the comma is dropped and the empty
  // middle entry is kept, which preserves positions in lists such as ";7", while the final
  // separator adds no entry.
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Strings(1), "B");
  EXPECT_EQ(list.Strings(2), "");
  EXPECT_TRUE(FindFieldInFieldDefs(fields, "b"));
  EXPECT_FALSE(FindFieldInFieldDefs(fields, "C"));
}

TEST(AdvDefsTest, IndexDefinitionsAcrossVocabularies) {
  TFieldDefs fields;
  fields.Add("A", ftString, 40);
  fields.Add("B", ftString, 40);
  TORVAdvIndexDefs adv;
  // The case-insensitive list says "b" although the column is "B", which shows below whose
  // spelling comes back.
  adv.Add("Both", "A;B", ixUnique | ixPrimary, false, "A;B", "b", "30;10");
  adv.Add("Plain", "A", 0, true);
  TORVIndexDefs engine;
  ConvertAdvIndexDefsToORVIndexDefs(adv, engine, fields);
  ASSERT_EQ(engine.GetCount(), 2);
  EXPECT_TRUE(engine.GetIndexDef(0)->FPrimary);
  EXPECT_TRUE(engine.GetIndexDef(1)->FTemporary);

  TORVAdvIndexDefs back;
  ConvertORVIndexDefsToAdvIndexDefs(engine, back);
  EXPECT_EQ(back[0]->FFields, "A;B");
  EXPECT_EQ(back[0]->FDescFields, "A;B");
  // The list is rebuilt from the engine's columns, so the spelling is that of the column and not
  // the "b" given above.
  EXPECT_EQ(back[0]->FCaseInsFields, "B");
  EXPECT_EQ(back[0]->FMaxIndexedSizes, "30;10");
  // The descending order is held in FDescFields alone at this stage; ixDescending is not among the
  // options.
  EXPECT_EQ(back[0]->FOptions, static_cast<TIndexOptions>(ixUnique | ixPrimary));
  EXPECT_TRUE(back[1]->FTemporary);

  TIndexDefs framework;
  ConvertAdvIndexDefsToIndexDefs(back, framework);
  // The dataset definition gains ixDescending, both columns being descending. Case-insensitivity,
  // which concerns B only, stays in CaseInsFields and sets no option.
  EXPECT_EQ(framework[0].Options, static_cast<TIndexOptions>(ixUnique | ixPrimary | ixDescending));
  EXPECT_EQ(framework[0].CaseInsFields, "B");
  TORVAdvIndexDefs again;
  ConvertIndexDefsToAdvIndexDefs(framework, again);
  EXPECT_EQ(again[0]->FDescFields, "A;B");
  // Sizes and the temporary flag do not survive the trip through the dataset's index definitions:
  // "30;10" comes back empty and "Plain" is no longer temporary.
  EXPECT_EQ(again[0]->FMaxIndexedSizes, "");
  EXPECT_FALSE(again[1]->FTemporary);

  EXPECT_EQ(ConvertORVCompressionAlgorithmToCompressionAlgorithm(acaPPM), TCompressionAlgorithm::caPPM);
  // A number outside the known algorithms is converted to "no compression" rather than raising an
  // error.
  EXPECT_EQ(ConvertORVCompressionAlgorithmToCompressionAlgorithm(static_cast<TORVCompressionAlgorithm>(9)),
            TCompressionAlgorithm::caNone);
}

}  // namespace
