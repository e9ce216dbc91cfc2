// Resource sources: named collections of typed resources (icon groups, icon
// images, resources of other types) from which the icon services load
// images. TTqResSource reads the program's own resource packages (".tqres");
// other sources come from the replaceable resource-source factory.
//
// Package layout (little-endian): "TQRES0", then resource blocks (a signed
// 32-bit byte count N and N bytes each), then the index, the UTF-8 text of a
// settings document, and last its length L as a signed 32-bit number. The
// index has one section per type ("icogrp", "icon" or the type's name) whose
// keys are resource names (a name that begins with a digit or "_" gets one
// more "_" in front) and whose values are the file offsets of the blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"

enum : int32_t {
  rkIconGroup = 0,
  rkIcon = 1,
  rkOther = 2,
};

struct TResType {
  int32_t Kind = rkOther;
  String Name;  // the type's name for rkOther
};

// The icon-group and icon-image types.
const TResType& ResTypeIconGroup();
const TResType& ResTypeIcon();
// The section of a type in a package index: "icogrp", "icon" or the name.
String ResTypeSectionName(const TResType& Type);
// A resource name as an index key: one "_" put before a name that begins
// with a digit or with "_".
String ResNameToKey(const String& Name);

class TResList : public TRefObject {
 public:
  explicit TResList(const TResType& Type) : ResType(Type) { Names.reserve(16); }
  std::vector<String> Names;
  int32_t Count = 0;
  TResType ResType;
  // Appends a name; its index.
  int32_t Add(const String& Name);
};

// A list that an enumeration fills up to Limit names.
class TResList2 : public TResList {
 public:
  TResList2(const TResType& Type, int32_t ALimit) : TResList(Type), Limit(ALimit) {}
  int32_t Limit;
};

class TResSource : public TRefObject {
 public:
  String FileName;
  // The name of the index-th resource of the type; empty when there is none.
  virtual String GetResourceName(const TResType& Type, int32_t Index);
  // A new list of the type's resource names (caller frees), or nil.
  virtual TResList* ListResources(const TResType& Type, int32_t Limit) = 0;
  // The resource's bytes; empty when absent.
  virtual TByteDynArray ReadResource(const TResType& Type, const String& Name) = 0;
  // A new stream over the resource's bytes (caller frees); nil when empty.
  virtual TStream* OpenResource(const TResType& Type, const String& Name);
};

// A memory stream that takes a byte array over as its buffer.
class TMemStream : public TMemoryStream {
 public:
  explicit TMemStream(TByteDynArray Bytes);
};

class TTqResSource : public TResSource {
 public:
  TStream* Stream = nullptr;  // the package, owned while open
  TIniFile* Index = nullptr;  // owned

  // Closes any open package; the stream is kept (with a reference of its
  // own unless TakeOwnership hands the caller's over) and its layout and
  // index checked. On failure the package is closed again.
  bool Open(TStream* AStream, bool TakeOwnership);
  void Close();
  TResList* ListResources(const TResType& Type, int32_t Limit) override;
  TByteDynArray ReadResource(const TResType& Type, const String& Name) override;

 protected:
  void Cleanup() override;
};

// Resource sources that are not packages: file name → new source or nil.
using TResSourceFactory = TResSource* (*)(const String& FileName);
extern TResSourceFactory ResourceSourceFactory;

// A package for a ".tqres" name (letter case ignored) that opens; otherwise
// the factory's answer (nil without one). The caller frees the source.
TResSource* OpenResourceSource(const String& FileName);

// Splits "file,index" at the last ","; the index is a signed decimal number
// (0 when it is not one, and without a ","). A file name that is not empty
// is normalized.
void ParseResourcePath(const String& Path, String& FileName, int32_t& Index);
