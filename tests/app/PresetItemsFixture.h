// A preset whose property items are made in the test: each item answers
// the attributes it was given, so a test builds exactly the tree it needs.
#pragma once

#include <initializer_list>
#include <map>
#include <utility>

#include "export/presets/tqVideoPreset.h"

namespace presetfix {

using TAttrs = std::initializer_list<std::pair<const char16_t*, const char16_t*>>;

class TTestItem : public TVCPropItem {
 public:
  using TVCPropItem::TVCPropItem;
  std::map<String, String> Attrs;
  String GetAttribute(const String& name) override {
    auto it = Attrs.find(name);
    return it == Attrs.end() ? String() : it->second;
  }
};

class TTestPreset : public TKIVVideoPreset {
 public:
  TTestPreset() { PropRoot = MakeRef<TTestItem>(nullptr, this); }
  String GetName() override { return u"Test"; }
  TKIVVideoPreset* Clone() override { return nullptr; }
  TIniItem* GetSubstSource(const String&) override { return nullptr; }
  TIniList* GetSlideSection(int32_t) override { return nullptr; }
  TIniList* GetSection(const String&) override { return nullptr; }

  // A new item below Parent (the root for nil).
  TVCPropItem* Add(TVCPropItem* Parent, TAttrs Attrs, const String& Value = String()) {
    TVCPropItem* parent = Parent ? Parent : PropRoot.get();
    auto item = MakeRef<TTestItem>(parent, this);
    for (const auto& a : Attrs) item->Attrs[a.first] = a.second;
    item->SetValue(Value);
    parent->Children.push_back(item);
    return item.get();
  }
};

}  // namespace presetfix
