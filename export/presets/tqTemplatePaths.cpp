/*
 * Finds items in nested settings blocks by colon-separated paths and rewrites an image clip block
 * as a video one. One resolver does the walking; the two narrower lookups only filter its result
 * or pass it on.
 */
#include "export/presets/tqTemplatePaths.h"

#include "core/base/zqTypes.h"
#include "core/text/tqCaseFolding.h"

namespace {

TIniObject* FindNestedBlock(const TIniList* list, const String& name) {
  for (TIniObject* o = TIniList::FirstObject(list); o; o = TIniList::NextObject(list, o))
    if (SameTextIgnoreCase(TIniItem::GetName(o), name)) return o;
  return nullptr;
}

}  // namespace

TIniItem* ResolveTemplatePath(TIniList* list, const String& path, bool create) {
  String rest = path;
  while (list && !rest.empty()) {
    const size_t colon = rest.find(u':');
    const String head = colon == String::npos ? rest : rest.substr(0, colon);
    // Blocks are tried before plain items, so a block hides a key of the same name.
    if (TIniObject* block = FindNestedBlock(list, head)) {
      if (colon == String::npos) return block;
      list = block;
      rest = rest.substr(colon + 1);
      continue;
    }
    // No block of that name: the whole rest names an item of this list.
    if (TIniItem* item = TIniList::FindItemOfClass<TIniItem>(list, rest)) return item;
    // Missing outer blocks are not created: without a block "Foo", the path "Foo:Bar" is passed on
    // as the name of a single key in this list.
    return create ? TIniList::GetOrAddValue(list, rest) : nullptr;
  }
  // Also reached by a path with a trailing colon, whose rest is empty.
  return nullptr;
}

TIniList* ResolveTemplateObject(TIniList* list, const String& path) {
  return dynamic_cast<TIniList*>(ResolveTemplatePath(list, path, false));
}

TIniItem* ResolveTemplateItem(TIniList* list, const String& path, bool create) {
  return ResolveTemplatePath(list, path, create);
}

void ConvertImageObjectToVideo(TIniList* block, const String& fileName, const String& duration) {
  if (!block) return;
  TIniItem::SetString(block, u"Video");
  TIniList::WriteString(block, u"FileName", fileName);
  TIniList::WriteString(block, u"Duration", duration);
  TIniItem::SetBool(TIniList::GetOrAddValue(block, u"AutoRotate"), true);
  TIniList::WriteString(block, u"GUID", NewGuidText());
  static const char16_t* const imageKeys[] = {u"ImageName",    u"MipLodBias",  u"Filtering", u"Processing",
                                              u"AnimColumns",  u"AnimRows",    u"AnimInterval",
                                              u"AnimRepCount", u"AnimOffset",  u"AnimCount", u"IsMask"};
  // Repeats per key so that duplicates go too. An item that cannot be detached ends the loop, as
  // it would be found again forever and must not be freed while still in the list.
  for (const char16_t* key : imageKeys)
    while (TIniItem* item = TIniList::FindValue(block, key)) {
      if (!TIniItem::Detach(item)) break;
      TRefObject::Free(item);
    }
}

