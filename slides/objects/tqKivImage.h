// Image objects: a picture file, a picture the slide host makes from a key
// (a mask, a button face, a text, an effect resource), or a sprite sheet
// played as an animation, with filtering, level of detail, an optional
// border and crop, colour correction from the picture's profile to the
// display's, and a drop shadow made in the background. Texts and buttons
// derive from it and draw through it.
//
// A shadow made on the background worker arrives through SetShadow on the
// worker's thread. It is only put into a mailbox there; the render thread
// takes it at the start of the object's next update, so a shadow is never
// released while the object draws or updates with it.
#pragma once

#include <cstdint>
#include <mutex>

#include "imaging/drawing/ImageAnimation.h"
#include "slides/objects/tqKivObjectBase.h"

// The finished shadows of one object, handed from the worker's thread to
// the render thread. Tasks hold the mailbox, not the object, so a task that
// finishes after its object died delivers into nothing harmful.
class TShadowMailbox : public TRefObject {
 public:
  void Put(TRefPtr<TShadow> shadow);
  // The latest delivery, when there is one.
  bool Take(TRefPtr<TShadow>& shadow);

 private:
  std::mutex Lock_;
  TRefPtr<TShadow> Pending_;
  bool Has_ = false;
};

enum : uint8_t { flNearest = 0, flBilinear = 1, flDefault = 2 };

class TKivImage : public TKivObject {
 public:
  using TKivObject::TKivObject;

  TRefPtr<TShadow> ShadowPicture;  // the made shadow (render thread only)
  bool ImageRequested = false;
  uint8_t ReplaceWithEffectBuffer = 0;
  int32_t RestoreAlpha = 0;
  bool Antialiased = true;
  uint8_t Filtering = flDefault;
  int32_t TextureLevel = 0;
  float MipLodBias = -0.5f;
  TSize PictureSize{0, 0};
  int32_t AnimFrame = 0;
  int32_t ImageIndex = -2147483647;
  TFloatRect ShadowRect{0, 0, 0, 0};
  int32_t PreloadedLevel = -1;
  TRefPtr<TSysBitmap> ColorCorrection;
  String ImageName;
  TImagePtr Image;
  TImagePtr OldImage;
  TImageAnimationParams Anim;
  TFloatPoint Inset{0, 0};  // the border width on each side
  String RequestedKey;      // the key the picture was asked under

  // The draw item's and object's operations.
  bool IsChanged() override;
  void UpdateTransform(bool withChildren) override;
  void DrawSelf(T3DDrawer* drawer) override;
  TSysBitmap* GetColorCorrection() override { return ColorCorrection.get(); }
  void LoadProps(TKivObjectProps* props, bool reused) override;
  void InitDefaults() override;
  TSize GetImageSize() override;
  void PreloadTextures(T3DDrawer* drawer) override;
  void CommitState(bool withChildren) override;
  virtual void GetDrawParams(TImageDrawParams& params, T3DDrawer* drawer);
  virtual void RequestImage();

  void SetAntialiased(bool value);
  void SetFiltering(uint8_t value);
  void SetMipLodBias(float value);
  void SetBorderParams(const TBorderParams& value);
  void SetAnimParams(const TImageAnimationParams& value);
  void SetImageName(const String& value);
  void SetRestoreAlpha(int32_t value);

  // The completion of a background shadow task; any thread may call it.
  void SetShadow(TRefPtr<TShadow> shadow);
  bool IsAnimated() const { return Anim.Enabled; }
  // The sprite-sheet cell for the record's last evaluated time.
  int32_t CurrentAnimFrame() const;
  static int32_t AnimCellAt(const TImageAnimationParams& anim, double t);
  void UpdateFraming();
  void UpdateShadow();
  void PreloadImage(T3DDrawer* drawer);
  // Moves a delivered shadow into place (render thread).
  void TakeDeliveredShadow();
  // The picture name a shadow task asks the accessor for.
  String ShadowPictureName() const;

 protected:
  void Cleanup() override;
  void PrepareFit() override;
  void ChooseTextureLevel() override;
  // Kind differences of the shadow: made at once (texts and buttons), the
  // blur scale at a texture level, the radius it is drawn with, and whether
  // it is the shadow of a text's own picture.
  virtual bool MakesShadowAtOnce() { return false; }
  virtual double ShadowBlurScale(int32_t level);
  virtual float ShadowRadius();
  virtual bool IsTextShadow() { return false; }
  // The tint of the drawn picture (blue, green, red).
  virtual uint32_t GetTintColour() { return 0xFFFFFF; }
  // The texture level for the picture's visible size.
  int32_t LevelForNeededSize(const TSize& visible);

  TRefPtr<TShadowMailbox> Mailbox_ = MakeRef<TShadowMailbox>();
  String QueuedShadowKey_;  // the parameters of the task in flight
};
