/*
 * Builds the lines of an options list from the items of a video preset and keeps lines and items
 * in step. LoadPreset walks the items, AddPropItem picks a builder by subtype, and the builder
 * tags a control or the line with its item. A change by the user comes back through HandleEvent,
 * which finds the item with ItemOf, refreshes dependent lines and writes the value back. The
 * update counter mutes changes made by the code itself. Time lines must be registered before the
 * trim line, which looks up their edits by full guid.
 */
#include "app/converter/tqVCPropHelper.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "app/converter/VCTrimControl.h"
#include "controls/tqFormServices.h"
#include "controls/tqFrameCaption.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqFrameDialogs.h"
#include "core/text/tqCaseFolding.h"
#include "core/text/tqStringUtils.h"
#include "core/text/tqUnicode.h"
#include "documents/locale/tqLocal.h"
#include "imaging/tqColors.h"
#include "widgets/tqFrameCaptionUtils.h"
#include "widgets/tqFrameComboBox.h"
#include "widgets/tqFrameSliderCombobox.h"
#include "widgets/tqFrameSpinEditHelper.h"
#include "widgets/tqKivFrameOptionsProps.h"
#include "widgets/tqKivTimeEdit.h"

namespace fc = tqFrameControls;

namespace {

constexpr const char16_t* kNoDefine = u"NoDefine";

bool IsNoDefine(const String& Value) { return SameTextIgnoreCase(Value, kNoDefine); }

String Attr(TVCPropItem* Item, const char16_t* Name) { return Item ? Item->GetAttribute(Name) : String(); }

// The shown form of a value: "NoDefine" shows as nothing.
String Shown(const String& Value) { return IsNoDefine(Value) ? String() : Value; }

// Accepts a comma as decimal separator, so "1,5" reads as 1.5. Empty text, text that is no number,
// and infinite or NaN results give false, which callers take as "leave the old setting alone".
bool ReadNumber(const String& Text, double& Value) {
  String t = TrimSpaces(Text);
  std::replace(t.begin(), t.end(), u',', u'.');
  return !t.empty() && TryStrToFloat(t, Value) && std::isfinite(Value);
}

bool ReadInteger(const String& Text, int64_t& Value) { return ParseDecimalInt64(TrimSpaces(Text), Value); }

// The number as text with at most 16 decimals and no trailing zeros: the
// shortest text that reads back as the number when that has no more.
String NumberText(double V) {
  // Fixed notation can be long: the largest doubles have 309 digits before the point and the
  // smallest need well over 300 places after it. 400 characters hold both this form and the one
  // with 16 decimals.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, V, std::chars_format::fixed);
  std::string s(buf, res.ec == std::errc() ? res.ptr : buf);
  const size_t dot = s.find('.');
  if (s.empty() || (dot != std::string::npos && s.size() - dot - 1 > 16)) {
    std::snprintf(buf, sizeof buf, "%.16f", V);
    s = buf;
  }
  // Only text with a point is stripped, or 100 would turn into 1. For example "2.5000000000000000"
  // becomes "2.5" and "3.0000000000000000" first "3." and then "3".
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  // A tiny negative number can lose all its digits: -1e-20 needs 20 decimals, is printed with 16
  // as "-0.0000000000000000", and stripping leaves "-0".
  if (s == "-0") s = "0";
  return Utf8ToUnicode(s);
}

// Index 2 is the value's place on lines made by AddCommonLine, after the caption and the spacer.
// Gives nil for a nil line or when the control there is not a time edit, so it also serves as a
// test for time lines.
TFrameTimeEdit* TimeEditOf(TOptionsLine* Line) {
  return Line ? dynamic_cast<TFrameTimeEdit*>(Line->GetPropControl(2)) : nullptr;
}

// Starts with the control itself, so a line passed in is its own answer. Nil when the control is
// not inside a line.
TOptionsLine* LineOf(TFrameControl* Control) {
  for (TFrameControl* c = Control; c; c = c->Parent)
    if (auto* line = dynamic_cast<TOptionsLine*>(c)) return line;
  return nullptr;
}

TOptionsProp* PropOf(TFrameControl* Control) {
  for (TFrameControl* c = Control; c; c = c->Parent)
    if (auto* prop = dynamic_cast<TOptionsProp*>(c)) return prop;
  return nullptr;
}

// A tag carries a reference of its own: ShowBranch frees the tag it takes off a line, and new tags
// are handed to AddTag without a further AddRef. The item is shared with the preset, so it needs
// one more reference before it becomes a tag.
void TagItem(TFrameControl* Control, TVCPropItem* Item) {
  if (!Control || !Item) return;
  TRefObject::AddRef(Item);
  Control->AddTag(Item);
}

// The (rotated) size of the source, 0 x 0 when unknown.
void SourceSize(const TVideoParams& P, int32_t& W, int32_t& H) {
  W = P.Width;
  H = P.Height;
  // The double remainder brings negative angles into 0..179 as well: -90 gives 90, 270 gives 90
  // and 180 gives 0. So a 1920 x 1080 source turned by 270 degrees counts as 1080 x 1920.
  if (((P.Rotation % 180) + 180) % 180 == 90) std::swap(W, H);
}

// What a choice of an "enum" is called before translation: its caption, or
// its guid when the package names the choice by its guid alone (as the
// shipped "Resolution" does with "Auto"); without this such a choice would
// be an empty entry and the chosen value would show as nothing.
String ChoiceName(TVCPropItem* Child) {
  if (!Child) return String();
  const String caption = Child->GetCaption();
  return caption.empty() ? Child->GetGuid() : caption;
}

// The name a line was registered under.
class TRegisteredName : public TRefObject {
 public:
  explicit TRegisteredName(const String& AKey) : Key(AKey) {}
  String Key;
};

}  // namespace

String TranslatePropText(const String& Text) { return TranslateText(u"Property", Text, Text); }

bool SamePropText(const String& A, const String& B) { return SameTextIgnoreCase(A, B); }

namespace {
// Its bar takes the hits; the panel itself takes none.
class TTrimPanel : public TFramePanel {
 public:
  using TFramePanel::TFramePanel;
  bool PtInControl(int32_t, int32_t) override { return false; }
};
}  // namespace

