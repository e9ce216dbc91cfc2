/*
 * Builds the about box and runs it modally. ShowAboutBox creates the form, lets
 * CreateAboutControls fill it from the program data, sizes it by ContentSize and then shows it.
 * The controls are laid out from the logo rightwards and from the title downwards, each placed
 * from the measured size of its neighbour, so the order of creation matters. Clicks on the link
 * and both buttons arrive in HandleEvent. The text helpers take plain strings and do not touch the
 * frame, and the logo is computed pixel by pixel instead of being loaded.
 */
#include "app/UnitAbout.h"

#include <algorithm>
#include <cmath>

#include "app/VCProgramData.h"
#include "app/VCShellLaunch.h"
#include "controls/tqCommFrameControls.h"
#include "controls/tqFrameCaption.h"
#include "controls/tqFrameControlStyles.h"
#include "core/io/zqFileUtils.h"
#include "core/text/tqStringUtils.h"
#include "documents/ini/tqIni.h"
#include "documents/locale/tqLocal.h"
#include "imaging/SysBitmap.h"
#include "imaging/tqImage.h"
#include "widgets/tqFrameCaptionUtils.h"
#include "widgets/tqFrameMemo.h"

namespace fc = tqFrameControls;

namespace {

constexpr uint8_t kAboutFormKind = 3;
// Together with kLogoScale this gives 200 * 0.71453 = 142.9, so a logo of 143 pixels at a scale of
// 1.
constexpr int32_t kLogoSide = 200;
constexpr double kLogoScale = 0.71453;
const char16_t* const kBuiltInWebAddress = u"https://reeltune.example/";

// The logo, drawn here: a rounded blue tile with a strip of film holes
// along two sides and a white play triangle, in Side x Side pixels.
TImage* MakeLogo(int32_t Side) {
  auto* b = NewSysBitmap(Side, Side, pfA8R8G8B8());
  if (!b) return nullptr;
  const double n = Side, r = 0.18 * n;
  for (int32_t y = 0; y < Side; ++y) {
    uint32_t* row = b->Row32(y);
    for (int32_t x = 0; x < Side; ++x) {
      // Measured at the pixel's centre, which keeps the drawing symmetric: the first and last
      // pixels lie equally far from the edges.
      const double px = x + 0.5, py = y + 0.5;
      // Coverage of the rounded square, with one pixel of soft edge.
      const double qx = std::max(std::abs(px - n / 2) - (n / 2 - r), 0.0);
      const double qy = std::max(std::abs(py - n / 2) - (n / 2 - r), 0.0);
      // A signed distance to the rounded edge, negative inside. A centre half a pixel inside gets
      // full cover, one on the edge 0.5, and one half a pixel outside 0.
      const double outside = std::hypot(qx, qy) - r;
      const double cover = std::clamp(0.5 - outside, 0.0, 1.0);
      if (cover <= 0) {
        row[x] = 0;
        continue;
      }
      // A gradient from light to deep blue down the tile.
      const double t = py / n;
      // Runs from (40, 150, 230) at the top to (30, 80, 190) at the bottom.
      double red = 30 + 10 * (1 - t), green = 150 - 70 * t, blue = 230 - 40 * t;
      // Film holes: small squares along the top and bottom bands.
      const bool band = py < 0.16 * n || py > 0.84 * n;
      // Eight cells span the width, with a hole in the middle 40 percent of a cell. cy counts from
      // the hole's upper edge, so holes cover 0.05 to 0.13 of the height and, mirrored, 0.87 to
      // 0.95.
      const double cell = n / 8, cx = std::fmod(px, cell), cy = py < n / 2 ? py - 0.05 * n : py - 0.87 * n;
      if (band && cx > 0.3 * cell && cx < 0.7 * cell && cy > 0 && cy < 0.08 * n) red = green = blue = 250;
      // The play triangle, pointing right, in the middle.
      const double ax = 0.38 * n, bx = 0.70 * n, cyMid = 0.5 * n, h = 0.18 * n;
      // The allowed distance from the middle line shrinks from h at the left edge to 0 at the tip,
      // which gives the slanted sides.
      if (px > ax && px < bx && std::abs(py - cyMid) < h * (bx - px) / (bx - ax)) red = green = blue = 255;
      // Colours are multiplied by the coverage along with the alpha (premultiplied), so the soft
      // edge blends without a bright fringe.
      const auto c = [&](double v) { return static_cast<uint32_t>(std::clamp(std::lround(v * cover), 0L, 255L)); };
      row[x] = (c(255) << 24) | (c(red) << 16) | (c(green) << 8) | c(blue);
    }
  }
  return ImageFromBitmap(b, true, nullptr);
}

String SettingsFileOfProgram() {
  TVCProgramData* data = GetProgramData();
  return data ? IncludeTrailingPathDelimiter(data->ProgramFolder) + u"Settings.ini" : String();
}

}  // namespace

