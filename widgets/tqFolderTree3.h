// The process-wide registry of special folders for folder-tree controls: a
// manager holding a root item whose children are further items kept by
// name (sorted, compared without regard to case). Freeing an item frees its
// subtree. The registry lives from InitFolderTree3Unit to
// DoneFolderTree3Unit.
//
// User-interface thread only; nothing here raises.
#pragma once

#include "core/base/SysObj.h"
#include "core/containers/tqStrings.h"

// The name standing for the network root.
extern const String NetRootName;

class TSpecialFolderItem : public TRefObject {
 public:
  explicit TSpecialFolderItem(const String& AName);

  String Name;
  // The child items by name; the list owns them.
  TStringList* Children = nullptr;
  bool Flag = false;

  // The child of that name (any case), nil when absent.
  TSpecialFolderItem* FindChild(const String& AName);
  // The child of that name, made when absent.
  TSpecialFolderItem* AddChild(const String& AName);
  int32_t ChildCount() { return Children ? Children->GetCount() : 0; }
  TSpecialFolderItem* Child(int32_t Index);

 protected:
  void Cleanup() override;
};

class TSpecialFolderManager : public TRefObject {
 public:
  TSpecialFolderManager();

  TSpecialFolderItem* Root = nullptr;  // owned; its name is empty

 protected:
  void Cleanup() override;
};

// The registry; nil before InitFolderTree3Unit and after DoneFolderTree3Unit.
TSpecialFolderManager* SpecialFolders();
// Makes the registry (again only after DoneFolderTree3Unit).
void InitFolderTree3Unit();
// Frees the registry with all its items and clears the reference.
void DoneFolderTree3Unit();
