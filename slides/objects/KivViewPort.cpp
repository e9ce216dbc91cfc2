/*
 * Draws one group of slide objects through a mask made by another. On each frame the viewport
 * finds its stencil and content among its children, asks the host for a texture when the content
 * has no children, and hands everything with the loaded strengths to the drawer in one masked
 * call. The stencil loads, lays out and preloads with the host's display profile switched to sRGB,
 * while the content works under whatever profile is set. RegisterViewPortObjectKinds puts the
 * factory for these kinds in front of the earlier one.
 */
#include "slides/objects/KivViewPort.h"

#include <mutex>

#include "core/log/tqLog.h"
#include "imaging/tqColorProfile.h"
#include "slides/objects/tqKivPropTexts.h"

namespace {

float ReadFloat(TKivObjectProps* p, const char16_t* key, float def) {
  TIniItem* item = p->FindValue(key);
  // The default stands in only for a missing item; an item that is present is parsed, whatever its
  // text.
  return item ? ParseFloatValueText(TIniItem::GetString(item)) : def;
}

// Sets the host's display profile to sRGB for its lifetime and puts the
// previous one back, also when the guarded operation throws.
class TSRGBScope {
 public:
  // Scopes may nest: an inner one saves sRGB and puts sRGB back, and the outermost restores the
  // real profile. Without a host nothing is changed.
  explicit TSRGBScope(TKivSlideHost* host) : Host_(host) {
    if (Host_) {
      Saved_ = Host_->DisplayProfile;
      Host_->DisplayProfile = GetSRGBColorProfile();
    }
  }
  ~TSRGBScope() {
    if (Host_) Host_->DisplayProfile = Saved_;
  }
  TSRGBScope(const TSRGBScope&) = delete;
  TSRGBScope& operator=(const TSRGBScope&) = delete;

 private:
  TKivSlideHost* Host_;
  TColorProfile* Saved_ = nullptr;
};

// The containers cover their slide and let clicks through unless told.
void FitContainerToSlide(TKivObject* object, TKivObjectProps* p) {
  // Without a root slide the object keeps the size it has.
  if (TKivSlideBase* root = object->GetRootSlide()) object->Size = root->GetBaseSize();
  if (p) object->TranspForClick = TIniItem::GetBool(p->FindValue(u"TranspForClick"), true);
}

}  // namespace

// The viewport -------------------------------------------------------------------------------------------

void TKivViewPort::LoadProps(TKivObjectProps* props, bool reused) {
  TKivObjectProps* p = props ? props : Props.get();
  if (p) {
    MaskMode = TIniItem::GetInteger(p->FindValue(u"MaskMode"), 0);
    BlendMode = TIniItem::GetInteger(p->FindValue(u"BlendMode"), 0);
    float s = ReadFloat(p, u"DispStrength", 100);
    // Mode 2 ignores the stored strength, and mode 3 takes MaskGradW in place of DispStrength.
    if (MaskMode == 2) {
      Strength = TFloatPoint{100, 100};
    } else {
      if (MaskMode == 3) s = ReadFloat(p, u"MaskGradW", 100);
      Strength = TFloatPoint{s, s};
    }
    // Percents become factors here, so 50 is kept as 0.5, while Strength stays as it was read.
    ChannelScale[0] = ReadFloat(p, u"DispStrengthr", 100) / 100;
    ChannelScale[1] = ReadFloat(p, u"DispStrengthg", 100) / 100;
    ChannelScale[2] = ReadFloat(p, u"DispStrengthb", 100) / 100;
  }
  TKivObject::LoadProps(props, reused);
  if (p) {
    // Set after the base load, so this size is the one that stays. In a 1920 x 1080 project a
    // stored size of 1920 x 1080 is replaced by the slide's base size.
    const TIntPair size = ReadIntPairProp(p->FindValue(u"Size"), TIntPair{0, 0});
    TKivSlideHost* host = GetHost();
    TKivSlideBase* root = GetRootSlide();
    if (host && root && size.A == host->ProjectSize.Width && size.B == host->ProjectSize.Height)
      Size = root->GetBaseSize();  // a frame-sized viewport follows its slide
    else
      Size = TFloatPoint{static_cast<float>(size.A), static_cast<float>(size.B)};
  }
}

