#include "core/system/tqLibUtils.h"

#include <dlfcn.h>
#include <link.h>
#include <gtest/gtest.h>

#include "core/text/tqUnicode.h"

namespace {

// The full path of a library the loader finds by name.
String PathOf(const char* soname) {
  void* h = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!h) return String();
  struct link_map* map = nullptr;
  String path;
  if (dlinfo(h, RTLD_DI_LINKMAP, &map) == 0 && map) path = Utf8ToUnicode(map->l_name);
  dlclose(h);
  return path;
}

TEST(LibUtils, PlainRoutines) {
  EXPECT_EQ(LoadLib(u""), nullptr);  // not the program itself
  EXPECT_EQ(LoadLib(u"libdoes-not-exist.so.9"), nullptr);
  TLibHandle h = LoadLib(u"libz.so.1");
  ASSERT_NE(h, nullptr);
  EXPECT_NE(GetLibProc(h, u"zlibVersion"), nullptr);
  EXPECT_EQ(GetLibProc(h, u"no_such_export"), nullptr);
  EXPECT_EQ(GetLibProc(TLibHandle(nullptr), u"zlibVersion"), nullptr);
  UnloadLib(h);
  UnloadLib(nullptr);
}

TEST(LibUtils, HolderLoadsAndUnloads) {
  TRefPtr<TLib> empty = MakeRef<TLib>(u"");
  EXPECT_EQ(empty->Handle, nullptr);
  EXPECT_EQ(empty->GetProc(u"zlibVersion"), nullptr);
  EXPECT_EQ(GetLibProc(static_cast<const TLib*>(nullptr), u"x"), nullptr);

  // With Expand, a path that does not exist is refused before the loader.
  TRefPtr<TLib> missing = MakeRef<TLib>();
  EXPECT_FALSE(missing->Load(u"/nonexistent/folder/libz.so.1", true));
  EXPECT_EQ(missing->FileName, u"/nonexistent/folder/libz.so.1");

  String zpath = PathOf("libz.so.1");
  ASSERT_FALSE(zpath.empty());
  TRefPtr<TLib> lib = MakeRef<TLib>(zpath, true);
  ASSERT_NE(lib->Handle, nullptr);
  EXPECT_EQ(lib->Path, zpath);
  EXPECT_NE(lib->GetProc(u"zlibVersion"), nullptr);

  // Loading a second library through the holder frees the first.
  ASSERT_TRUE(lib->Load(u"libm.so.6", false));
  EXPECT_EQ(lib->FileName, u"libm.so.6");
  EXPECT_NE(lib->GetProc(u"cos"), nullptr);
  EXPECT_EQ(lib->GetProc(u"zlibVersion"), nullptr);
  lib->Unload();
  EXPECT_EQ(lib->Handle, nullptr);
  EXPECT_TRUE(lib->FileName.empty());
}

TEST(LibUtils, FreeObjectVarClears) {
  TLib* lib = new TLib();
  FreeObjectVar(lib);
  EXPECT_EQ(lib, nullptr);
  FreeObjectVar(lib);
}

}  // namespace