// The panel lives in a child frame of the prop and is registered as its control, so AddTrimLine
// finds it again as the Control of the prop and gives it to the trim helper.
TOptionsProp* CreateTrimPanelProp(TDrawFrame* Frame) {
  auto* prop = new TVCOptionsPropProxy(Frame);
  auto* panel = new TTrimPanel(prop->CreateChildFrame());
  panel->Color = 0;  // transparent
  prop->SetControls(panel, nullptr);
  return prop;
}

// ---------------------------------------------------------------------------

TVCPropHelper::TVCPropHelper(TFrameOptionsList* AList) : List(AList) {
  ReadFileParams = ReadVideoFileParams;
  if (!List) return;
  // Lines already in the list belong to others. LoadPreset deletes and inserts only from this
  // index on.
  FirstLine = List->Count();
  List->GetEvents()->AddHandler(fc::fcResize, this);
  SetupLineFormats();
}

void TVCPropHelper::Cleanup() {
  // The trim line may outlive the editor (the list frees its lines later):
  // its helper must not call back into a freed editor.
  if (TrimHelper) {
    TrimHelper->Owner = nullptr;
    TrimHelper->OnDestroy = nullptr;
  }
  TrimHelper = nullptr;
  // The member is nil before the table is freed, so Unregister, should a line still report its
  // destruction, finds no registry and returns.
  if (Registry_) Registry_->Clear(false);
  TRefObject::Free(std::exchange(Registry_, nullptr));
  TFrameHandler::Cleanup();
}

// Calls nest: changes stay muted until every BeginUpdate has had its EndUpdate. EndUpdate refuses
// to go below zero, so an extra call cannot upset the count for a later pair.
bool TVCPropHelper::BeginUpdate(TVCPropHelper* Helper) {
  if (!Helper) return false;
  ++Helper->UpdateCount;
  return Helper->UpdateCount > 0;
}

bool TVCPropHelper::EndUpdate(TVCPropHelper* Helper) {
  if (!Helper || Helper->UpdateCount <= 0) return false;
  --Helper->UpdateCount;
  return true;
}

// Computes the column positions from the list's present width, so it runs once at construction and
// again at each resize of the list. Without the second run the right-hand columns would keep the
// old width.
void TVCPropHelper::SetupLineFormats() {
  if (!List) return;
  auto r = [&](int32_t x) { return List->ScaleX(x); };
  const int32_t M = r(10);
  const int32_t W = List->Width;
  int32_t G = 2 * M + r(240);
  // The value column starts where the list's own format 1 puts its second position, so preset
  // lines align with other lines of that format. The computed 2 * M + r(240) applies only when
  // that format is missing or too short.
  if (TOptionsLineFormat* f1 = List->Count() >= 0 ? List->GetLineFormat(1) : nullptr; f1 && f1->Count() > 1)
    G = f1->Positions[1];
  const int32_t odRight = W - r(24) - 3 * M - r(3);
  const int32_t res1 = 2 * M + r(240), res2 = res1 + r(75), res3 = res2 + M, res4 = res3 + r(75), res5 = res4 + M;
  const int32_t en = 3 * M + 2 * r(75) + r(240);
  // A row is reached as BaseFormat plus its place here, while the builders ask for BaseFormat plus
  // an lf constant. Rows must therefore keep the order of those constants. With a scale of 1 and a
  // width of 500, the resolution row is 20, 260, 335, 345, 420, 430, 480.
  const std::vector<std::vector<int32_t>> formats = {
      {2 * M, 2 * M + r(240), G, G + r(125), G + r(125) + 2 * M, W - 2 * M},
      {2 * M, 2 * M + r(240), G, odRight, odRight + r(24)},
      {2 * M, 2 * M + r(240), G, W - 2 * M},
      {M, W - 2 * M},
      {2 * M, W - 2 * M},
      {2 * M, res1, res2, res3, res4, res5, W - 2 * M},
      {2 * M, 2 * M + r(240), G, en, en + 2 * M, W - 2 * M},
  };
  for (size_t i = 0; i < formats.size(); ++i) {
    TOptionsLineFormat* f = List->GetLineFormat(BaseFormat + static_cast<int32_t>(i));
    if (!f) continue;
    // Emptied first, because on a resize the format still holds the positions of the previous run
    // and the new ones would be appended to them.
    f->Clear();
    for (int32_t p : formats[i]) f->AddColumn(p);
  }
}

void TVCPropHelper::LoadPreset(TKIVVideoPreset* APreset, int32_t Count) {
  if (!List) return;
  // Set before any line is built: the builders read the count to lock lines that do not allow
  // several files, and the colour line looks up its fallback in Preset.
  SelectionCount = Count;
  BeginUpdate(this);
  Preset = APreset;
  if (List->Count() > FirstLine) List->DeleteLines(FirstLine, List->Count() - 1);
  int32_t insertAt = FirstLine;
  const int32_t n = APreset ? APreset->GetPropCount() : 0;
  for (int32_t i = 0; i < n; ++i) {
    TVCPropItem* item = APreset->GetProp(i);
    if (!item) continue;
    if (SamePropText(Attr(item, u"global"), u"Yes")) {
      // Global items go to the top in their own order, the others to the end. One item can make
      // several lines, so the growth of the list moves the insertion point: from 2, a global item
      // with 3 lines moves it to 5, and the next global item starts there.
      const int32_t before = List->Count();
      AddPropItem(item, insertAt);
      insertAt += List->Count() - before;
    } else {
      AddPropItem(item, -1);
    }
  }
  List->AddLine(0)->AddProp(CreateSpacerProp);
  List->ArrangeLines(FirstLine);
  EndUpdate(this);
}

// Index comes back as the place really used. A negative index or one past the end appends and
// returns the old count, so a caller that steps on with ++Index stands right behind the new line.
TOptionsLine* TVCPropHelper::InsertLine(int32_t& Index, int32_t Format) {
  if (Index < 0 || Index >= List->Count()) {
    Index = List->Count();
    return List->AddLine(Format);
  }
  return List->InsertLine(Index, Format);
}

