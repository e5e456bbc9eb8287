// The viewer's text search: new, next and previous hit over the document's
// per-page search, the hit's rectangle, scrolling it into view and its tint.
//
// The document has no running search: each step asks it for every hit of
// the page in question and picks the one it needs by the count of hits
// already stepped through there (FICnt, and per page in FSTable). A new
// search starts at the first character of page 1 and goes forwards.
#include <algorithm>

#include "lib/util/AGraphics.h"
#include "pdfview/APDFV.h"
#include "platform/vcl/Application.h"

using vcl::TPoint;
using vcl::TRect;

namespace {

constexpr vcl::TColor kHitTint = 0xFF60FF;
constexpr unsigned kFailSeconds = 5;

}  // namespace

// Without a MessageQuery handler the text is dropped and the caller simply carries on.
void TAPDFV::Message(const QString& text, Qt::Alignment align, TADlgType type, unsigned seconds) {
  if (MessageQuery) MessageQuery(text, align, type, seconds);
}

// FSearchTurn is true just while SetPageNum runs, which marks the page turn as one made by the
// search. The local guard lowers the flag in its destructor, so it also falls if SetPageNum
// throws.
void TAPDFV::SearchTurn(int page) {
  FSearchTurn = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{FSearchTurn};
  SetPageNum(page);
}

// The page is turned first because GetTextRect measures characters on FPageNum against the current
// page bitmap. Scrolling and tinting then use that one rectangle, and OnPDFFind comes last, when
// the hit is in place.
void TAPDFV::ShowHit(int page, int index) {
  SearchTurn(page);
  FSearching = true;
  const TRect r = GetTextRect(Searcher->SearchText(), index);
  ScrollToRect(r);
  DrawHiLite(r, kHitTint);
  if (OnPDFFind) OnPDFFind(this, true);
}

// Ends the search after a step found nothing. The callers pass the page they started from, and it
// is set again after the message.
void TAPDFV::SearchFailed(const QString& text, int page) {
  FSearching = false;
  FSTable.clear();
  FICnt = 0;
  Searcher->ClearSearch();
  update();
  // Lets the queued repaint run before the message comes up.
  vcl::TApplication::ProcessMessages();
  Message(text, Qt::AlignHCenter, dtInformation, kFailSeconds);
  SetPageNum(page);
  if (OnPDFFind) OnPDFFind(this, false);
}

// Page is both input and result: the scan starts there and leaves it on the page of the hit. On
// failure it has run past FPageCnt, so callers must test for -1 before using it.
int TAPDFV::FirstHit(int& page, const QString& text) const {
  for (; page <= FPageCnt; ++page) {
    const std::vector<int> hits = FPDF.Find(page, text);
    if (!hits.empty()) return hits.front();
  }
  return -1;
}

void TAPDFV::SearcherNew() {
  ToolsBox->hide();
  if (!FPDFLoaded) return;
  const TWorkingCursor working = Working();
  FSTable.clear();
  const QString text = Searcher->SearchText();
  int page = 1;
  const int index = FirstHit(page, text);
  if (index < 0) {
    FICnt = 0;
    // On the first search the searcher's count is 1, so this takes it back to no search at all.
    Searcher->SetSFail(true);
    FSearching = false;
    vcl::TApplication::ProcessMessages();
    Message(QStringLiteral("The search text\r\n") + text + QStringLiteral("\r\nwas not found!"), Qt::AlignHCenter,
            dtInformation, kFailSeconds);
    SetPageNum(1);
    if (OnPDFFind) OnPDFFind(this, false);
    return;
  }
  // The hit about to be shown is already counted, both in FICnt and in the page's table entry.
  FICnt = 1;
  FSTable = {{page, 1}};
  ShowHit(page, index);
}

void TAPDFV::SearcherNext() {
  ToolsBox->hide();
  if (!FPDFLoaded) return;
  const TWorkingCursor working = Working();
  const QString text = Searcher->SearchText();
  const int p0 = FPageNum;
  int page = p0, index = -1;
  const std::vector<int> here = FPDF.Find(p0, text);
  // FICnt counts the hits already stepped through, so it is also the zero-based index of the next
  // one: after two hits, here[2] is the third. Once the page is used up, the scan goes on from the
  // following page.
  if (FICnt >= 0 && FICnt < static_cast<int>(here.size())) {
    index = here[FICnt];
  } else {
    page = p0 + 1;
    index = FirstHit(page, text);
  }
  if (index < 0) return SearchFailed(QStringLiteral("No more search\r\nresults were found!"), p0);
  // A further hit on the page of the last table entry raises that entry and FICnt together.
  // Otherwise a new entry starts at 1, which SearcherPrev later uses to find its way back.
  if (page == p0 && !FSTable.empty() && FSTable.back().PageNum == p0) {
    ++FSTable.back().FindCnt;
    ++FICnt;
  } else {
    FICnt = 1;
    FSTable.push_back({page, 1});
  }
  ShowHit(page, index);
}

