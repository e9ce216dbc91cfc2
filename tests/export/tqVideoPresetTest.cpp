// Video presets: the property, key and sync trees of preset.xml, effective
// values, saving and loading values, paths, clones, template accesses, and
// packages with their catalog.
#include <gtest/gtest.h>

#include <dirent.h>

#include <set>
#include <string>

#include "core/io/zqFileUtils.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "documents/locale/tqLocal.h"
#include "export/presets/tqVideoPreset.h"
#include "export/seams/ExportSeams.h"
#include "tests/export/PresetFixtures.h"
#include "tests/support/TestSupport.h"

using namespace presetfixtures;

namespace {

// Converts to UTF-8 so that results can be compared with plain narrow literals, and a failed check
// prints readable text.
std::string A(const String& s) { return UnicodeToUtf8(s); }

// readdir also reports "." and "..", so both are in the set and count towards its size. A folder
// that cannot be opened gives an empty set, not a failure. Subfolders are listed by name only, not
// entered.
std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

}  // namespace

TEST(VideoPreset, TreesOfTheXml) {
  auto preset = LoadFixturePreset(testsupport::MakeTempDir("trees"));
  // ASSERT ends the test when loading fails; EXPECT would go on and dereference a null preset in
  // the next line.
  ASSERT_TRUE(preset);
  EXPECT_EQ(A(preset->GetName()), "Test & preset");
  EXPECT_EQ(preset->GetPropCount(), 8);
  EXPECT_EQ(A(preset->GetProp(0)->GetGuid()), "Resolution");
  EXPECT_EQ(A(preset->GetProp(0)->GetCaption()), "Size");
  // The valid indexes are 0 to 7, so 8 is the first one past the end. Both sides out of range give
  // nullptr.
  EXPECT_EQ(preset->GetProp(8), nullptr);
  EXPECT_EQ(preset->GetProp(-1), nullptr);
  EXPECT_EQ(preset->GetProp(0)->GetChildCount(), 3);
  EXPECT_EQ(preset->GetKeyCount(), 10);
  EXPECT_EQ(preset->GetKey(1)->GetChildCount(), 1);
  EXPECT_EQ(A(preset->GetKey(4)->GetValue()), "fixed");
  ASSERT_EQ(preset->GetSyncCount(), 1);
  TVCSyncItem* sync = preset->GetSync(0);
  // The field names stay one string with the bar in it; the getter does not split them.
  EXPECT_EQ(A(sync->GetFields()), "VideoParams|Mute");
  ASSERT_EQ(sync->GetChildCount(), 1);
  // GetSource tells only what the child itself holds, which is nothing here, while
  // GetEffectiveSource still yields a usable name. Code that needs the real source has to ask for
  // the effective one.
  EXPECT_EQ(A(sync->GetChild(0)->GetSource()), "");
  EXPECT_EQ(A(sync->GetChild(0)->GetEffectiveSource()), "clip");
  EXPECT_EQ(A(sync->GetChild(0)->GetEffectiveDest()), "copy");
  EXPECT_EQ(A(preset->FindPropByPath(u"Clip:Start")->GetFullGuid()), "Clip:Start");
}