// Several lines may share a name; they are collected under one key. The handler for fcDestroying
// is what takes the line out again, so that FindLines does not hand out a freed line.
void TVCPropHelper::Register(TOptionsLine* Line, const String& Name) {
  if (!Line) return;
  Line->SetName(Name);
  if (!Registry_) Registry_ = new THashList(251);
  Registry_->Get(Name)->Add(Line);
  Line->AddTag(new TRegisteredName(Name));
  Line->GetEvents()->AddHandler(fc::fcDestroying, this);
}

void TVCPropHelper::Unregister(TOptionsLine* Line) {
  // The key rides on the line: a control's name is gone by the time it
  // reports its destruction.
  auto* key = Line->FindTag<TRegisteredName>();
  TKeyItem* item = nullptr;
  if (!key || !Registry_ || !Registry_->Find(key->Key, item) || !item) return;
  item->Remove(Line);
  // The key goes with its last line, so that no empty entries stay behind while branches are
  // opened and closed.
  if (item->Count() == 0) Registry_->Remove(key->Key);
}

std::vector<TOptionsLine*> TVCPropHelper::FindLines(const String& Name) {
  std::vector<TOptionsLine*> lines;
  TKeyItem* item = nullptr;
  if (Registry_ && Registry_->Find(Name, item) && item)
    for (int32_t i = 0; i < item->Count(); ++i) lines.push_back(item->ItemAs<TOptionsLine>(i));
  return lines;
}

// The nearest tag upwards wins. The search ends at the line but looks at the line's own tags
// first: "Resolution" tags the line instead of its two edits, so both edits lead to the same item.
TVCPropItem* TVCPropHelper::ItemOf(TFrameControl* Control) {
  for (TFrameControl* c = Control; c; c = c->Parent) {
    if (auto* item = c->FindTag<TVCPropItem>()) return item;
    if (dynamic_cast<TOptionsLine*>(c)) break;
  }
  return nullptr;
}

// Keeps the untranslated text with the control, since the shown text cannot be turned back into
// its key once translated. Retranslate reads it when the language changes.
void TVCPropHelper::Localize(TFrameControl* Control, const String& Key) {
  if (Control) Control->AddTag(new TLocalizeControl(Control, Key));
}

TFrameControl* TVCPropHelper::ValueControl(TOptionsLine* Line) { return Line ? Line->GetPropControl(2) : nullptr; }

// Makes the line or lines of one item and returns the index of its own line, or -1 when the
// subtype has no builder. An index outside the list means the end. Containers recurse into their
// children; an item with a line of its own does not, because the children of an "enum" or
// "checkbox" are its choices and appear through ShowBranch.
int32_t TVCPropHelper::AddPropItem(TVCPropItem* Item, int32_t Index) {
  if (!Item || !List) return -1;
  if (Index < 0 || Index > List->Count()) Index = List->Count();
  const bool hasChildren = Item->GetChildCount() > 0;
  const bool addChildren = hasChildren && Attr(Item, u"isheader") != u"0";
  // Only the preset's top-level containers (children of its root) start a
  // group; deeper containers just add their children.
  if (addChildren && (!Item->Parent || !Item->Parent->Parent)) {
    TOptionsLine* line = InsertLine(Index, BaseFormat + lfHeader);
    const String caption = Item->GetCaption();
    TOptionsProp* header = line->AddProp(CreateGroupHeaderProp, TranslatePropText(caption));
    Localize(header->CaptionControl, caption);
    ++Index;
  }
  const String kind = Item->GetSubtype();
  int32_t made = -1;
  TOptionsProp* value = nullptr;
  if (SamePropText(kind, u"function")) {
    value = AddCommonLine(Item, Index, BaseFormat + lfFunction, CreateEditProp);
  } else if (SamePropText(kind, u"edit")) {
    value = AddCommonLine(Item, Index, BaseFormat + lfEdit, CreateEditProp);
  } else if (SamePropText(kind, u"opendialog")) {
    value = AddCommonLine(Item, Index, BaseFormat + lfOpenDialog, CreateEditProp);
  } else if (SamePropText(kind, u"color")) {
    value = AddCommonLine(Item, Index, BaseFormat + lfFunction, CreateColorProp, u"Color_HEX");
  } else if (SamePropText(kind, u"enum")) {
    value = AddCommonLine(Item, Index, BaseFormat + lfEnum, CreateComboProp);
  } else if (SamePropText(kind, u"time")) {
    value = AddCommonLine(Item, Index, BaseFormat + lfFunction, CreateTimeEditProp);
  } else if (SamePropText(kind, u"checkbox")) {
    made = AddCheckBoxLine(Item, Index);
  } else if (SamePropText(kind, u"trim")) {
    // The bar goes three lines above the item's own place, for example to 9 when the index is 12,
    // with the lines from 9 on moving down. Its time edits must exist by then, because AddTrimLine
    // finds them through the registry.
    made = AddTrimLine(Item, Index - 3);
  } else if (SamePropText(kind, u"Resolution")) {
    made = AddResolutionLine(Item, Index);
  }
  if (value && value->Line) made = value->Line->Index;
  const bool known = made >= 0 || value;
  if (made >= 0) {
    TOptionsLine* line = List->Lines[static_cast<size_t>(made)];
    // Only ever disables: a builder that locked its line (a global frame
    // size over "Resolution", the trim bar with several files) keeps it so.
    if (SelectionCount > 1 && SamePropText(Attr(Item, u"multiselect"), u"No") && line->GetEnabled())
      line->SetEnabled(false);
    // Names only lines whose builder gave none. "Resolution" is left out because its builder names
    // the line by the short guid, not the full one.
    if (!SamePropText(kind, u"Resolution") && TFrameControl::GetName(line).empty()) line->SetName(Item->GetFullGuid());
  }
  if (addChildren && !known) {
    int32_t at = Index;
    for (int32_t i = 0; i < Item->GetChildCount(); ++i) {
      // The growth of the list is added, not 1, since a child may bring a header, a branch or
      // nothing at all. It also holds for a trim bar put in further up, which pushes the end down
      // by one.
      const int32_t before = List->Count();
      AddPropItem(Item->GetChild(i), at < 0 ? -1 : at + 0);
      if (at >= 0) at += List->Count() - before;
    }
  }
  return made;
}