void TAPDFV::SearcherPrev() {
  ToolsBox->hide();
  if (!FPDFLoaded) return;
  const TWorkingCursor working = Working();
  const QString text = Searcher->SearchText();
  const int p0 = FPageNum;
  int page = p0, index = -1;
  if (FICnt <= 1) {
    // The first hit stepped through on this page: the last one stepped
    // through on the page before, found again by its count.
    if (FSTable.size() < 2) {
      FSTable.clear();
    } else {
      // With entries {1, 3} and {4, 1}, the entry for page 4 is dropped, page becomes 1 and FICnt
      // 3, and hits[2] is shown again.
      FSTable.pop_back();
      page = FSTable.back().PageNum;
      FICnt = FSTable.back().FindCnt;
      const std::vector<int> hits = FPDF.Find(page, text);
      if (FICnt >= 1 && FICnt <= static_cast<int>(hits.size())) index = hits[FICnt - 1];
    }
  } else {
    // Stepping back from the third hit makes FICnt 2 and shows hits[1]. The table entry is lowered
    // too, so that both counts stay equal.
    --FICnt;
    if (!FSTable.empty()) FSTable.back().FindCnt = FICnt;
    const std::vector<int> hits = FPDF.Find(p0, text);
    if (FICnt <= static_cast<int>(hits.size())) index = hits[FICnt - 1];
  }
  if (index < 0) return SearchFailed(QStringLiteral("No more previous search\r\ninstances were found!"), p0);
  ShowHit(page, index);
}

void TAPDFV::SChange() {
  ToolsBox->hide();
  if (!FSTable.empty()) update();
  FSearching = false;
  FSTable.clear();
  FICnt = 0;
}

// Joins the boxes of text.size() characters from index on into one rectangle in bitmap pixels,
// widened by 2 on each side. The result is empty if no character has a box.
TRect TAPDFV::GetTextRect(const QString& text, int index) const {
  if (text.isEmpty() || !FPDFLoaded || FPDFBmp.isNull()) return {};
  const int w = FPDFBmp.width(), h = FPDFBmp.height();
  // The rectangle starts inside out, so the first box found sets all four edges.
  TRect r{w, h, 0, 0};
  bool any = false;
  for (int i = index; i < index + text.size(); ++i) {
    const pdf::TPdfRectangle c = FPDF.GetCharacterRectangle(FPageNum, i);
    // A line feed has no box of its own.
    if (c.IsEmpty()) continue;
    const QPoint a = FPDF.PageToDevice(FPageNum, c.Left, c.Top, 0, 0, w, h, FRotation);
    const QPoint b = FPDF.PageToDevice(FPageNum, c.Right, c.Bottom, 0, 0, w, h, FRotation);
    // Rotation can swap the corners, so each edge takes the smaller or larger of both points.
    r.Left = std::min({r.Left, a.x(), b.x()});
    r.Top = std::min({r.Top, a.y(), b.y()});
    r.Right = std::max({r.Right, a.x(), b.x()});
    r.Bottom = std::max({r.Bottom, a.y(), b.y()});
    any = true;
  }
  if (!any) return {};
  return r.Inflate(2, 2);
}

// Does nothing if the rectangle is not wholly inside the page area or is already wholly in view.
void TAPDFV::ScrollToRect(const TRect& r) {
  const TRect v = GetVArea();
  if (!RectInRect(GetArea(), r) || RectInRect(v, r)) return;
  const TPoint s = GetVSize();
  int h = HSBar->value(), vv = VSBar->value();
  if (r.Left < v.Left) h = r.Left;
  if (r.Top < v.Top) vv = r.Top;
  // The right and bottom tests come later and win when the rectangle is larger than the view. With
  // a view 800 wide and Right at 900, the position becomes 101, which shows columns 101 to 900.
  if (v.Right < r.Right) h = r.Right - s.X + 1;
  if (v.Bottom < r.Bottom) vv = r.Bottom - s.Y + 1;
  // Both comparisons are made before a bar is moved, since afterwards the bar's value would no
  // longer show that a scroll is due.
  const bool hMoved = FHShowing && h != HSBar->value(), vMoved = FVShowing && vv != VSBar->value();
  if (hMoved) SetThumbTab(HSBar, std::clamp(h, 0, FMaxSB.X), false);
  if (vMoved) SetThumbTab(VSBar, std::clamp(vv, 0, FMaxSB.Y), false);
  SetRects();
  if (hMoved) ScrollHorz();
  if (vMoved) ScrollVert();
}

void TAPDFV::DrawHiLite(const TRect& r, vcl::TColor color) {
  const TRect a = GetArea();
  TRect c{std::max(r.Left, a.Left), std::max(r.Top, a.Top), std::min(r.Right, a.Right), std::min(r.Bottom, a.Bottom)};
  // A rectangle wholly outside the area comes out inside out after clipping and is replaced by an
  // empty one.
  if (c.Right < c.Left || c.Bottom < c.Top) c = {};
  FSelArea = FDrawSel = c;
  FColor = color;
  update();
}
