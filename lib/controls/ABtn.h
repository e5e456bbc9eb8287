// The library's buttons and their 41 kinds.
//
// TABtn is a push button with a glyph, an embossed caption and a modal
// result; TATimedBtn counts down in its caption and then clicks itself;
// TASpeedBtn is a focusless glyph button that can toggle in a group and
// repeat its click while held; TATimedSpeedBtn starts with the repeat on.
// A button never paints its glyph as given: it paints one of the state
// images made from it (the glyph's lower-left pixel is its transparent key;
// every other pixel is lightened, greyed or darkened by ChangeColor). The
// images are rebuilt only when glyph, kind, size or look change.
//
// Kind glyphs are bitmaps named base name + size suffix ("ABOKAYS") loaded
// through vcl::LoadBitmapResource once per process and size into a cache;
// buttons copy from it.
//
// Drawing of TABtn: with a visual style active (vcl::VisualStyleActive:
// every Qt style but the classic "Windows" one) and Style other than
// bsWin31, the button is the style's push button (disabled, pressed, hot,
// default), its glyph and caption laid out in the style's content rectangle
// (moved by (1, 1) while pressed) and the style's focus rectangle. Otherwise,
// and always with Style = bsWin31, it keeps the classic 3-D frame. The
// caption's text passes (and the grey caption of a disabled button) are the
// same in both drawings.
//
// bkHelp: a click hands the first non-zero help context from the button up
// its parents (vcl::FindHelpContext) to the application's help hook
// (vcl::TApplication::HelpContext) and does nothing else; with no context
// it is an ordinary click.
//
// Ownership: widgets by Qt parents; a button copies the glyph it is given.
// Threads: the user-interface thread only. Failure: a missing glyph raises
// vcl::EResNotFound from the setter; GetABtnGlyph(bkCustom) and a push
// button's bkDropDown raise EArgumentException; an exception from a click
// during the auto-repeat stops the repeat and reaches the guard.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "lib/util/AGraphics.h"
#include "lib/util/ATimer.h"
#include "platform/vcl/Forms.h"

enum TABtnKind {
  bkCustom, bkPrevious, bkRewind, bkMinus, bkRecord, bkPlay, bkPause, bkStop, bkEject, bkPlus,
  bkFastForward, bkNext, bkOK, bkYes, bkCancel, bkNo, bkHelp, bkInfo, bkError, bkAbort, bkRetry,
  bkAll, bkIgnore, bkClose, bkFind, bkFindPlus, bkFindMinus, bkFileNew, bkFileOpen, bkFileSave,
  bkFileSaveAs, bkFileClose, bkCut, bkCopy, bkPaste, bkUndo, bkRedo, bkPrint, bkPrintSetup,
  bkSetup, bkDropDown,
};
inline constexpr int ABtnKindCount = 41;

enum TBSize { bs16, bs24, bs32, bs48, bs64 };
enum TABtnState { bsUp, bsDisabled, bsDown, bsEntered, bsExclusive };
enum TABtnStyle { bsAutoDetect, bsWin31, bsNew };
enum TABtnLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
enum TATimeBtnStateFlag : unsigned { tbFocusRect = 1, tbAllowTimer = 2 };
using TATimeBtnState = unsigned;

extern const char* const ABtnResNames[ABtnKindCount];
extern const char* const ABtnCaptions[ABtnKindCount];
extern const int ABtnModalResults[ABtnKindCount];
extern const char* const ABtnSizeSuffixes[5];
// Glyph edge in pixels per size (16 to 64) and the drop-down arrow's width.
int BSizePixels(TBSize size);
int DropDownArrowWidth(TBSize size);

// Base name + size suffix; kind must not be bkCustom.
std::string ABtnResourceName(TABtnKind kind, TBSize size);
// A copy of the cached glyph, loaded on first use. Precondition: kind is not
// bkCustom (EArgumentException).
QImage GetABtnGlyph(TABtnKind kind, TBSize size);
// How many glyphs the cache has loaded from the resources in this process.
int ABtnGlyphLoads();
// Empties the glyph cache (the next use loads again).
void DestroyLocals();