// Builds a line in a fixed order of props: caption at 0, spacer at 1, value at 2 and an optional
// unit or browse button after that. ValueControl, TimeEditOf and OpenFileDialog rely on index 2,
// so nothing may be put in front of the value.
TOptionsProp* TVCPropHelper::AddCommonLine(TVCPropItem* Item, int32_t Index, int32_t Format,
                                           TOptionsPropFactory Factory, const String& SetUp) {
  TOptionsLine* line = InsertLine(Index, Format);
  const String caption = Item->GetCaption();
  const String kind = Item->GetSubtype();
  TOptionsProp* captionProp = line->AddProp(CreateHyperlinkProp, TranslatePropText(caption));
  auto* captionControl = dynamic_cast<TFrameCaption*>(captionProp->CaptionControl);
  Localize(captionControl, caption);
  if (captionControl) {
    // The caption doubles as the reset link: HandleEvent passes a press on it to ResetToDefault.
    // Without a "default" there is nothing to go back to, so the link is shown as inactive.
    if (THyperlinkHelper* link = AttachHyperlinkHelper(captionControl))
      link->SetInactive(Attr(Item, u"default").empty());
    captionControl->GetEvents()->AddHandler(fc::fcMouse, this);
  }
  line->AddProp(CreateSpacerProp);
  TOptionsProp* prop = line->AddProp(Factory, SetUp);
  TFrameControl* control = prop->Control;
  const String guid = Item->GetFullGuid();
  // Must come before the branch of an "enum" is shown further down: ShowEnumBranch gets the item
  // from this tag and would return without doing anything.
  TagItem(control, Item);
  if (control) control->SetName(guid);
  const String value = Item->GetValueText();

  if (SamePropText(kind, u"function")) {
    auto* edit = dynamic_cast<TFrameEdit*>(control);
    if (auto* slider = edit ? AttachSliderEdit(line, edit) : nullptr) {
      double a = 0, b = 0;
      // Each bound is taken over only when its attribute reads as a number; otherwise the slider
      // keeps its own. WriteBackValue limits typed values to the same two bounds.
      if (ReadNumber(Attr(Item, u"a"), a)) slider->Minimum = a;
      if (ReadNumber(Attr(Item, u"b"), b)) slider->Maximum = b;
      int32_t dec = 0;
      if (TryStrToInt(TrimSpaces(Attr(Item, u"dec")), dec)) {
        slider->SetDecimals(dec);
        slider->Normalize = true;
        slider->Round = true;
      }
      slider->Live = true;
    }
    prop->SetValue(Shown(value));
    const String measure = Attr(Item, u"measure");
    if (!measure.empty()) {
      TOptionsProp* unit = line->AddProp(CreateHyperlinkProp, TranslatePropText(measure));
      Localize(unit->CaptionControl, measure);
    }
  } else if (SamePropText(kind, u"opendialog")) {
    prop->SetValue(Shown(value));
    TOptionsProp* browse = line->AddProp(CreateButtonProp, u"...");
    if (auto* button = dynamic_cast<TFrameButton*>(browse->Control)) {
      button->SetName(u"OpenDialogEdit");
      button->GetEvents()->AddHandler(fc::fcClick, this);
    }
  } else if (SamePropText(kind, u"color")) {
    String shown = value;
    // A colour without a value of its own shows the one found through the preset's key for this
    // item. It is only displayed; the item stays empty until the user changes the colour.
    if (shown.empty() && Preset) {
      if (TVCKeyItem* key = Preset->FindKeyForProp(Item)) {
        TRefPtr<TIniItem> source = TRefPtr<TIniItem>::Adopt(Preset->GetSubstSource(key->GetName()));
        if (source) shown = TIniItem::GetString(source.get());
      }
    }
    if (IsNoDefine(shown)) shown = u"0";
    prop->SetValue(shown);
  } else if (SamePropText(kind, u"enum")) {
    // Two lists joined with "|" are built in the order of the children: the untranslated one
    // becomes the key for Retranslate, the translated one fills the choices. The equal order
    // matters, since the chosen index is used as the child's index by ShowEnumBranch and
    // WriteBackValue.
    String key, choices;
    for (int32_t i = 0; i < Item->GetChildCount(); ++i) {
      const String c = ChoiceName(Item->GetChild(i));
      key += (i ? u"|" : u"") + c;
      choices += (i ? u"|" : u"") + TranslatePropText(c);
    }
    prop->SetText(choices);
    Localize(control, key);
    auto* combo = dynamic_cast<TComboProp*>(prop);
    String text;
    // With several files selected an empty value leaves the choice blank instead of presenting one
    // as if it applied to all of them.
    if (!(value.empty() && SelectionCount > 1))
      if (TVCPropItem* child = Item->FindChildByGuid(value); child && !IsNoDefine(value))
        text = TranslatePropText(ChoiceName(child));
    if (combo && combo->Button)
      if (TFrameCaption* c = combo->Button->GetCaptionControl()) {
        // The text is set before the handler is added, so showing the stored choice is not taken
        // for a choice by the user. That is why the branch has to be opened explicitly below.
        c->SetText(text);
        c->GetEvents()->AddHandler(fc::fcChanged, this);
      }
    ShowEnumBranch(control);
  } else if (SamePropText(kind, u"time")) {
    // HandleEvent reacts to a click only when the clicked control itself carries an item. This tag
    // thus makes the caption take over the preview position into the time edit.
    TagItem(captionControl, Item);
    if (captionControl) captionControl->GetEvents()->AddHandler(fc::fcClick, this);
    if (auto* edit = dynamic_cast<TFrameTimeEdit*>(control); edit && OnPreviewTimes) {
      int64_t position = 0, duration = 0;
      OnPreviewTimes(position, duration);
      edit->SetRange(0, duration);
    }
    prop->SetValue(Shown(value));
  } else {
    prop->SetValue(Shown(value));
  }
  // A choice reports through its button's caption, listened to above.
  if (control && !SamePropText(kind, u"enum")) control->GetEvents()->AddHandler(fc::fcChanged, this);
  Register(line, guid);
  return prop;
}

