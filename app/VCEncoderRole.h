// The start-up and shutdown of the encoder role: the process that renders
// and encodes conversion tasks. Every singleton, hook and factory of the
// layers below is installed here, by explicit calls in one defined order
// (see the start-up section of docs/overview.md), so that a conversion runs
// through the real project opener, show source, slide producer, overlay,
// draw proxy and graphics device.
#pragma once

// Installs everything the encoder role needs; without a display the host
// windows are headless. Calls after the first do nothing. True when the
// FFmpeg libraries could be loaded (without them nothing can be encoded).
bool InitEncoderRole(int argc, const char* const* argv);
// The same list for every role of the program: with headless the host
// windows never open a display (the encoder), else the display is chosen
// (HostChooseDisplay). The program's own modules are installed in it too:
// the program data's translator, the program settings store's creation hook
// and the converter's program data for the encoder.
bool InitRoleUnits(int argc, const char* const* argv, bool headless);
// Whether the units run on an X display (not headless).
bool RoleHasDisplay();
// Ends the units that have an end, in the reverse order; the role may be
// started again afterwards (then only those units start again: the
// registrations are made once per process).
void DoneEncoderRole();
// Whether InitEncoderRole has run (and DoneEncoderRole not since).
bool EncoderRoleStarted();
