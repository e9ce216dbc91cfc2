// The start-up calls of the drawn-surface layer, kept in a unit of their own:
// its drawing parameters share names with the 3D layer's, so the two sets of
// headers do not meet in one source file.
#pragma once

// RegisterMusIcoLoader (audio files as pictures).
void StartMusIcoLoader();
// HostUseHeadless, then InstallHostDrawSurfaceHook: drawn forms on headless
// host windows (the encoder draws off screen and opens no display).
void StartHeadlessDrawSurfaces();
// The roles with windows: HostChooseDisplay (headless without a display),
// then InstallHostDrawSurfaceHook. True when an X display opened.
bool StartDisplayDrawSurfaces();
// InstallDev3DDrawerFactory (accelerated drawn forms; after the host
// window's handler, so that it runs first).
void StartDev3DDrawerFactory();