// The box has three states: 2 for "Yes", 0 for "No" and 1 for "NoDefine". The digits 0 to 2 are
// accepted as states too; other text, such as "5" or an empty value, counts as 0. A line locked
// for several files keeps the box as created and leaves the item untouched.
int32_t TVCPropHelper::AddCheckBoxLine(TVCPropItem* Item, int32_t Index) {
  TOptionsLine* line = InsertLine(Index, BaseFormat + lfCheckBox);
  const String caption = Item->GetCaption();
  TOptionsProp* prop = line->AddProp(CreateCheckBoxProp, TranslatePropText(caption));
  Localize(prop->CaptionControl, caption);
  auto* box = dynamic_cast<TFrameCheckBox*>(prop->Control);
  const String guid = Item->GetFullGuid();
  TagItem(box, Item);
  if (box) box->SetName(guid);
  const bool locked = SelectionCount > 1 && SamePropText(Attr(Item, u"multiselect"), u"No");
  if (locked) {
    line->SetEnabled(false);
  } else if (box) {
    const String value = Item->GetValueText();
    uint8_t state = 0;
    if (SamePropText(value, u"Yes"))
      state = 2;
    else if (SamePropText(value, u"No"))
      state = 0;
    else if (IsNoDefine(value))
      state = 1;
    else {
      int32_t n = 0;
      if (TryStrToInt(TrimSpaces(value), n) && n >= 0 && n <= 2) state = static_cast<uint8_t>(n);
    }
    box->SetState(state);
  }
  if (box) {
    ShowCheckBranch(box);
    // Settles the item on a real choice: an empty value, shown as off, becomes the guid of child
    // 0. In state 1 WriteBackValue returns early and "NoDefine" stays.
    if (!locked) WriteBackValue(box);
    box->GetEvents()->AddHandler(fc::fcChanged, this);
  }
  Register(line, guid);
  return line->Index;
}

int32_t TVCPropHelper::AddResolutionLine(TVCPropItem* Item, int32_t Index) {
  TOptionsLine* line = InsertLine(Index, BaseFormat + lfResolution);
  TOptionsProp* caption =
      line->AddProp(CreateHyperlinkProp, TranslateText(u"Property", u"Resolution", u"?Resolution?"));
  Localize(caption->CaptionControl, u"Resolution");
  TOptionsProp* width = line->AddProp(CreateEditProp);
  line->AddProp(CreateSpacerProp);
  TOptionsProp* height = line->AddProp(CreateEditProp);
  // Width is prop 1 and height prop 3, with the spacer between them; ShowResolution and
  // WriteBackValue use these indexes.
  for (TOptionsProp* p : {width, height})
    if (auto* edit = dynamic_cast<TFrameEdit*>(p->Control)) {
      if (TSpinEditHelper* spin = AttachSpinEditHelper(edit)) {
        spin->SetKind(skInteger);
        spin->SetRange(1, 262144);
        spin->ApplyWhileTyping = true;
      }
    }
  // The tag sits on the line because one item has two edits. ResetToDefault looks only at tags of
  // prop controls and so passes over this line.
  TagItem(line, Item);
  line->SetName(Item->GetGuid());
  ShowResolution(line, Item);
  for (TOptionsProp* p : {width, height})
    if (p->Control) p->Control->GetEvents()->AddHandler(fc::fcChanged, this);
  return line->Index;
}

// Fills the two edits in one of three ways. A global frame size other than "Auto" locks the line;
// a stored "1280x720" is split at the "x"; an empty value or "Auto" shows the size of the current
// file, with sides swapped for a source turned by 90 degrees.
void TVCPropHelper::ShowResolution(TOptionsLine* Line, TVCPropItem* Item) {
  TOptionsProp* width = Line->Count() > 1 ? Line->Props[1] : nullptr;
  TOptionsProp* height = Line->Count() > 3 ? Line->Props[3] : nullptr;
  if (!width || !height) return;
  const String value = Item->GetValueText();
  bool enabled = true;
  if (!GlobalAspect.empty() && !SamePropText(GlobalAspect, u"Auto")) {
    enabled = false;
  } else if (!value.empty() && !SamePropText(value, u"Auto")) {
    const size_t x = value.find(u'x');
    if (x != String::npos) {
      width->SetValue(TrimSpaces(value.substr(0, x)));
      height->SetValue(TrimSpaces(value.substr(x + 1)));
    }
  } else if (OnCurrentFileName) {
    String name;
    OnCurrentFileName(name);
    TVideoParams params;
    if (!name.empty() && ReadFileParams && ReadFileParams(params, name)) {
      // Kept for WriteBackValue, which compares the edits with this size to recognise "Auto"
      // again.
      SourceParams = params;
      int32_t w = 0, h = 0;
      SourceSize(SourceParams, w, h);
      width->SetValue(IntToStr(w));
      height->SetValue(IntToStr(h));
    }
  }
  Line->SetEnabled(enabled);
}

