// The grid's item model over a real table of the engine: Qt's model tester
// while the table changes, and a paint pass that moves nothing.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QTableView>
#include <QTest>

#include "db/query/tests/DataSetTestTable.h"
#include "platform/vcl/DataSetModel.h"

namespace {

using namespace dataset_test;

// Row r of the table holds "song r+1", so row 59 is "song 60". The odd songs carry ODD, which
// makes 30 of the 60 rows. First() leaves the cursor on record 1 instead of the last one appended.
struct ModelOverTable : DataSetFixture {
  TestTable& Filled(int rows) {
    CreateTable("SONGS", {{"VIEWNAME", aftString, 40}, {"DEALCODE", aftString, 10}});
    TestTable& t = Table("SONGS");
    t.Open();
    database->StartTransaction();
    for (int i = 1; i <= rows; ++i)
      t.AppendRecord({Variant("song " + std::to_string(i)), Variant(i % 2 ? "ODD" : "EVEN")});
    database->Commit();
    t.First();
    return t;
  }
};

QString Cell(const QAbstractItemModel& m, int row, int column) { return m.index(row, column).data().toString(); }

TEST_F(ModelOverTable, StaysConsistentAndPaintingMovesNothing) {
  TestTable& t = Filled(60);
  TDataSource source;
  source.SetDataSet(&t);
  vcl::DataSetModel model;
  // The tester is attached while the model is still empty, so it also watches the source arrive;
  // Fatal ends the process at the first broken rule.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.SetDataSource(&source);
  EXPECT_EQ(model.rowCount(), 60);
  EXPECT_EQ(Cell(model, 59, 0), "song 60");

  QTableView view;
  view.setModel(&model);
  view.resize(400, 300);
  view.show();
  QApplication::processEvents();
  t.SetRecNo(17);
  int scrolls = 0;
  // Hooked up after SetRecNo, so the test's own move to 17 is not counted.
  t.AfterScroll = [&](TDataSet*) { ++scrolls; };
  view.grab();
  view.scrollToBottom();
  view.grab();
  view.scrollToTop();
  view.viewport()->repaint();
  QApplication::processEvents();
  EXPECT_EQ(t.RecNo(), 17);
  EXPECT_EQ(t.FieldByName("VIEWNAME")->AsString(), "song 17");
  EXPECT_EQ(scrolls, 0);

  QObject::connect(&view, &QTableView::clicked, &model, [&](const QModelIndex& i) { model.MoveToRow(i.row()); });
  // Model rows count from 0 and RecNo from 1: row 2 is record 3.
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(model.index(2, 0)).center());
  EXPECT_EQ(t.RecNo(), 3);

  t.Append();
  t.FieldByName("VIEWNAME")->SetAsString("typed");
  t.Post();
  EXPECT_EQ(model.rowCount(), 61);
  t.Edit();
  t.FieldByName("VIEWNAME")->SetAsString("renamed");
  t.Post();
  t.Delete();
  EXPECT_EQ(model.rowCount(), 60);
  t.SetFilter("DEALCODE = 'ODD'");
  t.SetFiltered(true);
  // A count of 30 also shows that the delete above took no ODD song; otherwise 29 would remain.
  EXPECT_EQ(model.rowCount(), 30);
  EXPECT_EQ(Cell(model, 1, 0), "song 3");
  t.SetFiltered(false);
  EXPECT_EQ(model.rowCount(), 60);
  t.Close();
  EXPECT_EQ(model.rowCount(), 0);
  t.Open();
  EXPECT_EQ(model.rowCount(), 60);
  // Detached while tester and view still listen, so whatever the model signals here is checked
  // too.
  model.SetDataSource(nullptr);
}

}  // namespace
