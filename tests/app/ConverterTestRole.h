// What the converter window's tests share around each test: the program
// data over the test's own program folder, the translator reading its
// language files, and the drawn toolkit, all put back afterwards.
#pragma once

#include <memory>
#include <string>

#include "app/VCProgramData.h"
#include "app/VCTranslator.h"
#include "core/system/zqCommandLine.h"
#include "core/text/tqUnicode.h"
#include "documents/locale/tqLocal.h"
#include "host/window/HostWindow.h"
#include "tests/widgets/ToolkitScope.h"

namespace converterfix {

class TConverterTestRole {
 public:
  // Headless unless the test runs on an X server of its own.
  explicit TConverterTestRole(const std::string& ProgramFolder, bool Headless = true) {
    SavedTranslator_ = Translator();
    static const char* argv[] = {"app_tests"};
    InitCommandLine(1, argv);
    if (Headless) HostUseHeadless();
    Toolkit_ = std::make_unique<widgetfix::TToolkitScope>();
    SetProgramDataForTest(MakeRef<TVCProgramData>(Utf8ToUnicode(ProgramFolder)).get());
    InstallVCTranslator();
  }
  ~TConverterTestRole() {
    SetProgramDataForTest(nullptr);
    DoneProgramData();
    LanguageDocuments().LanguageText.clear();
    Translator() = SavedTranslator_;
    Toolkit_.reset();
  }
  TConverterTestRole(const TConverterTestRole&) = delete;
  TConverterTestRole& operator=(const TConverterTestRole&) = delete;

 private:
  TTranslator SavedTranslator_;
  std::unique_ptr<widgetfix::TToolkitScope> Toolkit_;
};

}  // namespace converterfix
