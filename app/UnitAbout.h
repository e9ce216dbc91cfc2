// The program's about box: logo, name and version, a link to the product's
// web page, and a button that shows the credits (a read-only memo) in its
// place. Modal over its owner.
#pragma once

#include <cstdint>

#include "controls/tqFrameDialogForm.h"

class TFrameImage;
class TFrameCaption;
class TFrameMemo;

class TKivAboutFrame : public TFrameDialogForm {
 public:
  explicit TKivAboutFrame(TFrameControl* AOwner);

  TFrameImage* Logo = nullptr;
  TFrameCaption* Title = nullptr;
  TFrameMemo* Credits = nullptr;
  TFrameButton* CloseButton = nullptr;
  TFrameButton* CreditsButton = nullptr;
  TFrameCaption* Link = nullptr;
  TFrameCaption* Version = nullptr;
  TFrameCaption* Notice = nullptr;
  String WebAddress;

  void CreateAboutControls();
  void CreateCredits();
  // Width and height the form's client takes.
  TPoint ContentSize();

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
};

// The title: the program name, with the major version unless the version
// text is "1.0".
String AboutTitleText(const String& ProgName, const String& VersionText, const String& VersionMajor);
// The version line after its translated key: the version text, "." and the
// release when that is a number other than 0, the platform suffix, and a
// blank and the build when there is one.
String AboutVersionText(const String& VersionText, const String& Release, const String& PlatformSuffix,
                        const String& Build);
// The credits' lines with their three headings translated ("About" keys
// "5", "6", "7"; empty when the language file lacks them).
std::vector<String> AboutCreditLines(const String& Credits);
// The product's web address: "Params"/"WebAddress" of the program's
// "Settings.ini", else the built-in one.
String AboutWebAddress();

// Called with the box once it is built and about to run (tests).
using TAboutShowHook = std::function<void(TKivAboutFrame* Box)>;
TAboutShowHook& AboutShowHook();
// Builds the box, runs it modally over the owner (nil: centred on the work
// area) and answers the modal result.
int32_t ShowAboutBox(TFormServices* Owner);