TEST(VideoPreset, EffectiveValues) {
  const std::string dir = testsupport::MakeTempDir("values");
  auto preset = LoadFixturePreset(dir);
  ASSERT_TRUE(preset);
  TVCPropItem* tags = preset->FindPropByPath(u"Tags");
  ASSERT_TRUE(tags);
  struct Case {
    const char* a;
    const char* b;
    const char* c;
    const char* expected;
  };
  // The cases pin down where separators go: one is put before an item once the text so far is not
  // empty. With "", "a", "b" the text is still empty at "a", so it becomes "a" and then "a,b".
  // With "a", "", "b" it grows from "a" to "a," and then to "a,,b". An empty last item therefore
  // leaves a trailing comma, and three empty items give no commas at all.
  const Case cases[] = {{"", "a", "b", "a,b"}, {"a", "", "b", "a,,b"}, {"", "", "", ""}, {"a", "b", "", "a,b,"}};
  for (const Case& c : cases) {
    tags->GetChild(0)->SetValue(U(c.a));
    tags->GetChild(1)->SetValue(U(c.b));
    tags->GetChild(2)->SetValue(U(c.c));
    EXPECT_EQ(A(tags->GetValueText()), c.expected) << c.a << "|" << c.b << "|" << c.c;
  }
  // A separator of its own.
  auto other = LoadFixturePreset(testsupport::MakeTempDir("sep"),
                                 "<template><body><properties><prop guid=\"L\" subtype=\"LIST\" separator=\" + \">"
                                 "<prop guid=\"x\" default=\"1\"/><prop guid=\"y\" default=\"2\"/></prop>"
                                 "</properties></body></template>");
  ASSERT_TRUE(other);
  // The spaces around the plus sign must survive the XML reading, and the items contribute their
  // defaults, as neither has a value of its own.
  EXPECT_EQ(A(other->FindPropByPath(u"L")->GetValueText()), "1 + 2");

  TVCPropItem* title = preset->FindPropByPath(u"Title");
  EXPECT_EQ(A(title->GetValueText()), "Hello");
  title->SetValue(u"World");
  EXPECT_EQ(A(title->GetValueText()), "World");
  // An empty value counts as no value, so the default shows again. A property with a default
  // therefore cannot be made to show empty text this way.
  title->SetValue(u"");
  EXPECT_EQ(A(title->GetValueText()), "Hello");
  // An enum with neither value nor default reads as empty here, although SavePropValues writes its
  // first choice, "fast", as the save test below expects.
  EXPECT_EQ(A(preset->FindPropByPath(u"Mode")->GetValueText()), "");
}

TEST(VideoPreset, SaveAndLoadValues) {
  auto preset = LoadFixturePreset(testsupport::MakeTempDir("save"));
  ASSERT_TRUE(preset);
  // Gives Title a value of its own before saving, so the table below can tell it apart from
  // properties that are saved from their defaults.
  preset->FindPropByPath(u"Title")->SetValue(u"Mine");
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  TIniList* list = TIniFile::GetOrAddSection(doc.get(), u"Task");
  // A key that belongs to no property. Saving must clear the section first, or leftovers from an
  // earlier save would stay in it.
  TIniList::WriteString(list, u"stale", u"1");
  preset->SavePropValues(list);
  EXPECT_EQ(TIniList::FindValue(list, u"stale"), nullptr);

  // One saved block: its name, its class name, its "default" key and its "value" key. The class
  // name differs by kind of property, so it is checked as well.
  struct Case {
    const char* guid;
    const char* cls;
    const char* def;  // nullptr: no key
    const char* value;
  };
  const Case cases[] = {
      {"Resolution", "enum", "Auto", "Auto"},  // the default attribute
      {"Rotate", "enum", "r0", "r0"},
      {"Mode", "enum", "fast", "fast"},       // enum without value or default: the first choice
      {"Flag", "checkbox", "0", "0"},         // checkbox: the first state's value
      {"Title", "propitem", nullptr, "Mine"},  // a value of its own: no default
  };
  for (const Case& c : cases) {
    TIniObject* block = TIniList::FindObject(list, U(c.guid));
    ASSERT_TRUE(block) << c.guid;
    EXPECT_EQ(A(block->IniClassName()), c.cls) << c.guid;
    TIniItem* def = TIniList::FindValue(block, u"default");
    if (c.def)
      EXPECT_EQ(A(TIniItem::GetString(def)), c.def) << c.guid;
    else
      EXPECT_EQ(def, nullptr) << c.guid;
    // The fallback "-" sets a missing key apart from one stored with an empty value.
    EXPECT_EQ(A(TIniList::ReadString(block, u"value", u"-")), c.value) << c.guid;
  }
  // Nothing to save: no block; a child with a default keeps its parent's.
  EXPECT_EQ(TIniList::FindObject(list, u"Nothing"), nullptr);
  // Child properties are saved as blocks nested in their parent's block, so Start is looked up
  // inside Clip and not in the section itself.
  TIniObject* clip = TIniList::FindObject(list, u"Clip");
  ASSERT_TRUE(clip);
  EXPECT_EQ(A(TIniList::ReadString(TIniList::FindObject(clip, u"Start"), u"value", u"-")), "0");
  // The list's items take "a" as their first child's guid for "default".
  EXPECT_EQ(A(TIniList::ReadString(TIniList::FindObject(list, u"Tags"), u"default", u"-")), "t1");

  // Loading back, with and without the marker.
  auto target = LoadFixturePreset(testsupport::MakeTempDir("load"));
  // The target is a freshly loaded preset whose Title would show "Hello", so "Mine" can only have
  // come from the saved list.
  target->LoadPropValues(list, false);
  EXPECT_EQ(A(target->FindPropByPath(u"Title")->GetValueText()), "Mine");
  // Mode was never set in the source preset. The first choice written while saving comes back as a
  // value, where an untouched preset shows empty text.
  EXPECT_EQ(A(target->FindPropByPath(u"Mode")->GetValueText()), "fast");
  EXPECT_EQ(A(target->FindPropByPath(u"Clip:Start")->GetValueText()), "0");

  // One load of Title: the text stored in the block, the flag given to LoadPropValues, and the
  // text shown afterwards.
  struct Marker {
    const char* stored;
    bool skip;
    const char* expected;
  };
  // With the flag set, a stored "NoDefine" in any letter case leaves the current value alone. With
  // the flag off it is ordinary text and is taken over. A stored empty value is no marker: it
  // empties the property, and the default "Hello" shows.
  const Marker markers[] = {{"NoDefine", true, "before"},
                            {"nodefine", true, "before"},
                            {"NoDefine", false, "NoDefine"},
                            {"other", true, "other"},
                            {"", true, "Hello"}};
  for (const Marker& m : markers) {
    TRefPtr<TIniFile> d = MakeRef<TIniFile>();
    TIniList* values = TIniFile::GetOrAddSection(d.get(), u"V");
    // Passing the list to the constructor is enough to place the block in it; no separate add call
    // follows. The lower case "title" and the upper case "VALUE" show that block and key are found
    // regardless of case.
    auto* block = new TIniObject(values, u"title", u"propitem");
    TIniList::WriteString(block, u"VALUE", U(m.stored));
    // Set anew for each case, since the target is shared and the result of the previous case would
    // otherwise hide whether the value was kept.
    target->FindPropByPath(u"Title")->SetValue(u"before");
    target->LoadPropValues(values, m.skip);
    EXPECT_EQ(A(target->FindPropByPath(u"Title")->GetValueText()), m.expected) << m.stored << " " << m.skip;
  }
  // Without a block the value is emptied and the default shows.
  target->FindPropByPath(u"Title")->SetValue(u"before");
  // A null list is accepted and acts like a list without the block. The flag does not protect the
  // old value here: only a stored marker does.
  target->LoadPropValues(nullptr, true);
  EXPECT_EQ(A(target->FindPropByPath(u"Title")->GetValueText()), "Hello");
}