// Gives "Reeltune 12" for the major version "12", but the bare name when the version text is
// exactly "1.0".
String AboutTitleText(const String& ProgName, const String& VersionText, const String& VersionMajor) {
  return VersionText == u"1.0" ? ProgName : ProgName + u" " + VersionMajor;
}

String AboutVersionText(const String& VersionText, const String& Release, const String& PlatformSuffix,
                        const String& Build) {
  String text = VersionText;
  int32_t release = 0;
  // The release is added as written, not as parsed: "12.0" and "5" give "12.0.5", while "0" or a
  // text that is no number adds nothing. The suffix below is joined without a blank and must bring
  // its own.
  if (TryStrToInt(Release, release) && release != 0) text += u"." + Release;
  text += PlatformSuffix;
  if (!Build.empty()) text += u" " + Build;
  return text;
}

std::vector<String> AboutCreditLines(const String& Credits) {
  std::vector<String> lines;
  size_t start = 0;
  // "<=" lets an empty text through once, so it gives one empty line; a position just past a final
  // break also gives an empty line, which is removed after the loop.
  while (start <= Credits.size()) {
    size_t end = Credits.find_first_of(u"\r\n", start);
    if (end == String::npos) end = Credits.size();
    String line = Credits.substr(start, end - start);
    // A heading is replaced when it makes up the whole line; one with extra blanks stays
    // untranslated.
    if (line == u"Developed by:")
      line = ReadLanguageText(u"About", u"5", String());
    else if (line == u"Special thanks:")
      line = ReadLanguageText(u"About", u"6", String());
    else if (line == u"Translators:")
      line = ReadLanguageText(u"About", u"7", String());
    lines.push_back(line);
    if (end >= Credits.size()) break;
    // "\r\n" counts as one break and skips two characters, a lone "\r" or "\n" skips one, so blank
    // lines between the credits survive.
    start = end + (Credits[end] == u'\r' && end + 1 < Credits.size() && Credits[end + 1] == u'\n' ? 2 : 1);
  }
  // A text ending in a break has no line after it.
  if (!lines.empty() && lines.back().empty() && !Credits.empty() &&
      (Credits.back() == u'\n' || Credits.back() == u'\r'))
    lines.pop_back();
  return lines;
}

String AboutWebAddress() {
  auto settings = MakeRef<TIniFile>();
  const String file = SettingsFileOfProgram();
  // A missing file, a failed load and an empty value lead alike to the built-in address.
  if (!file.empty() && FileExists(file) && settings->LoadFromFile(file)) {
    const String address = TIniFile::ReadString(settings.get(), u"Params", u"WebAddress", String());
    if (!address.empty()) return address;
  }
  return kBuiltInWebAddress;
}

TKivAboutFrame::TKivAboutFrame(TFrameControl* AOwner) : TFrameDialogForm(AOwner) {}

