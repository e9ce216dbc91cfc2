// The picture under the mouse while the user drags something (items of a
// list, a colour): a small borderless top-level window showing the picture
// centred on the pointer. A TDragForm owns the picture and borrows its
// window from a process-wide pool, so that successive drags reuse the same
// windows instead of making new ones.
//
// The window is layered and never takes input: clicks pass through it to
// what lies beneath. Under a compositing manager it is translucent; without
// one the X server cannot blend it, so it is opaque and shaped to the
// picture's pixels that are more than half covered. Headless the picture
// and the bounds are only recorded.
#pragma once

#include <cstdint>

#include "controls/tqFormServices.h"
#include "core/base/SysObj.h"
#include "core/io/zqFileStream.h"
#include "imaging/tqImage.h"

class TDragForm : public TRefObject {
 public:
  // The image is handed over.
  explicit TDragForm(TImage* AImage);

  TFormServices* Window = nullptr;  // borrowed from the pool; nil until first needed
  TImage* Image = nullptr;          // owned until handed to the window
  TPoint Position;                  // the screen point the window is centred on
  TPoint Size;                      // the picture's; 0 x 0 without one

  // Frees the previous picture, takes the new one over and shows it.
  void SetImage(TImage* AImage);
  // Moves the centre, keeping the window shown or hidden as it is.
  void MoveTo(int32_t X, int32_t Y);
  // With Show the window is borrowed when missing, placed and shown (never
  // without a picture); without it the window is hidden.
  void SetPosition(const TPoint& P, bool Show);
  void Show();
  bool IsShown();

 protected:
  // Gives the window back to the pool (hidden) and frees a picture still
  // held.
  void Cleanup() override;

 private:
  void UpdateImage();
  void UpdatePlacement();
};

// Releases the object in the variable and clears it; true when there was
// one.
template <class T>
bool FreeObjectVar(T*& Object) {
  return FreeAndNilObject(Object);
}

// A spare window of the pool, else a new popup (kind 6); one reference to
// the caller. Nil without a form-services factory.
TFormServices* AcquireDragWindow();
// Takes the caller's reference into the pool, hiding the window.
void ReleaseDragWindow(TFormServices* Window);
// Frees the pool with its windows (at the end of the program).
void FreeDragWindowPool();
int32_t DragWindowPoolCount();
