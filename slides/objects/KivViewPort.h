// Viewports: one group of slide objects (the content) shown through
// another (the stencil). The stencil's drawing is the mask: a grey shape, a
// preset mask picture, or a normal map that displaces the content. Stencil
// and content are ordinary containers of any objects; the viewport draws
// nothing of its own but hands both to the drawer's masked drawing.
#pragma once

#include <cstdint>

#include "slides/objects/tqKivObjectBase.h"

// The question a viewport puts to the host's ObjectCallback for a content
// container without children: data is a TImagePtr* the host may fill with
// the texture the show offers for it (answering non-zero).
enum : int32_t { oqMaskContentTexture = 1 };

class TKivMaskStencil;
class TKivMaskContent;

class TKivViewPort : public TKivObject {
 public:
  using TKivObject::TKivObject;

  // Borrowed children, found again on every frame.
  TKivObject* Stencil = nullptr;
  TKivObject* Content = nullptr;
  TImagePtr ContentTexture;
  int32_t MaskMode = 0;  // the drawer's masking kind, 0-4
  TFloatPoint Strength{100, 100};
  float ChannelScale[3] = {1, 1, 1};
  int32_t BlendMode = 0;

  int32_t GetBlendMode() override { return BlendMode; }
  void Draw(T3DDrawer* drawer) override;
  void DrawSelf(T3DDrawer* drawer) override;
  void LoadProps(TKivObjectProps* props, bool reused) override;
  void InitDefaults() override { Size = TFloatPoint{1, 1}; }

  // The strength handed to the drawer: as loaded for mode 3, otherwise
  // scaled by the slide's height / 1000.
  TFloatPoint DrawStrength();
};

// The mask container. Its pictures pass without colour conversion: while
// it loads, lays out or preloads, the host's display profile is sRGB.
class TKivMaskStencil : public TKivObject {
 public:
  using TKivObject::TKivObject;

  TKivSlideHost* GetHost() override;
  void LoadProps(TKivObjectProps* props, bool reused) override;
  void Load(TKivObjectProps* props, bool reused) override;
  void UpdateTransform(bool withChildren) override;
  void PreloadTextures(T3DDrawer* drawer) override;

 private:
  TKivSlideHost* Context_ = nullptr;  // looked up once; the root holds it
  bool ContextFetched_ = false;
};

class TKivMaskContent : public TKivObject {
 public:
  using TKivObject::TKivObject;
  void LoadProps(TKivObjectProps* props, bool reused) override;
};

// Makes viewports, stencils and contents; other kinds go to the factory
// installed before.
TRefPtr<TKivObject> CreateViewPortObject(TKivObjectType kind, TKivObject* owner, TKivObjectProps* props);
// Installs CreateViewPortObject in front of the current factory (once).
void RegisterViewPortObjectKinds();