// Must run before ContentSize and CreateCredits' results are used, since the control pointers are
// null until then.
void TKivAboutFrame::CreateAboutControls() {
  TVCProgramData* data = GetProgramData();
  TFramePanel* client = GetClientPanel();
  TControlStyles* styles = GetStyles();
  const double sx = styles ? styles->ScaleX : 1.0;

  // The logo.
  const int32_t side = static_cast<int32_t>(std::lround(kLogoSide * sx * kLogoScale));
  // At least one pixel, so that a very small scale does not ask for an empty bitmap.
  Logo = AddFrameImage(client, MakeLogo(std::max(1, side)), true);
  if (Logo) Logo->SetPosition(ScaleX(30), ScaleY(40));
  // Without a logo the texts start from the place it would have taken.
  const int32_t logoRight = Logo ? Logo->GetPosition().X + Logo->Width : ScaleX(30);
  const int32_t logoTop = Logo ? Logo->GetPosition().Y : ScaleY(40);

  // Title, version, link.
  Title = CreateFrameCaption(client->CreateChildFrame(), u"Title");
  TFontParams font = Title->Font;
  font.Size = 20;
  font.Color = MakeFColor(0, 128, 192);
  Title->SetFontParts(font, 15);
  Title->SetText(AboutTitleText(data->GetProgName(), data->VersionText, data->VersionMajor));
  // Sized after font and text are set, because the measured width and height depend on both.
  Title->SetSize(Title->GetWidth(), Title->GetHeight(-1));
  const int32_t left = logoRight + ScaleX(35);
  Title->SetPosition(left, logoTop - ScaleX(10));

  Version = CreateFrameCaption(client->CreateChildFrame(), u"Version");
  font = Version->Font;
  font.Size = Version->Font.Size * 1.2f;
  Version->SetFontParts(font, 2);
  Version->SetText(ReadLanguageText(u"About", u"Version", String()) + u" " +
                   AboutVersionText(data->GetVersionText(), data->Release, data->PlatformSuffix, data->Build));
  Version->SetSize(Version->GetWidth(), Version->GetHeight(-1));
  Version->SetPosition(left, Title->GetPosition().Y + Title->Height + ScaleY(10));

  // Kept in the member so that a click opens the same address the link shows.
  WebAddress = AboutWebAddress();
  Link = CreateFrameCaption(client->CreateChildFrame(), u"Link");
  Link->SetText(WebAddress);
  if (THyperlinkHelper* link = AttachHyperlinkHelper(Link)) {
    link->SetShowAsLink(true);
    link->SetInactive(false);
  }
  Link->SetSize(Link->GetWidth(), Link->GetHeight(-1));
  Link->SetPosition(left, Version->GetPosition().Y + Version->Height + ScaleY(20));
  Link->GetEvents()->AddHandler(fc::fcClick, this);
  const int32_t linkBottom = Link->GetPosition().Y + Link->Height;

  // The credits button, and the credits that take its place.
  CreditsButton = CreateFrameButton(client->CreateChildFrame(), u"Credits");
  CreditsButton->SetWidthMode(bsAtLeastDefault | bsFromCaption);
  CreditsButton->GetCaptionControl()->SetText(ReadLanguageText(u"About", u"BtnTeam", String()));
  CreditsButton->SetSize(CreditsButton->Width, CreditsButton->Height);
  CreditsButton->SetPosition(left, linkBottom + ScaleY(30));
  CreditsButton->GetEvents()->AddHandler(fc::fcClick, this);
  // Needs the finished link, since the memo is placed below it.
  CreateCredits();

  // The close button, and the maker's notice at the row's left.
  CloseButton = GetButtonsPanel()->AddButton(ReadLanguageText(u"Common", u"BtnOK", String()), u"Close", nullptr);
  CloseButton->SetCancel(true);
  CloseButton->GetEvents()->AddHandler(fc::fcClick, this);
  // Gets its size here but its position in ShowAboutBox, once the client size is set and the
  // height of the button row can be used.
  Notice = CreateFrameCaption(GetButtonsPanel()->CreateChildFrame(), u"Notice");
  Notice->SetText(u"Made by the Reeltune developers");
  Notice->SetSize(Notice->GetWidth(), Notice->GetHeight(-1));
  CloseButton->SetFocus();
}

