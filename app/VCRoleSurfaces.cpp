#include "app/VCRoleSurfaces.h"

#include "host/window/HostWindow.h"
#include "imaging/surfaces/SysMusIcoLoader.h"
#include "imaging/surfaces/hostDrawForm.h"
#include "render3d/draw/tqDev3DDrawer.h"

void StartMusIcoLoader() { RegisterMusIcoLoader(); }

void StartHeadlessDrawSurfaces() {
  HostUseHeadless();
  InstallHostDrawSurfaceHook();
}

void StartDev3DDrawerFactory() { InstallDev3DDrawerFactory(); }
