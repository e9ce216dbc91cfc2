// Dynamic Direct3D 11 buffers that the processor fills through map and
// unmap: constant buffers, vertex buffers and 16-bit index buffers, each
// element described by a small list of typed fields. Also the Direct3D
// lock, under which every call on an immediate device context is made.
#pragma once

#include <cstdint>
#include <vector>

#include "render3d/engine/DX11Classes.h"

enum TDXParamType : uint8_t {
  dxpt_Float = 0,
  dxpt_Vector2 = 1,
  dxpt_Vector3 = 2,
  dxpt_Vector4 = 3,
  dxpt_Matrix = 4,
  dxpt_Word = 5,
};
int32_t DXParamTypeSize(TDXParamType type);
using TDXParamTypeArray = std::vector<TDXParamType>;

// The layout of one buffer element: fields packed without padding.
struct TDXParamsList {
  TDXParamTypeArray Types;
  std::vector<String> Names;     // may be shorter than Types
  std::vector<int32_t> Offsets;  // Count + 1 entries; the last is Stride
  int32_t Count = 0;
  int32_t Stride = 0;

  void Init(const TDXParamTypeArray& types, const std::vector<String>& names = {});
};

class TDXBuffer : public TDXResource {
 public:
  // A capacity below 2 becomes 1; the buffer is made at once.
  TDXBuffer(TDXDevice* device, const TDXParamsList& layout, uint32_t bindKind, int32_t capacity);

  bool Valid = false;
  TDXParamsList Layout;
  uint32_t BindKind = 0;  // 1 vertex, 2 index, 4 constant
  int32_t Capacity = 1;
  TComPtr<ID3D11Buffer> Buffer;
  uint8_t* Mapped = nullptr;

  // Write-discard map under the Direct3D lock; a second map fails.
  bool Map();
  bool Unmap();
  // Address and size of a field in the first element of the mapped buffer.
  uint8_t* GetFieldPointer(int32_t field, int32_t& size) const;
  // Write only into a field of the named type.
  void SetFloat(int32_t field, float value);
  void SetVector2(int32_t field, const float* v);
  void SetVector3(int32_t field, const float* v);
  void SetVector4(int32_t field, const TVector4& v);
  void SetMatrix(int32_t field, const T3DMatrix& m, bool transpose);

 protected:
  bool CreateBuffer();
  void Cleanup() override;

 private:
  uint8_t* TypedField(int32_t field, TDXParamType type) const;
};

class TDXConstantBuffer : public TDXBuffer {
 public:
  TDXConstantBuffer(TDXDevice* device, const TDXParamsList& layout);
  bool IsValid() const { return Valid; }
  bool Apply() override { return Valid; }
};

class TDXVertexList : public TDXBuffer {
 public:
  TDXVertexList(TDXDevice* device, const TDXParamsList& layout, int32_t vertexCount);
  // Writes min(count, maxCount, Capacity - first) vectors into the field of
  // consecutive vertices; the number written (zero or less when none).
  int32_t SetVector4Field(int32_t first, int32_t field, const TVector4* vectors, int32_t count, int32_t maxCount);
  // Binds input slot 0.
  bool Apply() override;
};

class TDXIndexList : public TDXBuffer {
 public:
  TDXIndexList(TDXDevice* device, int32_t indexCount);
  int32_t SetIndices(int32_t first, const uint16_t* indices, int32_t count, int32_t maxCount);
  // Binds the index buffer (16-bit) and selects triangle lists.
  bool Apply() override;
};

// The process-wide recursive Direct3D lock.
void DXLock();
void DXUnlock();
struct TDXLockGuard {
  TDXLockGuard() { DXLock(); }
  ~TDXLockGuard() { DXUnlock(); }
  TDXLockGuard(const TDXLockGuard&) = delete;
  TDXLockGuard& operator=(const TDXLockGuard&) = delete;
};

// A new reference to the object (nil stays nil), for handing a buffer to a
// shader that takes the reference over.
template <class T>
TRefPtr<T> AddRefDXObject(T* object) {
  return TRefPtr<T>::Share(object);
}

// False for 0; otherwise logs "DX11Error code= " with code - 0x80000000 and
// answers true.
bool CheckDX11Result(HRESULT code);