int32_t TVCPropHelper::AddTrimLine(TVCPropItem* Item, int32_t Index) {
  TVCPropItem* parent = Item->Parent;
  // The attributes "start", "duration" and "last" of the trim item hold the guids of its siblings.
  // Each of the three may be absent, so item and edit are checked for nil separately.
  auto sibling = [&](const char16_t* attr) { return parent ? parent->FindChildByGuid(Attr(Item, attr)) : nullptr; };
  auto editOf = [&](TVCPropItem* item) -> TFrameTimeEdit* {
    if (!item) return nullptr;
    for (TOptionsLine* l : FindLines(item->GetFullGuid()))
      if (TFrameTimeEdit* e = TimeEditOf(l)) return e;
    return nullptr;
  };
  // InsertLine takes a negative index as the end of the list. The limit keeps the bar at the top
  // of the preset's lines instead, and out of lines above FirstLine.
  Index = std::max(Index, FirstLine);
  TOptionsLine* line = InsertLine(Index, BaseFormat + lfHeader);
  int64_t position = 0, D = -1;
  if (OnPreviewTimes) OnPreviewTimes(position, D);
  TOptionsProp* panelProp = line->AddProp(CreateTrimPanelProp);
  TFrameControl* panel = panelProp->Control;
  if (panel) panel->AcceptsWheel = false;

  TVCPropItem* startItem = sibling(u"start");
  TVCPropItem* lengthItem = sibling(u"duration");
  TVCPropItem* lastItem = sibling(u"last");
  int64_t start = 0;
  if (startItem) ReadInteger(startItem->GetValueText(), start);
  TFrameTimeEdit* startEdit = editOf(startItem);
  TFrameTimeEdit* lengthEdit = editOf(lengthItem);
  TFrameTimeEdit* lastEdit = editOf(lastItem);
  int64_t length = std::max<int64_t>(D - start, 0);
  BeginUpdate(this);
  // A missing or unreadable duration becomes the rest of the clip. With D = 60000 and start =
  // 10000 the length is 50000 and the last time 60000; with a stored duration of 20000 the last
  // time is 30000. The update bracket keeps SetTime from running TimeChanged, so the items are
  // written here directly.
  if (lengthItem) {
    int64_t stored = 0;
    if (lengthItem->GetValueText().empty() || !ReadInteger(lengthItem->GetValueText(), stored)) {
      if (lengthEdit) lengthEdit->SetTime(length);
      lengthItem->SetValue(IntToStr(length));
    } else {
      length = stored;
    }
  }
  if (lastEdit) lastEdit->SetTime(start + length);
  if (lastItem) lastItem->SetValue(IntToStr(start + length));
  EndUpdate(this);

  auto* helper =
      new TTrimHelper(this, panel, Item, startEdit, lengthEdit, lastEdit, start, length, D, TrimSourceOpener);
  helper->ReadFileParams = ReadFileParams;
  // TrimHelper does not own the helper; the line does, through its tag. The comparison matters
  // when a newer trim line exists already: the end of the old helper must not clear the pointer to
  // the new one.
  helper->OnDestroy = [this](TTrimHelper* H) {
    if (TrimHelper == H) TrimHelper = nullptr;
  };
  TrimHelper = helper;
  if (OnCurrentFileName) {
    String name;
    OnCurrentFileName(name);
    helper->SetFileName(name);
  }
  // The bar stands for one clip's times, so it is usable only with exactly one file selected.
  helper->SetEnabled(SelectionCount == 1);
  line->AddTag(helper);
  Register(line, Item->GetFullGuid());
  return line->Index;
}

void TVCPropHelper::ShowBranch(TFrameControl* Control, TVCPropItem* Item, int32_t ChildIndex) {
  TOptionsLine* line = LineOf(Control);
  if (line) {
    int32_t old = 0;
    auto& tags = line->GetTags();
    for (auto it = tags.begin(); it != tags.end();) {
      if (auto* d = dynamic_cast<TDataInteger*>(*it)) {
        old += d->Value;
        TRefObject* t = *it;
        // The tag is taken out of the container before it is freed, and erase supplies the next
        // valid iterator. Other tags of the line, such as its registered name, stay.
        it = tags.erase(it);
        TRefObject::Free(t);
      } else {
        ++it;
      }
    }
    const int32_t first = line->Index + 1;
    const int32_t last = std::min(first + old - 1, List->Count() - 1);
    if (old > 0 && last >= first) List->DeleteLines(first, last);
  }
  int32_t added = 0;
  if (TVCPropItem* child = ChildIndex >= 0 ? Item->GetChild(ChildIndex) : nullptr) {
    const int32_t before = List->Count();
    // The new lines set their values while being built; inside the bracket this does not reach
    // HandleEvent as a change by the user.
    BeginUpdate(this);
    AddPropItem(child, line ? line->Index + 1 : -1);
    EndUpdate(this);
    added = List->Count() - before;
  }
  if (line) {
    // Stored even when it is 0. A child without lines of its own then leaves nothing for the next
    // change to delete.
    line->AddTag(new TDataInteger(added));
    List->ArrangeLines(line->Index);
  }
}

void TVCPropHelper::ShowEnumBranch(TFrameControl* Control) {
  TVCPropItem* item = ItemOf(Control);
  auto* prop = dynamic_cast<TComboProp*>(PropOf(Control));
  if (!item || !prop) return;
  const String chosen = prop->GetValue();
  int32_t index = -1;
  // No choice or unreadable text becomes -1, for which ShowBranch removes the old lines and adds
  // none.
  if (chosen.empty() || !TryStrToInt(chosen, index) || index < 0) index = -1;
  ShowBranch(Control, item, index);
}

void TVCPropHelper::ShowCheckBranch(TFrameControl* Control) {
  auto* box = dynamic_cast<TFrameCheckBox*>(Control);
  TVCPropItem* item = ItemOf(Control);
  if (!box || !item) return;
  // Child 1 belongs to the checked box and child 0 to the other two states, so an undefined box
  // shows the same branch as an unchecked one.
  ShowBranch(Control, item, box->State == 2 ? 1 : 0);
}

// Turns what the control shows into the text stored in the item, by subtype. Input that cannot be
// read returns early, and an empty result is not stored, so the item keeps its last value while
// the user is still typing.
void TVCPropHelper::WriteBackValue(TFrameControl* Control) {
  TVCPropItem* item = ItemOf(Control);
  if (!item) return;
  const String kind = item->GetSubtype();
  TOptionsProp* prop = PropOf(Control);
  String value;
  if (SamePropText(kind, u"Resolution")) {
    TOptionsLine* line = LineOf(Control);
    if (!line || line->Count() < 4) return;
    const String w = TrimSpaces(line->Props[1]->GetValue()), h = TrimSpaces(line->Props[3]->GetValue());
    int64_t wn = 0, hn = 0;
    int32_t sw = 0, sh = 0;
    SourceSize(SourceParams, sw, sh);
    // The source's own size is stored as "Auto". With a 1920 x 1080 source, 1920 and 1080 give
    // "Auto" while 1280 and 720 give "1280x720". An unknown source is 0 x 0 and cannot match,
    // because both numbers must be positive.
    if (ReadInteger(w, wn) && ReadInteger(h, hn) && wn > 0 && hn > 0 && wn == sw && hn == sh)
      value = u"Auto";
    else if (!w.empty() || !h.empty())
      value = w + u"x" + h;
  } else if (SamePropText(kind, u"function")) {
    double v = 0;
    if (!prop || !ReadNumber(prop->GetValue(), v)) return;
    if (auto* slider = Control->FindTag<tqFrameSliderCombobox::TScrollHelper>()) {
      // The bounds come from two independent attributes and may stand in reverse order; std::clamp
      // requires the lower one first. With bounds 0 and 10, typed "12,50" is stored as "10" and
      // "2,50" as "2.5".
      const double lo = std::min(slider->Minimum, slider->Maximum), hi = std::max(slider->Minimum, slider->Maximum);
      v = std::clamp(v, lo, hi);
    }
    value = NumberText(v);
  } else if (SamePropText(kind, u"color")) {
    auto* colour = dynamic_cast<TOptionsProp_Color*>(prop);
    if (!colour || !colour->Helper || colour->Helper->Undefined) return;
    // Written as three decimal numbers from the highest of the three bytes down, without alpha:
    // 0xFFFF8000 gives "255,128,0".
    const TFColorA c = colour->Helper->GetColor();
    value = IntToStr((c >> 16) & 0xFF) + u"," + IntToStr((c >> 8) & 0xFF) + u"," + IntToStr(c & 0xFF);
  } else if (SamePropText(kind, u"enum")) {
    int32_t index = -1;
    if (!prop || !TryStrToInt(prop->GetValue(), index)) return;
    // The guid is stored, not the shown text, so the value does not depend on the language of the
    // window.
    if (TVCPropItem* child = item->GetChild(index)) value = child->GetGuid();
  } else if (SamePropText(kind, u"checkbox")) {
    auto* box = dynamic_cast<TFrameCheckBox*>(Control);
    if (!box || box->State == 1) return;
    if (TVCPropItem* child = item->GetChild(box->State == 2 ? 1 : 0)) value = child->GetGuid();
  } else if (prop) {
    value = prop->GetValue();
  }
  if (!value.empty()) item->SetValue(value);
}