// The state images of `glyph` (key = lower-left pixel, kept as the mask):
// bsUp +10, bsDisabled gray +40, bsDown -10, bsEntered as is, bsExclusive
// -10. `count` is 4 (push buttons) or 5; an empty glyph gives none.
std::vector<QImage> MakeStateImages(const QImage& glyph, int count);
// The image drawn transparently: its key pixels masked out.
QPixmap MaskedPixmap(const QImage& stateImage);
// Glyph and drop-down arrow side by side, each half's key turned into
// 0x030303 and a genuine 0x030303 into 0x060606 (key: lower-left pixel).
QImage CopyImg(const QImage& glyph, const QImage& arrow);

// The layout of a push button's glyph and caption in `client`.
void CalcButton(const QFont& font, const vcl::TRect& client, const QString& caption, TABtnLayout layout,
                vcl::TPoint& glyphPos, vcl::TRect& textBounds, TTextStyle textStyle, int textOffset,
                bool rightToLeft, QSize glyphSize);
// The caption passes of the text style, then the caption in the font colour.
void DrawBtnText(vcl::TCanvas& canvas, const QString& caption, const vcl::TRect& textBounds, TABtnState state,
                 TTextStyle textStyle, int textOffset, bool rightToLeft);

// A small action: what a speed button needs of the class library's actions.
class TAction : public TObject {
 public:
  bool Checked() const { return checked_; }
  void SetChecked(bool value);
  int GroupIndex() const { return groupIndex_; }
  void SetGroupIndex(int value);
  bool Enabled = true;
  QString Hint;
  // Images the action picks from by ImageIndex; not owned.
  const std::vector<QImage>* Images = nullptr;
  int ImageIndex = -1;
  TNotifyEvent OnExecute;
  void Execute();

 private:
  friend class TASpeedBtn;
  bool checked_ = false;
  int groupIndex_ = 0;
  std::vector<class TASpeedBtn*> clients_;
};

class TASpeedBtn;

// Links a speed button to its action: checked-linked when the action's check
// state, the button's (non-zero) group index and AllowAllUp agree;
// group-index-linked when the group indexes are equal.
class TASpeedBtnActionLink {
 public:
  TASpeedBtnActionLink(TASpeedBtn& client, TAction& action) : client_(client), action_(action) {}
  bool IsCheckedLinked() const;
  bool IsGroupIndexLinked() const;
  void SetChecked(bool value);
  void SetGroupIndex(int value);

 private:
  TASpeedBtn& client_;
  TAction& action_;
};

using TMouseEvent = std::function<void(TObject* sender, Qt::MouseButton button, int x, int y)>;

class TASpeedBtn : public QWidget, public TObject {
 public:
  explicit TASpeedBtn(QWidget* parent = nullptr);
  ~TASpeedBtn() override;

  TABtnKind Kind() const { return kind_; }
  void SetKind(TABtnKind value);
  TBSize KindSize() const { return bsize_; }
  void SetKindSize(TBSize value);
  const QImage& Glyph() const { return glyph_; }
  void SetGlyph(const QImage& value);
  bool Flat() const { return flat_; }
  void SetFlat(bool value);
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool value);
  bool Down() const { return down_; }
  void SetDown(bool value);
  int GroupIndex() const { return groupIndex_; }
  void SetGroupIndex(int value);
  bool AllowAllUp() const { return allowAllUp_; }
  void SetAllowAllUp(bool value);
  bool FocusOnMouseOver() const { return mouseOverFocus_; }
  void SetFocusOnMouseOver(bool value);
  bool Timed() const { return timed_; }
  void SetTimed(bool value) { timed_ = value; }
  TATimeBtnState TimeBtnState = tbAllowTimer;
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool value);
  bool UseThemed = false;
  vcl::TColor Color = vcl::clBtnFace;
  TAction* Action() const { return action_; }
  // Links the action (nullptr unlinks); the action must outlive the link.
  void SetAction(TAction* action);

  TABtnState State() const { return state_; }
  // Size of one state image: glyph width + arrow width, glyph height.
  QSize GlyphSize() const { return gSize_; }
  // The current state images (built before the next paint when marked).
  const std::vector<QImage>& StateImages();
  const TATimer& RepeatTimer() const { return timer_; }

  TNotifyEvent OnClick, OnDblClick, OnMouseEnter, OnMouseLeave;
  TMouseEvent OnMouseDown, OnMouseUp;
  std::function<void(TObject*, int x, int y)> OnMouseMove;

  virtual void Click();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void changeEvent(QEvent*) override;

 private:
  friend class TAction;
  void SetFGlyph(const QImage& value);
  void CreateGlyphs();
  void Repeat();
  void Broadcast();
  void ButtonPressed(int group, TASpeedBtn* sender);
  void SyncHover();
  void ActionChanged();
  void SetState(TABtnState s, bool repaint);
  bool Inside(int x, int y) const;

  TATimer timer_;
  std::vector<QImage> images_;
  TABtnKind kind_ = bkCustom;
  TBSize bsize_ = bs16;
  QImage glyph_;
  bool timed_ = false;
  int groupIndex_ = 0;
  int gOffset_ = 0;
  QSize gSize_{16, 16};
  bool transparent_ = false, autoSize_ = true, down_ = false, dragging_ = false, allowAllUp_ = false;
  bool flat_ = false, mouseOverFocus_ = true, mouseInControl_ = false, update_ = true;
  TABtnState state_ = bsUp;
  TAction* action_ = nullptr;
};

