/*
 * Passes the start-up steps of drawn windows on to the host and drawing layers.
 */
#include "app/VCRoleSurfaces.h"

#include "controls/tqDrawFormServices.h"
#include "host/window/HostWindow.h"
#include "surfaces/SysMusIcoLoader.h"
#include "surfaces/hostDrawForm.h"
#include "render3d/draw/tqDev3DDrawer.h"

void StartMusIcoLoader() { RegisterMusIcoLoader(); }

void StartHeadlessDrawSurfaces() {
  HostUseHeadless();
  InstallHostDrawSurfaceHook();
  InstallDrawFormServices();
}

bool StartDisplayDrawSurfaces() {
  // The display kind is settled before the hooks go in; they are installed for both kinds, and the
  // result only reports which it was.
  const bool x11 = HostChooseDisplay() == HostDisplayKind::X11;
  InstallHostDrawSurfaceHook();
  InstallDrawFormServices();
  return x11;
}

void StartDev3DDrawerFactory() { InstallDev3DDrawerFactory(); }
