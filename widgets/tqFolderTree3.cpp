/*
 * Builds a tree of named items by giving each item its own sorted string list, with the child
 * items held in the list's object slots and reached from the manager's root.
 */
#include "widgets/tqFolderTree3.h"

#include <utility>

const String NetRootName = u"NetRoot";

namespace {
TSpecialFolderManager* Registry = nullptr;
}  // namespace

TSpecialFolderItem::TSpecialFolderItem(const String& AName) : Name(AName), Children(new TStringList) {
  Children->SetCaseInsensitive(true);
  Children->SetSorted(true);
}

void TSpecialFolderItem::Cleanup() {
  if (Children) {
    // Freeing a child runs this same method on it, so the subtree goes depth first, before the
    // list that refers to it.
    Children->ClearObjects(true);
    TRefObject::Free(std::exchange(Children, nullptr));
  }
  TRefObject::Cleanup();
}

TSpecialFolderItem* TSpecialFolderItem::Child(int32_t Index) {
  return Children ? static_cast<TSpecialFolderItem*>(Children->GetObject(Index)) : nullptr;
}

TSpecialFolderItem* TSpecialFolderItem::FindChild(const String& AName) {
  int32_t index = -1;
  if (!Children || !Children->Find(AName, index)) return nullptr;
  return Child(index);
}

TSpecialFolderItem* TSpecialFolderItem::AddChild(const String& AName) {
  // A repeated name, even in another case, gives back the existing item, which keeps its first
  // spelling.
  if (TSpecialFolderItem* found = FindChild(AName)) return found;
  if (!Children) return nullptr;
  auto* item = new TSpecialFolderItem(AName);
  Children->AddObject(AName, item);
  return item;
}

TSpecialFolderManager::TSpecialFolderManager() : Root(new TSpecialFolderItem(String())) {}

void TSpecialFolderManager::Cleanup() {
  TRefObject::Free(std::exchange(Root, nullptr));
  TRefObject::Cleanup();
}

TSpecialFolderManager* SpecialFolders() { return Registry; }

void InitFolderTree3Unit() {
  if (!Registry) Registry = new TSpecialFolderManager;
}

void DoneFolderTree3Unit() { TRefObject::Free(std::exchange(Registry, nullptr)); }
