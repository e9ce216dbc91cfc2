#include "app/VCEncoderRole.h"

#include "app/ProgramTypes.h"
#include "app/UnitImportSettings.h"
#include "app/VCEncoderProgData.h"
#include "app/VCRoleSurfaces.h"
#include "app/VCTranslator.h"

#include <future>
#include <mutex>

#include "content/tqKivFileAccessor2.h"
#include "content/tqShowProducers.h"
#include "controls/tqStyledControls.h"
#include "controls/tqThemedTabControl.h"
#include "core/log/tqLog.h"
#include "core/system/zqCommandLine.h"
#include "core/threads/tqTimer2.h"
#include "core/time/zqLocale.h"
#include "drawproxy/ProxyConfig.h"
#include "effects3d/Dev3DEffectsUnit.h"
#include "engine/KivThirdSlide3.h"
#include "imaging/FastDIB.h"
#include "imaging/SysPixelFormat.h"
#include "imaging/codecs/SysGifLoader.h"
#include "imaging/codecs/SysImageCodecs.h"
#include "imaging/codecs/SysPngLoader.h"
#include "imaging/tqColorSystem.h"
#include "media/MediaUnits.h"
#include "media/ffmpeg/FFMpegBind.h"
#include "media/ffmpeg/FFMpegDll2.h"
#include "platform/tqApplication.h"
#include "platform/win32/winApplication.h"
#include "platform/win32/winClipbrd.h"
#include "platform/win32/winExec.h"
#include "platform/win32/winHTTPGet.h"
#include "platform/win32/winIconUtils.h"
#include "platformui/winExplorerMenu.h"
#include "platformui/winFrameDialogs.h"
#include "platformui/winMenuServices.h"
#include "platformui/winMenuSystem.h"
#include "platformui/winOsDragDrop.h"
#include "projects/KivAudioParser2.h"
#include "projects/KivEffManagerEx.h"
#include "projects/KivSlideSource.h"
#include "projects/RotationsLib2.h"
#include "projects/converters/KivProjectConverter1.h"
#include "projects/tqKivProgram.h"
#include "projects/tqKivSource2.h"
#include "projects/tqProjectHooks.h"
#include "render3d/engine/DX11Wrapper.h"
#include "render3d/transitions/ColorGradeGenerator.h"
#include "slides/objects/KivVideoObject2.h"
#include "slides/objects/KivViewPort.h"
#include "slides/objects/tqKivHostServices.h"
#include "slides/objects/tqKivObjects4.h"
#include "slides/show/KivRootItem.h"
#include "slides/show/tqKivSlideUtils3.h"
#include "stills/ImagingFFmpegUnits.h"
#include "text/fonts/ftTextElement.h"
#include "text/vector/ftVectorizer.h"
#include "widgets/SlideCtrls2.h"
#include "widgets/tqFolderTree3.h"
#include "widgets/tqFrameHeader.h"
#include "widgets/tqFrameListThemeEx.h"
#include "widgets/tqKivSelectionTheme.h"
#include "widgets/tqThreadImageLoader2.h"

namespace {

// The colour-grade cubes of a rendered show: finer than the built-in 32 per
// side, as the encoder has the time to make them.
constexpr int32_t EncoderColorGradeSize = 64;
// The encoder draws textures at their own resolution (the preview's 1.3333
// over-samples for the window).
constexpr float EncoderTextureResolution = 1.0f;

std::mutex RoleLock;
bool Started = false;
// The registrations stay for the process (several are not to be made twice);
// a role started again after DoneEncoderRole only starts the units that
// have an end once more.
bool Registered = false;
bool MediaLoaded = false;
bool HasDisplay = false;
// The window units were installed (a display) and go at the end.
bool WindowUnits = false;

}  // namespace

bool InitEncoderRole(int argc, const char* const* argv) { return InitRoleUnits(argc, argv, true); }

bool RoleHasDisplay() {
  std::lock_guard<std::mutex> g(RoleLock);
  return HasDisplay;
}