void TVCPropHelper::ResetToDefault(TOptionsLine* Line) {
  if (!Line) return;
  for (TOptionsProp* prop : std::vector<TOptionsProp*>(Line->Props)) {
    TVCPropItem* item = prop && prop->Control ? prop->Control->FindTag<TVCPropItem>() : nullptr;
    // The first prop is the caption. On time lines it carries the item's tag as well, so without
    // this check the default would be written into the caption.
    if (!item || prop == Line->Props.front()) continue;
    const String def = Attr(item, u"default");
    if (def.empty()) continue;
    if (SamePropText(item->GetSubtype(), u"enum")) {
      auto* combo = dynamic_cast<TComboProp*>(prop);
      TVCPropItem* child = item->FindChildByGuid(def);
      // Setting the caption fires the change that HandleEvent listens to, so the branch and the
      // item follow as if the user had picked the entry.
      if (combo && combo->Button && child)
        if (TFrameCaption* c = combo->Button->GetCaptionControl()) c->SetText(TranslatePropText(ChoiceName(child)));
    } else {
      prop->SetValue(def);
    }
  }
}

// For times that follow from another one. The bracket stops the edit's change from running
// TimeChanged again, which would adjust the times in circles; since HandleEvent then skips its own
// write, the item is written here.
void TVCPropHelper::SetTimeQuietly(TOptionsLine* Line, int64_t Ms) {
  TFrameTimeEdit* edit = TimeEditOf(Line);
  if (!edit) return;
  BeginUpdate(this);
  edit->SetTime(Ms);
  EndUpdate(this);
  if (TVCPropItem* item = ItemOf(edit)) item->SetValue(IntToStr(Ms));
}

// Keeps start A, length C and end B consistent after one of them was edited. The parent's
// attributes "a", "calc" and "b" name the three children, and the edited one is recognised by
// comparing its item.
void TVCPropHelper::TimeChanged(TVCPropItem* Item) {
  TVCPropItem* parent = Item ? Item->Parent : nullptr;
  if (!parent) return;
  auto lineOf = [&](const char16_t* attr) -> TOptionsLine* {
    TVCPropItem* child = parent->FindChildByGuid(Attr(parent, attr));
    if (!child) return nullptr;
    for (TOptionsLine* l : FindLines(child->GetFullGuid()))
      if (TimeEditOf(l)) return l;
    return nullptr;
  };
  TOptionsLine* lc = lineOf(u"calc");
  TOptionsLine* la = lineOf(u"a");
  TOptionsLine* lb = lineOf(u"b");
  // Without the current file's duration the end has nothing to keep to.
  if (!lc || !la || !lb || !OnPreviewTimes) return;
  int64_t position = 0, D = 0;
  OnPreviewTimes(position, D);
  int64_t C = TimeEditOf(lc)->GetTime(), A = TimeEditOf(la)->GetTime(), B = TimeEditOf(lb)->GetTime();
  TVCPropItem* changed = ItemOf(TimeEditOf(lc)) == Item ? Item : nullptr;
  if (changed) {
    // A new length moves the end if it fits: with D = 60000, A = 10000 and C = 20000 the end is
    // 30000. With C = 55000 the sum of 65000 is too long, so the end goes to 60000 and the start
    // back to 5000.
    if (A + C <= D) {
      B = A + C;
      SetTimeQuietly(lb, B);
    } else {
      B = D;
      A = B - C;
      SetTimeQuietly(lb, B);
      SetTimeQuietly(la, A);
    }
  } else if (ItemOf(TimeEditOf(la)) == Item) {
    // Moving the start keeps the end and changes the length: A = 15000 with B = 30000 gives C =
    // 15000.
    if (A <= B) {
      C = B - A;
      SetTimeQuietly(lc, C);
    } else {
      B = std::min(A + 100, D);
      SetTimeQuietly(lb, B);
    }
  } else if (ItemOf(TimeEditOf(lb)) == Item) {
    if (B >= A) {
      C = B - A;
      SetTimeQuietly(lc, C);
    } else {
      A = std::max<int64_t>(B - 100, 0);
      SetTimeQuietly(la, A);
    }
  } else {
    return;
  }
  if (parent->FindChildByGuid(u"trim") && TrimHelper) TrimHelper->Update(A, C, D);
}

