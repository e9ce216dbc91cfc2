// Preset files written at test time: a preset.xml with resolution, rotate,
// list, enum and checkbox properties, keys and sync rules, its template
// settings document, and a preset package (ZIP) of both.
#pragma once

#include <string>
#include <vector>

#include "core/text/tqUnicode.h"
#include "export/presets/tqVideoPreset.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipFixture.h"

namespace presetfixtures {

inline String U(const std::string& s) { return Utf8ToUnicode(s); }

// Its parts depend on TemplateKiv: filename must match the name WritePresetFiles and WritePackage
// use, and the sections SlideTemplate, Second and Sources must exist there. "Clip:Start" addresses
// a property nested in another one, and the escaped ampersand makes the name read "Test & preset".
// Some entries are odd on purpose of the cases they offer, such as a size "Bad" without numbers or
// an enum key with an empty value.
inline const std::string PresetXml = R"(<?xml version="1.0" encoding="utf-8"?>
<template name="Test &amp; preset" filename="template.kiv">
  <body>
    <properties>
      <prop guid="Resolution" caption="Size" subtype="enum" default="Auto">
        <prop guid="Auto"/>
        <prop guid="1280x720"/>
        <prop guid="Bad" />
      </prop>
      <prop guid="Rotate" subtype="enum" default="r0">
        <prop guid="r0" value="0"/>
        <prop guid="r90" value="90"/>
        <prop guid="r270" value="270"/>
      </prop>
      <prop guid="Tags" subtype="list">
        <prop guid="t1"/>
        <prop guid="t2"/>
        <prop guid="t3"/>
      </prop>
      <prop guid="Title" caption="Title" default="Hello"/>
      <prop guid="Mode" subtype="enum">
        <prop guid="fast"/>
        <prop guid="slow"/>
      </prop>
      <prop guid="Flag" subtype="checkbox">
        <prop guid="off" value="0"/>
        <prop guid="on" value="1"/>
      </prop>
      <prop guid="Nothing"/>
      <prop guid="Clip" subtype="function">
        <prop guid="Start" default="0"/>
      </prop>
    </properties>
    <slide>
      <sectionlink section="SlideTemplate"/>
      <subst section="Sources">
        <key guid="Title" name="Text:Caption"/>
        <key guid="Mode" enum="slow" name="Text:Speed" value="ignored">
          <key name="Text:Slow" value="1"/>
        </key>
        <key guid="Mode" enum="" name="Text:Never" value="1"/>
        <key guid="Flag" enum="1" name="Text:Flagged" value="yes"/>
        <key name="Text:Fixed" value="fixed"/>
        <key name="Text:FromSource" sourcepath="SourceKey"/>
        <key name="Text" sourcepath="SourceKey"/>
        <key name="Text" sourcepath="Effect"/>
        <key guid="Clip:Start" name="clip:StartVideoTime"/>
        <key name="clip:FileName" value="changed-by-a-key.mp4"/>
      </subst>
      <synchronize>
        <sync source="clip" dest="copy" fields="VideoParams|Mute">
          <sync fields="Volume" value="50"/>
        </sync>
      </synchronize>
    </slide>
    <slide>
      <sectionlink section="Second"/>
    </slide>
  </body>
</template>
)";

// The object names clip, copy and Text are the ones that keys and sync rules in PresetXml address,
// so renaming one here breaks the rule there. Mute is 1 in clip and 0 in copy, which makes a
// synchronised Mute visible. The source paths cover both kinds of target: SourceKey is a plain
// value, "fromsource", and Effect is a whole object.
inline const std::string TemplateKiv =
    "[Main]\r\nopt_repeat=loop\r\nopt_scr_width=1\r\n"
    "[SlideTemplate]\r\n"
    "opt_slide=1\r\n"
    "object container:Container\r\n"
    "  GUID=old\r\n"
    "  object clip:Image\r\n"
    "    ImageIndex=1\r\n"
    "    ImageName=placeholder.jpg\r\n"
    "    Duration=99999\r\n"
    "    Mute=1\r\n"
    "    GUID=old\r\n"
    "  end\r\n"
    "  object copy:Video\r\n"
    "    Mute=0\r\n"
    "  end\r\n"
    "  object Text:TextItem\r\n"
    "    Caption=\r\n"
    "  end\r\n"
    "end\r\n"
    "[Second]\r\nsecond=1\r\n"
    "[Sources]\r\n"
    "object container:Container\r\n"
    "  SourceKey=fromsource\r\n"
    "  object Effect:Filter\r\n"
    "    id=1\r\n"
    "    GUID=2\r\n"
    "    Amount=5\r\n"
    "  end\r\n"
    "end\r\n";

// Writes preset.xml (of the given text) and the template into dir.
inline void WritePresetFiles(const std::string& dir, const std::string& xml = PresetXml) {
  testsupport::WriteFile(dir + "/preset.xml", xml);
  // The name is fixed, so a custom xml has to refer to template.kiv as well if it wants this
  // template.
  testsupport::WriteFile(dir + "/template.kiv", TemplateKiv);
}

// Writes both files first, because the preset refers to its template by file name. They stay in
// dir after the return, and the reference that LoadPresetXml hands out passes to the returned
// pointer.
inline TRefPtr<TKIVVideoPreset> LoadFixturePreset(const std::string& dir, const std::string& xml = PresetXml) {
  WritePresetFiles(dir, xml);
  return TRefPtr<TKIVVideoPreset>::Adopt(LoadPresetXml(U(dir + "/preset.xml")));
}

// A package of preset.xml, the template and whatever else is given.
inline void WritePackage(const std::string& path, const std::vector<zipfixture::TEntry>& extra = {},
                         const std::string& xml = PresetXml) {
  // Both documents go into the archive straight from their strings, so no loose files are needed.
  // Extra entries are appended in the given order and replace nothing: a second "preset.xml" would
  // stand in the list beside the first.
  std::vector<zipfixture::TEntry> entries = {{"preset.xml", xml, true}, {"template.kiv", TemplateKiv, false}};
  entries.insert(entries.end(), extra.begin(), extra.end());
  testsupport::WriteFile(path, zipfixture::Build(entries));
}

}  // namespace presetfixtures