void TKivViewPort::Draw(T3DDrawer* drawer) {
  Stencil = nullptr;
  Content = nullptr;
  // With several children of one kind the last one wins.
  for (const auto& c : Children) {
    if (dynamic_cast<TKivMaskStencil*>(c.get()))
      Stencil = c.get();
    else if (dynamic_cast<TKivMaskContent*>(c.get()))
      Content = c.get();
  }
  if (!Stencil || !Content) return;
  ContentTexture.reset();
  if (Content->Children.empty()) {
    TKivSlideHost* host = GetHost();
    TImagePtr texture;
    if (host && host->ObjectCallback && host->ObjectCallback(Content, oqMaskContentTexture, &texture) != 0)
      ContentTexture = texture;
  }
  if (Active && IsVisibleSide() && !Hidden) {
    try {
      DrawSelf(drawer);
    } catch (...) {
      // One viewport that fails to draw must not stop the frame.
      LogSwallowedException(u"drawing viewport \"" + Name + u"\"", u"the viewport is left out of this frame");
    }
    // Reached after a failed draw as well, because the handler above swallows the exception.
    CommitState(false);
  } else {
    // Skipped: the stencil and content are not drawn, so commit them here.
    CommitState(true);
  }
}

TFloatPoint TKivViewPort::DrawStrength() {
  if (MaskMode == 3) return Strength;
  TKivSlideBase* root = GetRootSlide();
  // A strength of 100 becomes 108 on a slide 1080 high and 54 on one 540 high, so the effect keeps
  // its proportion to the slide. Without a root slide it is 0.
  const float k = root ? root->GetBaseSize().Y * 0.001f : 0;
  return TFloatPoint{Strength.X * k, Strength.Y * k};
}

void TKivViewPort::DrawSelf(T3DDrawer* drawer) {
  if (!drawer || !Stencil || !Content) return;
  drawer->DrawMasked(Stencil, Content, ContentTexture.get(), GetOpacity(), MaskMode, BlendMode, DrawStrength(),
                     ChannelScale);
}

// The stencil --------------------------------------------------------------------------------------------

TKivSlideHost* TKivMaskStencil::GetHost() {
  if (!ContextFetched_) {
    // The base is named explicitly, since a plain GetHost() would call this override again.
    Context_ = TKivObject::GetHost();
    // Kept only once found: a stencil asked before it is placed in a tree
    // asks again later.
    ContextFetched_ = Context_ != nullptr;
  }
  return Context_;
}

void TKivMaskStencil::LoadProps(TKivObjectProps* props, bool reused) {
  {
    // The block ends the scope before the container is fitted, so the profile is already back by
    // then.
    TSRGBScope scope(GetHost());
    TKivObject::LoadProps(props, reused);
  }
  FitContainerToSlide(this, props ? props : Props.get());
}

void TKivMaskStencil::Load(TKivObjectProps* props, bool reused) {
  // The children's pictures are loaded under the stencil's profile too.
  TSRGBScope scope(GetHost());
  TKivObject::Load(props, reused);
}

void TKivMaskStencil::UpdateTransform(bool withChildren) {
  TSRGBScope scope(GetHost());
  TKivObject::UpdateTransform(withChildren);
}

void TKivMaskStencil::PreloadTextures(T3DDrawer* drawer) {
  TSRGBScope scope(GetHost());
  TKivObject::PreloadTextures(drawer);
}

// The content --------------------------------------------------------------------------------------------

void TKivMaskContent::LoadProps(TKivObjectProps* props, bool reused) {
  TKivObject::LoadProps(props, reused);
  FitContainerToSlide(this, props ? props : Props.get());
}

// The factory --------------------------------------------------------------------------------------------

namespace {

TKivObjectFactoryFunc PreviousViewPortFactory = nullptr;

}  // namespace

TRefPtr<TKivObject> CreateViewPortObject(TKivObjectType kind, TKivObject* owner, TKivObjectProps* props) {
  switch (kind) {
    case pot_MaskRoot: return TKivObject::Create<TKivViewPort>(owner, props);
    case pot_MaskStencil: return TKivObject::Create<TKivMaskStencil>(owner, props);
    case pot_MaskContent: return TKivObject::Create<TKivMaskContent>(owner, props);
    default: return PreviousViewPortFactory ? PreviousViewPortFactory(kind, owner, props) : nullptr;
  }
}

void RegisterViewPortObjectKinds() {
  static std::once_flag once;
  // A second installation could make this factory its own predecessor, and a kind it does not know
  // would then be passed round without end.
  std::call_once(once, [] { PreviousViewPortFactory = InstallSlideObjectFactory(&CreateViewPortObject); });
}