void TKivAboutFrame::CreateCredits() {
  TFramePanel* client = GetClientPanel();
  Credits = CreateFrameMemo(client->CreateChildFrame(), u"Credits");
  // Hidden until the credits button is clicked.
  Credits->SetVisible(false);
  Credits->SetPosition(Link->GetPosition().X, Link->GetPosition().Y + Link->Height + ScaleY(20));
  Credits->SetSize(ScaleX(350), ScaleY(92));
  Credits->SetReadOnly(true);
  Credits->SetBackgroundColor(0);
  TFontParams font = Credits->Font;
  font.Size = std::round(font.Size / 1.2f);
  if (TControlStyles* styles = GetStyles()) font.Color = FColorAToFColor(styles->Store->LevelColor(0.8));
  Credits->SetFont(font);
  const std::vector<String> lines = AboutCreditLines(GetProgramData()->GetCreditsText());
  Credits->BeginUpdate();
  // From the last line to the first, each at the top, so they keep their order.
  for (size_t i = lines.size(); i-- > 0;) Credits->InsertParagraph(0, lines[i]);
  Credits->EndUpdate();
  // The caret goes back to the start so that the credits open at their first line.
  Credits->SetSel(TMemoPos{}, TMemoPos{});
  Credits->ScrollToCaret(TMemoPos{});
}

TPoint TKivAboutFrame::ContentSize() {
  // A long title widens the box beyond its usual 720 scaled units, with 40 left free on its right.
  const int32_t width = std::max(Title->GetPosition().X + Title->Width + ScaleX(40), ScaleX(720));
  // Counts the memo even while it is hidden, so the box need not grow when the credits appear.
  const int32_t height = Credits->GetPosition().Y + Credits->Height + ScaleY(20);
  return TPoint{width, height};
}

void TKivAboutFrame::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  // The base class sees the event first, whatever this frame does with it.
  TFrameDialogForm::HandleEvent(Sender, EventId, Param);
  if (EventId != fc::fcClick) return;
  if (Sender == Link) {
    ShellExecuteCommandSimple(WebAddress);
  } else if (Sender == CloseButton) {
    if (TFormServices* services = GetControlFormServices(this)) services->Close(1);
  } else if (Sender == CreditsButton) {
    // The swap goes one way: the button does not come back while this box is open.
    CreditsButton->SetVisible(false);
    Credits->SetVisible(true);
  }
}

TAboutShowHook& AboutShowHook() {
  static TAboutShowHook hook;
  return hook;
}

int32_t ShowAboutBox(TFormServices* Owner) {
  // Adopt takes over the reference that GetFormServices returns, so the form is released when this
  // function ends.
  TRefPtr<TFormServices> services = TRefPtr<TFormServices>::Adopt(GetFormServices(kAboutFormKind, true));
  if (!services || !services->Control) return 0;
  services->SetCaption(GetProgramData()->GetDisplayName());
  auto* box = new TKivAboutFrame(services->Control);
  box->CreateAboutControls();
  const TPoint size = box->ContentSize();
  // Done before the notice is placed, which is centred using the row's height.
  box->SetClientSize(size.X, size.Y);
  // The notice sits 14 from the row's left, centred in its height.
  if (TButtonsPanel* row = box->GetButtonsPanel(); row && box->Notice)
    box->Notice->SetPosition(box->ScaleX(14), (row->Height - box->Notice->Height) / 2);
  services->CenterOnOwner(Owner);
  // Has to come before ShowModal, which returns once the box has closed; at this point the layout
  // is complete.
  if (const TAboutShowHook& hook = AboutShowHook()) hook(box);
  return services->ShowModal(Owner);
}