TEST(VideoPreset, PathsAndKeys) {
  auto preset = LoadFixturePreset(testsupport::MakeTempDir("paths"));
  ASSERT_TRUE(preset);
  struct Case {
    const char* path;
    const char* guid;  // nullptr: not found
  };
  // Path parts are separated by colons and matched regardless of case, but the item found reports
  // its own spelling: "rotate:R270" gives "r270". Each part has to match, so "Rotate:r90:deeper"
  // gives nullptr and not the deepest item reached.
  const Case cases[] = {{"Resolution", "Resolution"}, {"resolution", "Resolution"}, {"RESOLUTION", "Resolution"},
                        {"Rotate:r90", "r90"},         {"rotate:R270", "r270"},       {"Resolution:1280x720", "1280x720"},
                        {"Rotate:none", nullptr},      {"Nope", nullptr},             {"Nope:r90", nullptr},
                        {"Rotate:r90:deeper", nullptr}};
  for (const Case& c : cases) {
    TVCPropItem* p = preset->FindPropByPath(U(c.path));
    if (c.guid) {
      ASSERT_TRUE(p) << c.path;
      EXPECT_EQ(A(p->GetGuid()), c.guid) << c.path;
    } else {
      EXPECT_EQ(p, nullptr) << c.path;
    }
  }
  // An empty path means the root and is not a failed search, so a null check does not catch it.
  EXPECT_EQ(preset->FindPropByPath(u""), preset->PropRoot.get());
  EXPECT_EQ(A(preset->FindPropByPath(u"Rotate:r90")->GetFullGuid()), "Rotate:r90");

  TVCKeyItem* key = preset->FindKeyForProp(preset->FindPropByPath(u"Clip:Start"));
  ASSERT_TRUE(key);
  EXPECT_EQ(A(key->GetName()), "clip:StartVideoTime");
  // A property that no key refers to gives nullptr, so callers must check the result before using
  // it.
  EXPECT_EQ(preset->FindKeyForProp(preset->FindPropByPath(u"Tags")), nullptr);
  // The key's name need not resemble the property: Mode is driven through "Text:Speed".
  EXPECT_EQ(A(preset->FindKeyForProp(preset->FindPropByPath(u"mode"))->GetName()), "Text:Speed");
}