void TVCPropHelper::OpenFileDialog(TFrameControl* Button) {
  TOptionsLine* line = LineOf(Button);
  TFrameControl* edit = ValueControl(line);
  TVCPropItem* item = ItemOf(edit);
  TFormServices* services = GetControlFormServices(Button);
  if (!services || !edit) return;
  TRefPtr<TFrameFormOpenDialog> dialog = TRefPtr<TFrameFormOpenDialog>::Adopt(CreateOpenDialog(services));
  if (!dialog) return;
  const String mask = Attr(item, u"filemask");
  // A filter consists of a description and a pattern separated by "|". The mask serves as both,
  // for example "*.txt|*.txt".
  if (!mask.empty()) dialog->Filter = mask + u"|" + mask;
  // SetValue changes the edit, whose handler then reports and stores the name like typed text.
  // After a cancelled dialog nothing changes.
  if (dialog->Execute())
    if (TOptionsProp* prop = line->Count() > 2 ? line->Props[2] : nullptr) prop->SetValue(dialog->FileName);
}

void TVCPropHelper::Retranslate(TLocalizeControl* Tag) {
  TFrameControl* control = Tag->Control;
  if (auto* prop = dynamic_cast<TOptionsProp*>(control)) {
    prop->SetText(TranslatePropText(Tag->Key));
    return;
  }
  if (auto* button = dynamic_cast<TFrameButton*>(control)) {
    TComboHelper* combo = FindComboHelper(button);
    TFrameCaption* caption = button->GetCaptionControl();
    // Splits the key list at "|" into single keys, because each choice has its own translation. A
    // key without a bar gives one piece.
    std::vector<String> keys;
    for (size_t start = 0;;) {
      const size_t bar = Tag->Key.find(u'|', start);
      keys.push_back(Tag->Key.substr(start, bar == String::npos ? String::npos : bar - start));
      if (bar == String::npos) break;
      start = bar + 1;
    }
    if (!combo) {
      if (caption) caption->SetText(TranslatePropText(Tag->Key));
      return;
    }
    const String old = caption ? caption->Text : String();
    // The position of the current choice is found by its old text and must be determined before
    // SetText replaces the entries. Afterwards the same position supplies the new text; if nothing
    // matched, the caption becomes empty.
    int32_t oldIndex = -1;
    for (size_t i = 0; i < combo->Items.size(); ++i)
      if (combo->Items[i] == old) oldIndex = static_cast<int32_t>(i);
    String joined;
    for (size_t i = 0; i < keys.size(); ++i) joined += (i ? u"|" : u"") + TranslatePropText(keys[i]);
    auto* prop = dynamic_cast<TComboProp*>(PropOf(button));
    // A new language is not a new choice: without the bracket, the caption's change would rebuild
    // the branch and report a changed value.
    BeginUpdate(this);
    if (prop) prop->SetText(joined);
    if (caption)
      caption->SetText(oldIndex >= 0 && oldIndex < static_cast<int32_t>(combo->Items.size())
                           ? combo->Items[static_cast<size_t>(oldIndex)]
                           : String());
    EndUpdate(this);
    return;
  }
  if (auto* caption = dynamic_cast<TFrameCaption*>(control)) {
    caption->SetText(TranslatePropText(Tag->Key));
    caption->SetSize(caption->GetWidth(), caption->Height);
  }
}

void TVCPropHelper::RetranslateAll() {
  if (!List) return;
  std::function<void(TFrameControl*)> walk = [&](TFrameControl* c) {
    if (auto* tag = c->FindTag<TLocalizeControl>()) Retranslate(tag);
    // Runs over copies of the child and line lists, so a control that changes its children while
    // taking a new text does not disturb the loops.
    for (TFrameControl* child : std::vector<TFrameControl*>(c->Children)) walk(child);
  };
  for (TOptionsLine* line : std::vector<TOptionsLine*>(List->Lines)) walk(line);
  List->ArrangeLines(0);
}

void TVCPropHelper::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFrameHandler::HandleEvent(Sender, EventId, Param);
  auto* control = dynamic_cast<TFrameControl*>(Sender);
  switch (EventId) {
    case fc::fcDestroying:
      // Handled even during an update, since LoadPreset and ShowBranch delete lines inside one and
      // the registry must forget those too.
      if (auto* line = dynamic_cast<TOptionsLine*>(Sender)) Unregister(line);
      return;
    case fc::fcResize:
      if (Sender == List) SetupLineFormats();
      return;
    case fc::fcMouse: {
      auto* mouse = reinterpret_cast<tqDrawFrameUtils::TMouseData*>(Param);
      if (mouse && mouse->Kind == 1 && mouse->Button == 1 && !IsUpdating()) ResetToDefault(LineOf(control));
      return;
    }
    case fc::fcClick:
      if (control && SamePropText(TFrameControl::GetName(control), u"OpenDialogEdit")) {
        OpenFileDialog(control);
      } else if (control && control->FindTag<TVCPropItem>() && OnPreviewTimes) {
        int64_t position = 0, duration = 0;
        OnPreviewTimes(position, duration);
        // The time set here raises fcChanged on the edit, and that event stores it and adjusts the
        // related times.
        if (auto* edit = TimeEditOf(LineOf(control))) edit->SetTime(position);
      }
      return;
    case fc::fcChanged:
      break;
    default:
      return;
  }
  // The gate for changes made by the code. Whoever sets values between BeginUpdate and EndUpdate
  // has to write the items itself.
  if (IsUpdating() || !control) return;
  // A choice's button reports through its caption.
  TFrameControl* valueControl = control;
  // The item is tagged on the button and the combo prop is found above it, so the work goes on
  // with the button instead of its caption.
  if (dynamic_cast<TFrameCaption*>(control) && dynamic_cast<TFrameButton*>(control->Parent))
    valueControl = control->Parent;
  TVCPropItem* item = ItemOf(valueControl);
  if (!item) return;
  const String kind = item->GetSubtype();
  if (SamePropText(kind, u"enum")) {
    ShowEnumBranch(valueControl);
  } else if (SamePropText(kind, u"checkbox")) {
    ShowCheckBranch(valueControl);
  } else if (auto* edit = dynamic_cast<TFrameTimeEdit*>(valueControl)) {
    // Stored before TimeChanged runs, which adjusts only the other times and leaves the edited
    // item to its caller.
    item->SetValue(IntToStr(edit->GetTime()));
    TimeChanged(item);
  }
  if (!OnValueChanged) return;
  // The item has its new value before the listener is called, so the listener can read it from the
  // preset.
  WriteBackValue(valueControl);
  OnValueChanged(PropOf(valueControl), true);
}
