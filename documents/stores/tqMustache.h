// A small template engine with mustache-style tags over UTF-8 text. Value
// tags are filled by OnValue and sections switched by OnSection. The engine
// keeps a template's UTF-8 byte-order mark on the result.
//
// Tags: "{{name}}" a value, HTML-escaped (& < > " ' become entities) unless
// HtmlEscape is off; "{{{name}}}" and "{{& name}}" a value inserted as it is,
// for trusted markup; "{{#name}}" … "{{/name}}" a section, "{{^name}}" an
// inverted one; "{{! text}}" a comment.
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"
#include "core/text/tqByteString.h"
#include "core/io/tqStream.h"

class TMustacheParser : public TRefObject {
 public:
  using TValueEvent = std::function<void(String& Value, TMustacheParser* Parser, const String& Name)>;
  using TSectionEvent = std::function<bool(TMustacheParser* Parser, const String& Name)>;

  TByteString Template;  // as loaded, byte-order mark included
  TByteStringBuilder Output;
  TValueEvent OnValue;
  TSectionEvent OnSection;
  // Values of "{{name}}" tags are escaped for HTML; the pages made with this
  // engine show file names and titles that must not become markup.
  bool HtmlEscape = true;

  // OnValue's answer; empty without OnValue.
  virtual void GetValue(String& Value, const String& Name);
  // OnSection's answer; false without OnSection.
  virtual bool IsSection(const String& Name);

  // Through OpenStreamHook; false when the file cannot be opened or read.
  bool LoadFromFile(const String& FileName);
  // All bytes from the stream's position to its end; on a short read the
  // template is left empty and the result is false.
  bool LoadFromStream(TStream* Stream);
  // Renders Template into Output from the byte offset; a negative offset
  // skips a leading byte-order mark.
  void Execute(int32_t StartOffset = -1);
  String GetText() const;
  // The byte-order mark when the template has one, then Output; true when
  // every byte was written.
  bool SaveToStream(TStream* Stream);
  // Creates the file anew through CreateStreamHook.
  bool SaveToFile(const String& FileName);

 private:
  bool HasBOM() const;
  void AppendValue(const String& Content, bool Raw);
};

// The text with & < > " ' replaced by their HTML entities.
String EscapeHtmlText(const String& Text);