TEST(VideoPreset, CloneHoldsEffectiveValues) {
  auto preset = LoadFixturePreset(testsupport::MakeTempDir("clone"));
  ASSERT_TRUE(preset);
  preset->FindPropByPath(u"Mode")->SetValue(u"slow");
  auto clone = TRefPtr<TKIVVideoPreset>::Adopt(preset->Clone());
  ASSERT_TRUE(clone);
  // GetValue is read instead of GetValueText because it tells the item's own value. GetValueText
  // would show a default as well and could not prove that the clone stored it.
  EXPECT_EQ(A(clone->FindPropByPath(u"Mode")->GetValue()), "slow");
  EXPECT_EQ(A(clone->FindPropByPath(u"Title")->GetValue()), "Hello");  // the default became its value
  EXPECT_EQ(A(clone->FindPropByPath(u"Clip:Start")->GetValue()), "0");
  // Changes the original after cloning; a tree shared between the two would now show "fast" in the
  // clone.
  preset->FindPropByPath(u"Mode")->SetValue(u"fast");
  EXPECT_EQ(A(clone->FindPropByPath(u"Mode")->GetValueText()), "slow");
  preset.reset();  // the clone has a tree of its own
  EXPECT_EQ(clone->GetKeyCount(), 10);
  // The clone can still reach the template after the original is gone, so it must keep whatever it
  // needs to find the file.
  TRefPtr<TIniList> main = TRefPtr<TIniList>::Adopt(clone->GetSection(u"Main"));
  ASSERT_TRUE(main);
  EXPECT_EQ(A(TIniList::ReadString(main.get(), u"opt_repeat", u"")), "loop");
}

TEST(VideoPreset, TemplateAccesses) {
  const std::string dir = testsupport::MakeTempDir("access");
  auto preset = LoadFixturePreset(dir);
  ASSERT_TRUE(preset);
  TRefPtr<TIniList> slide = TRefPtr<TIniList>::Adopt(preset->GetSlideSection(0));
  ASSERT_TRUE(slide);
  // The section linked to the slide is returned with its nested blocks, not just its plain keys.
  EXPECT_TRUE(TIniList::FindObject(slide.get(), u"container"));
  TRefPtr<TIniList> second = TRefPtr<TIniList>::Adopt(preset->GetSlideSection(1));
  ASSERT_TRUE(second);
  EXPECT_EQ(A(TIniList::ReadString(second.get(), u"second", u"")), "1");
  // This preset has two slides, so 2 is just past the end. Bad indexes and unknown section names
  // give nullptr.
  EXPECT_EQ(preset->GetSlideSection(2), nullptr);
  EXPECT_EQ(preset->GetSlideSection(-1), nullptr);
  EXPECT_EQ(preset->GetSection(u"Absent"), nullptr);
  // The result may be a single key or a whole block, which is why it is typed as the common base.
  // The cast on the "Effect" result below tells the two apart.
  TRefPtr<TIniItem> key = TRefPtr<TIniItem>::Adopt(preset->GetSubstSource(u"SourceKey"));
  ASSERT_TRUE(key);
  EXPECT_EQ(A(key->RawValue().ToStr()), "fromsource");
  TRefPtr<TIniItem> block = TRefPtr<TIniItem>::Adopt(preset->GetSubstSource(u"Effect"));
  ASSERT_TRUE(dynamic_cast<TIniList*>(block.get()));
  EXPECT_EQ(preset->GetSubstSource(u"Missing"), nullptr);

  // Read anew every time: a changed file shows at once.
  testsupport::WriteFile(dir + "/template.kiv", "[Main]\r\nopt_repeat=once\r\n");
  {
    TRefPtr<TIniList> m = TRefPtr<TIniList>::Adopt(preset->GetSection(u"Main"));
    ASSERT_TRUE(m);
    EXPECT_EQ(A(TIniList::ReadString(m.get(), u"opt_repeat", u"")), "once");
  }
  // The slide is still in the preset's XML, but the rewritten template has only a Main section, so
  // its link leads nowhere and gives nullptr.
  EXPECT_EQ(preset->GetSlideSection(0), nullptr);

  // The first slide without a link gives nil, also when a later one has one.
  auto unlinked = LoadFixturePreset(testsupport::MakeTempDir("nolink"),
                                    "<template filename=\"template.kiv\"><body><slide/>"
                                    "<slide><sectionlink section=\"Second\"/></slide></body></template>");
  ASSERT_TRUE(unlinked);
  EXPECT_EQ(unlinked->GetSlideSection(0), nullptr);
  TRefPtr<TIniList> later = TRefPtr<TIniList>::Adopt(unlinked->GetSlideSection(1));
  EXPECT_TRUE(later);
  // Leaving out the property, key and sync elements is allowed: the preset loads, and its counts
  // are zero.
  EXPECT_EQ(unlinked->GetPropCount(), 0);
  EXPECT_EQ(unlinked->GetKeyCount(), 0);
  EXPECT_EQ(unlinked->GetSyncCount(), 0);
}