bool InitRoleUnits(int argc, const char* const* argv, bool headless) {
  std::lock_guard<std::mutex> g(RoleLock);
  if (Started) return MediaLoaded;
  if (Registered) {
    CreateApplication();
    InitRotationsUnit();
    InitFileAccessorUnit();
    Started = true;
    return MediaLoaded;
  }
  InitCommandLine(argc, argv);
  SetupLocale();
  InitMediaUnits();
  // Loading FFmpeg maps some forty libraries, the longest step of the start.
  // Nothing below calls into it before the role is up, so it loads on a
  // thread of its own while the display, fonts and units are set up, and the
  // role waits for it only at the end.
  std::future<bool> media = std::async(std::launch::async, [] { return LoadFFmpeg(0); });
  InstallDibBitmapFactory();
  InitSysPixelFormat();
  RegisterImageCodecs();
  RegisterPngLoaders();
  RegisterGifLoaders();
  InitImagingFFmpegUnits();
  InstallFontServices();
  InstallFTVectorizer();
  // The slide layer's text, shadow, mask and button producers (with the
  // text services first).
  InstallShowProducers();
  StartMusIcoLoader();
  InstallColorSystem();
  // The encoder draws off screen only: no display is opened.
  if (headless)
    StartHeadlessDrawSurfaces();
  else
    HasDisplay = StartDisplayDrawSurfaces();
  // The application object with its event queue and message loop; the
  // platform timers tick through it.
  InitWinApplicationUnit();
  CreateApplication();
  // The platform's HTTP client behind CreateHTTPClient, and its icon
  // service (the built-in icon library, drives from the mount table).
  InitWinHTTPGetUnit();
  InitWinIconUtilsUnit();
  InitDX11Wrapper();
  // Pictures reach the device as tiled textures kept with their images, and
  // the draw managers blur and grow their items with the effects' filters.
  InstallEffectsUnit();
  StartDev3DDrawerFactory();
  // Push buttons and the other standard controls of drawn windows get their
  // styled looks.
  InstallStyledControls();
  // Tab controls made through the hook are themed ones in the simple look.
  InstallThemedTabControl();
  // The composite controls of the windows: the light list theme, the
  // selection frames, column headers, thumbnail items with their shadows
  // and built-in pictures, the special-folder registry; the X clipboard and
  // file drops from other programs. The encoder without a window needs none.
  if (HasDisplay) {
    InstallLightListTheme();
    InstallSelectionFrames();
    InstallFrameHeader();
    InstallSlideCtrls();
    InstallThumbnailPictures();
    InitFolderTree3Unit();
    InitWinClipbrdUnit();
    InitWinOsDragDropUnit();
    WindowUnits = true;
  }
  // Forms' menu bars and pop-ups are the platform's drawn menus, files'
  // context menus open them with the desktop's opener, and the labels of
  // child controls draw their text with the same fonts.
  InitWinMenuServicesUnit();
  InitWinExplorerMenuUnit();
  InstallLabelTextPainter();
  // The drawn windows' file and folder dialogs: the desktop's dialog
  // program, else the program's own drawn dialog.
  InitWinFrameDialogsUnit();
  // Photographs upright: every file source made from here on asks the
  // orientation callbacks, the default accessor's too, so they come first.
  InitRotationsUnit();
  InitFileAccessorUnit();
  // Relocation of moved files, the global file accessor and the project
  // questions of the export pipeline.
  InstallProjectHooks();
  // The converter factory of older generations and the project opener.
  RegisterKivProjectConverters();
  // The program data of the project model, then both effect-store managers
  // of the effects' source files.
  InstallKivProjectModel();
  InstallUserEffectManagers();
  // The program's own modules, in the order their hooks must win: the
  // converter's translator (which makes the program data), the settings
  // store made by the first project read, and the converter's program data
  // for the encoder, in front of the project model's.
  InstallVCTranslator();
  InstallProgramTypes();
  // A first run of a role with windows offers an earlier version's
  // settings; without a display nobody could answer, so nothing is offered.
  if (HasDisplay) InstallImportSettingsDialog();
  InstallEncoderProgData();
  InstallAudioParser();
  InstallKivShowSource();
  InstallSlideShowServices();
  InstallKivSlideSource();
  InstallKivRootItem();
  InstallShowOverlay();
  // After the other show services: the device wrappers become draw proxies
  // and the video frames live on their screens.
  RegisterDrawProxy();
  ColorGradeSize = EncoderColorGradeSize;
  SetTextureResolution(EncoderTextureResolution);
  // The slide object kinds, each later one in front of the one before.
  RegisterSlideObjectKinds();
  RegisterClipObjectKinds();
  RegisterViewPortObjectKinds();
  // A clip that cannot be opened shows the file accessor's "Video not found"
  // picture in its place (the conversion reports the file as missing).
  SetVideoPlaceholderMaker(
      [](const String& fileName, bool loadError) { return MakeErrorImage(fileName, loadError, true); });
  MediaLoaded = media.get();
  // FFmpeg's messages go to the debug log; the reasons a user needs are
  // taken from there into the role's own one-line errors.
  if (MediaLoaded) RouteFFmpegLogToDebugLog();
  Registered = true;
  Started = true;
  if (!MediaLoaded) GetDebugLog()->Add(u"Encoder: the FFmpeg libraries could not be loaded");
  return MediaLoaded;
}

void DoneEncoderRole() {
  std::lock_guard<std::mutex> g(RoleLock);
  if (!Started) return;
  DoneRotationsUnit();
  DoneFileAccessorUnit();
  DoneImportSettingsDialog();
  if (WindowUnits) {
    DoneWinOsDragDropUnit();
    DoneWinClipbrdUnit();
    DoneFolderTree3Unit();
    DoneThumbnailPictures();
    DoneSlideCtrls();
    WindowUnits = false;
  }
  DoneProgramTypes();
  FreeSharedTimer();
  // The application goes after the shared timer; the exit command lines
  // start last.
  DoneWinApplicationUnit();
  DoneExecUnit();
  Started = false;
}

bool EncoderRoleStarted() {
  std::lock_guard<std::mutex> g(RoleLock);
  return Started;
}