class TATimedSpeedBtn : public TASpeedBtn {
 public:
  explicit TATimedSpeedBtn(QWidget* parent = nullptr);
  ~TATimedSpeedBtn() override;
};

class TABtn : public vcl::TButton, public vcl::TLoadingState {
 public:
  explicit TABtn(QWidget* parent = nullptr);

  TABtnKind Kind() const { return kind_; }
  // bkDropDown is refused (EArgumentException): the arrow belongs to speed
  // buttons.
  void SetKind(TABtnKind value);
  TBSize KindSize() const { return bsize_; }
  void SetKindSize(TBSize value);
  const QImage& Glyph() const { return glyph_; }
  void SetGlyph(const QImage& value);
  TABtnLayout GlyphLayout() const { return layout_; }
  void SetGlyphLayout(TABtnLayout value);
  int TextOffset() const { return offset_; }
  void SetTextOffset(int value);  // values above 2 become 2
  TTextStyle TextStyle() const { return textStyle_; }
  void SetTextStyle(TTextStyle value);
  // bsWin31 keeps the classic frame under a visual style.
  TABtnStyle Style = bsAutoDetect;
  // Whether the button draws with the visual style (see above).
  bool Themed() const;
  bool FocusOnMouseOver = true;
  bool WordWrap = true;
  TABtnState State() const { return state_; }
  // Drawn as the focused (default) button.
  bool IsFocused() const { return isDefault(); }
  const std::vector<QImage>& StateImages() const { return images_; }
  // Whether a stored description would keep the caption (it differs from
  // the kind's), and the button properties (only for bkCustom).
  bool IsCaptionStored() const;
  bool IsCustomStored() const { return kind_ == bkCustom; }

  TNotifyEvent OnMouseEnter, OnMouseLeave;

  void Click() override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void changeEvent(QEvent*) override;

 private:
  void Rebuild();
  // Draw the frame; the result is the rectangle the content is laid out in.
  vcl::TRect PaintClassicFrame(vcl::TCanvas& canvas, bool down, bool focused);
  vcl::TRect PaintThemedFrame(QPainter& painter, bool down, bool focused);
  QImage glyph_;
  std::vector<QImage> images_;
  TTextStyle textStyle_ = tsShadow;
  TABtnState state_ = bsUp;
  int offset_ = 1;
  TABtnKind kind_ = bkCustom;
  TBSize bsize_ = bs16;
  TABtnLayout layout_ = blGlyphLeft;
  bool mouseInControl_ = false;
};

class TATimedBtn : public TABtn {
 public:
  explicit TATimedBtn(QWidget* parent = nullptr);

  bool Timed() const { return timed_; }
  // True on an enabled button starts the countdown; False only records it.
  void SetTimed(bool value);
  int64_t TimeSeconds() const { return timedSec_; }
  void SetTimeSeconds(int64_t value) { timedSec_ = value; }

 private:
  void Tick();
  void UpdateCaption();
  TATimer timer_;
  int64_t timedSec_ = 1;
  int64_t time_ = 1;
  bool timed_ = false;
  QString text_;
};