TEST(VideoPreset, RefusedAndBrokenFiles) {
  struct Case {
    const char* what;
    const char* xml;
  };
  // The template element has to be the root of the document. One wrapped in another element is
  // refused even though the XML is well formed.
  const Case nils[] = {{"wrapper", "<wrap><template name=\"x\"/></wrap>"},
                       {"malformed", "<template name=\"x\"><body></template>"},
                       {"empty", ""},
                       {"no template", "<other/>"}};
  for (const Case& c : nils)
    EXPECT_FALSE(LoadFixturePreset(testsupport::MakeTempDir("nil"), c.xml)) << c.what;
  EXPECT_EQ(LoadPresetXml(u"/nonexistent/preset.xml"), nullptr);

  // A template name that leads out of the preset's folder is never read.
  const std::string dir = testsupport::MakeTempDir("escape");
  // This file exists one level above the inner folder, so for "../outside.kiv" the null section
  // below comes from the name being refused, not from a missing file.
  testsupport::WriteFile(dir + "/outside.kiv", "[Main]\r\nsecret=1\r\n");
  // Covers parent steps with either slash, an absolute path, a name that enters a subfolder and
  // then climbs out past the start, and a drive prefix.
  const char* escapes[] = {"../outside.kiv", "..\\outside.kiv", "/etc/passwd", "sub/../../outside.kiv", "C:x.kiv"};
  for (const char* name : escapes) {
    const std::string inner = dir + "/inner";
    ForceDirectories(U(inner));
    auto preset = LoadFixturePreset(inner, std::string("<template filename=\"") + name + "\"><body/></template>");
    // A refused template name does not stop the preset itself from loading; only reading a section
    // from it fails.
    ASSERT_TRUE(preset) << name;
    EXPECT_EQ(preset->GetSection(u"Main"), nullptr) << name;
  }
  // Subfolders are allowed with either slash, while an empty name is not.
  EXPECT_TRUE(IsNameInsideFolder(u"sub/template.kiv"));
  EXPECT_TRUE(IsNameInsideFolder(u"sub\\template.kiv"));
  EXPECT_FALSE(IsNameInsideFolder(u""));
}

TEST(VideoPreset, PackagesAndTheirList) {
  const std::string root = testsupport::MakeTempDir("pkg");
  const std::string list = root + "/PresetList";
  ForceDirectories(U(list));
  // Besides the usual contents, this package holds one entry that climbs out of its folder and one
  // with an absolute name. Loading should still succeed without writing either.
  WritePackage(list + "/demo.kivvc", {{"../evil.txt", "evil", false}, {"/abs-evil.txt", "evil", false}});
  WritePackage(list + "/other.kivvc");
  testsupport::WriteFile(list + "/notes.txt", "not a package");
  // Only demo has a catalog entry, and its PresetName is a key for the translator, not the text to
  // show. The other package has to fall back to its file name.
  testsupport::WriteFile(list + "/presetlist.data", "[demo]\r\nPresetName=DemoKey\r\n");
  // Stands in for the translation lookup: it knows one key in the section "PresetList" and returns
  // the given default for the rest. It is global, so it is cleared again after the listing.
  Translator() = [](String& result, const String& section, const String& key, const String& def) {
    result = section == u"PresetList" && key == u"DemoKey" ? String(u"Demo preset") : def;
  };
  // Redirects the program folder to the temporary one, as PresetListFolder and the
  // ListVideoPresets call without arguments take their location from it.
  struct TFolderData : TProgramData {
    String Folder;
    String ProgramFolder() override { return Folder; }
  } data;
  data.Folder = U(root + "/");
  TProgramData* old = SetProgData(&data);
  EXPECT_EQ(A(PresetListFolder()), list + "/");
  TPresetList presets = ListVideoPresets();
  // Restored before the first ASSERT, which would leave the test on failure and keep the global
  // pointer aimed at a local object that no longer exists.
  SetProgData(old);
  Translator() = nullptr;
  // Four files lie in the folder, but only the two with the kivvc extension are listed.
  ASSERT_EQ(presets.Entries.size(), 2u);
  EXPECT_EQ(A(presets.Entries[0].Name), "demo");
  EXPECT_EQ(A(presets.Entries[0].DisplayName), "Demo preset");
  EXPECT_EQ(A(presets.Entries[1].DisplayName), "other");
  // The package without a catalog entry gets a section all the same, so users of the list need not
  // handle a null one.
  EXPECT_TRUE(presets.Entries[1].Section);
  // Nothing is written back to the catalog.
  EXPECT_EQ(testsupport::ReadFile(list + "/presetlist.data"), "[demo]\r\nPresetName=DemoKey\r\n");
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(ListVideoPresets(U(root + "/none")).Entries.empty());

  // Taken before loading, to prove below that unpacking adds nothing directly under the root.
  const auto before = Entries(root);
  auto preset = TRefPtr<TKIVVideoPreset>::Adopt(LoadPresetPackage(presets.Entries[0].Name, U(list)));
  ASSERT_TRUE(preset);
  EXPECT_EQ(A(preset->GetName()), "Test & preset");
  // Folder() is reached through the XML preset class, while the loader returns the base type.
  auto* xml = dynamic_cast<TXMLVideoPreset*>(preset.get());
  ASSERT_TRUE(xml);
  const std::string folder = A(xml->Folder());
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(testsupport::FileExists(folder + "template.kiv"));
  // The escaping entries were skipped: nothing beside the package folder.
  const std::string work = A(ExtractFilePath(ExcludeTrailingPathDelimiter(U(folder)), true));
  // The work folder is the parent of the package folder, just where "../evil.txt" would land if
  // its name were followed. The trailing delimiter is removed first, as ExtractFilePath would
  // otherwise return the package folder itself.
  EXPECT_FALSE(testsupport::FileExists(work + "evil.txt"));
  EXPECT_FALSE(testsupport::FileExists("/abs-evil.txt"));
  EXPECT_EQ(Entries(work).size(), 3u) << "only ., .. and the package folder";
  EXPECT_EQ(Entries(root), before);
  TRefPtr<TIniList> slide = TRefPtr<TIniList>::Adopt(preset->GetSlideSection(0));
  EXPECT_TRUE(slide);

  // Missing, broken or empty packages give nil.
  EXPECT_EQ(LoadPresetPackage(u"absent", U(list)), nullptr);
  // This path would lead back to the existing demo package, so the null result shows that a name
  // with folder steps is refused, not that the file is absent.
  EXPECT_EQ(LoadPresetPackage(u"../PresetList/demo", U(list)), nullptr);
  // Begins with the signature of a ZIP entry but has no valid content after it, so a check of the
  // first bytes alone would accept it.
  testsupport::WriteFile(list + "/broken.kivvc", "PK\x03\x04 not really");
  EXPECT_EQ(LoadPresetPackage(u"broken", U(list)), nullptr);
  // A sound archive that lacks preset.xml: a template alone does not make a preset.
  testsupport::WriteFile(list + "/noxml.kivvc", zipfixture::Build({{"template.kiv", TemplateKiv}}));
  EXPECT_EQ(LoadPresetPackage(u"noxml", U(list)), nullptr);
  testsupport::WriteFile(list + "/badcrc.kivvc", zipfixture::Build({{"preset.xml", PresetXml, false, true}}));
  EXPECT_EQ(LoadPresetPackage(u"badcrc", U(list)), nullptr);
  // A damaged entry after a sound preset.xml: the half-extracted preset is
  // not one either.
  testsupport::WriteFile(list + "/badtemplate.kivvc", zipfixture::Build({{"preset.xml", PresetXml, true},
                                                                          {"template.kiv", TemplateKiv, false, true}}));
  EXPECT_EQ(LoadPresetPackage(u"badtemplate", U(list)), nullptr);
}
